# The identity of the window module's interface: a SHA-256 over window_entry.h, the headers of
# src it includes, in turn, and the compiler, written as a header that the module and its
# loader both compile. A module whose identity is not the loader's is refused, so any change of
# what crosses between them (Frame, KeyEvent, the display's calls) refuses a module left from
# another build without a number to bump by hand.
#   cmake -DSOURCE_ROOT=src -DHEADER=src/host/window/window_entry.h -DOUTPUT=file.h
#         -DCOMPILER="GNU 12.2.0" [-DDEPFILE=file] -P window_interface.cmake

cmake_minimum_required(VERSION 3.20)

file(REAL_PATH "${SOURCE_ROOT}" root)
file(REAL_PATH "${HEADER}" header)
set(pending "${header}")
set(read "")
while(pending)
  list(POP_FRONT pending file)
  if(file IN_LIST read)
    continue()
  endif()
  list(APPEND read "${file}")
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    if(line MATCHES "\"([^\"]+)\"" AND EXISTS "${root}/${CMAKE_MATCH_1}")
      file(REAL_PATH "${root}/${CMAKE_MATCH_1}" included)
      list(APPEND pending "${included}")
    endif()
  endforeach()
endwhile()

# Named by their place under src, so that the same sources give the same identity wherever
# they are built.
list(SORT read)
set(described "compiler ${COMPILER}\n")
foreach(file IN LISTS read)
  file(RELATIVE_PATH name "${root}" "${file}")
  file(SHA256 "${file}" sum)
  string(APPEND described "${sum} ${name}\n")
endforeach()
string(SHA256 identity "${described}")

set(text "// Made by the build (cmake/window_interface.cmake) from what the window module shares
// with the program: the compiler and\n")
foreach(file IN LISTS read)
  file(RELATIVE_PATH name "${root}" "${file}")
  string(APPEND text "//   src/${name}\n")
endforeach()
string(APPEND text "#pragma once\n\n#define KARTOMIX_WINDOW_INTERFACE \"${identity}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
# Rewritten only when it changes, so that what includes it is not compiled again for nothing.
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()

if(DEPFILE)
  set(depends "")
  foreach(file IN LISTS read)
    string(REPLACE " " "\\ " file "${file}")
    string(APPEND depends " ${file}")
  endforeach()
  file(WRITE "${DEPFILE}" "${OUTPUT}:${depends}\n")
endif()
