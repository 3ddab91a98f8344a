# Read by cpack: each package's dependencies, debian/control's with ${shlibs:Depends} as
# dpkg-shlibdeps gives it for the binaries the package ships. CPack's own run of it would
# also add ldconfig calls to the window package, whose module in a folder of its own needs
# none.
if(CPACK_GENERATOR STREQUAL "DEB")
  include(${CPACK_KARTOMIX_BINARIES_FILE})
  set(scratch ${CPACK_KARTOMIX_SHLIBDEPS_DIR})
  # dpkg-shlibdeps looks for the source package's control file; an empty one will do.
  file(MAKE_DIRECTORY ${scratch}/debian)
  file(WRITE ${scratch}/debian/control "")
  foreach(entry IN LISTS CPACK_KARTOMIX_BINARIES)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 component)
    list(GET entry 1 binary)
    execute_process(COMMAND dpkg-shlibdeps -O ${binary} WORKING_DIRECTORY ${scratch}
      OUTPUT_VARIABLE shlibs ERROR_VARIABLE problems RESULT_VARIABLE status
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT shlibs MATCHES "^shlibs:Depends=")
      message(FATAL_ERROR "dpkg-shlibdeps ${binary}: ${problems}")
    endif()
    string(REGEX REPLACE "^shlibs:Depends=" "" shlibs "${shlibs}")
    string(TOUPPER ${component} component)
    execute_process(COMMAND sh ${CPACK_KARTOMIX_RELR_DEPENDS} ${binary}
      OUTPUT_VARIABLE relr RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "relr-depends.sh ${binary} failed")
    endif()
    string(REPLACE "@SHLIBS@" "${shlibs}" depends "${CPACK_KARTOMIX_${component}_DEPENDS}")
    string(REPLACE "@RELR@" "${relr}" depends "${depends}")
    string(REGEX REPLACE "(, )+" ", " depends "${depends}")
    string(REGEX REPLACE "^, |, $" "" depends "${depends}")
    # As dpkg-gencontrol does: of two relations on one package, only the stronger is kept.
    execute_process(COMMAND perl -MDpkg::Deps -e
      "my $d = deps_parse($ARGV[0]); $d->simplify_deps(Dpkg::Deps::KnownFacts->new()); print $d"
      "${depends}"
      OUTPUT_VARIABLE depends RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR depends STREQUAL "")
      message(FATAL_ERROR "the relations of ${component} could not be simplified")
    endif()
    set(CPACK_DEBIAN_${component}_PACKAGE_DEPENDS "${depends}")
  endforeach()
endif()
