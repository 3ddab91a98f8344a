# The boundary rule, as the compiler sees it: the program's own code (the run-time, the app,
# the tools, the DOS rules and the code page) includes only the host interfaces, its own
# layers and the C++ standard library; never a host implementation, a POSIX, terminal or SDL
# header, nor the standard library's own ways to the machine (files, streams, threads).
#   cmake -DSOURCE_ROOT=src "-DFILES=a.cpp;b.cpp" [-DSTAMP=file -DDEPFILE=file] -P check_includes.cmake
# Every quoted include of those layers is followed and checked in turn; with DEPFILE, the files
# read are written there as what STAMP depends on, so that a changed header is checked again.

cmake_minimum_required(VERSION 3.20)

set(allowed_layers host/api runtime app tools dos charset)
set(allowed_standard_headers
  algorithm any array atomic bit bitset cassert cctype cinttypes climits cmath compare concepts
  cstddef cstdint cstdio cstdlib cstring charconv chrono deque exception functional
  initializer_list iterator limits list map memory new numeric optional ranges ratio set span
  stdexcept string string_view tuple type_traits typeinfo unordered_map unordered_set utility
  variant vector)

set(rule "the run-time, app and tools reach the machine only through the host interfaces (src/host/api)")

set(pending ${FILES})
set(checked "")
set(violations "")
while(pending)
  list(POP_FRONT pending file)
  if(file IN_LIST checked)
    continue()
  endif()
  list(APPEND checked "${file}")
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  file(RELATIVE_PATH shown "${SOURCE_ROOT}/.." "${file}")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(included "${CMAKE_MATCH_1}")
      set(allowed FALSE)
      foreach(layer IN LISTS allowed_layers)
        string(LENGTH "${layer}/" length)
        string(SUBSTRING "${included}" 0 ${length} start)
        if(start STREQUAL "${layer}/")
          set(allowed TRUE)
        endif()
      endforeach()
      if(allowed AND EXISTS "${SOURCE_ROOT}/${included}")
        list(APPEND pending "${SOURCE_ROOT}/${included}")
      elseif(allowed)
        list(APPEND violations "  ${shown} includes \"${included}\", which is not there")
      else()
        list(APPEND violations "  ${shown} includes \"${included}\"")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      if(NOT CMAKE_MATCH_1 IN_LIST allowed_standard_headers)
        list(APPEND violations "  ${shown} includes <${CMAKE_MATCH_1}>")
      endif()
    endif()
  endforeach()
endwhile()

if(DEPFILE)
  set(depends "")
  foreach(file IN LISTS checked)
    string(REPLACE " " "\\ " file "${file}")
    string(APPEND depends " ${file}")
  endforeach()
  file(WRITE "${DEPFILE}" "${STAMP}:${depends}\n")
endif()

if(violations)
  list(JOIN violations "\n" listed)
  list(JOIN allowed_layers "/, " layers)
  list(JOIN allowed_standard_headers ", " headers)
  message(FATAL_ERROR "kartomix boundary rule: ${rule}.\n${listed}\n"
    "They may include ${layers}/ and these headers of the C++ standard library: ${headers}.")
endif()
