# The boundary rule, as the compiler sees it: the program's own code (the run-time, the app,
# the tools, the DOS rules and the code page) includes only the host interfaces, its own
# folders in the order of the table below, and the C++ standard library; never a host
# implementation, a POSIX, terminal or SDL header, nor the standard library's own ways to the
# machine (files, streams, threads).
#   cmake -DSOURCE_ROOT=src "-DFILES=a.cpp;b.cpp" [-DFOLDER=dos] [-DSTAMP=file -DDEPFILE=file]
#         -P check_includes.cmake
#   cmake -DPRINT_TABLE=ON -P check_includes.cmake    (the table, as src/README.md shows it)
# Every quoted include is resolved as the compiler does (beside the including file, then under
# SOURCE_ROOT) to its real file, whose folder decides; then it is checked in turn. FOLDER is
# the folder that the listed files lying outside SOURCE_ROOT stand for. With DEPFILE, the files
# read are written there as what STAMP depends on, so that a changed header is checked again.

cmake_minimum_required(VERSION 3.20)

# Which folders each folder of the program's own code may include, besides the standard
# library. The one table of the rule: src/README.md shows it.
set(boundary_table
  "charset:  charset"
  "dos:      dos charset host/api"
  "runtime:  runtime dos charset host/api"
  "app:      app tools runtime host/api"
  "tools:    tools app runtime host/api"
  "host/api: host/api")
set(allowed_standard_headers
  algorithm any array atomic bit bitset cassert cctype cinttypes climits cmath compare concepts
  cstddef cstdint cstdio cstdlib cstring charconv chrono deque exception functional
  initializer_list iterator limits list map memory new numeric optional ranges ratio set span
  stdexcept string string_view tuple type_traits typeinfo unordered_map unordered_set utility
  variant vector)

set(rule "the run-time, app and tools reach the machine only through the host interfaces (src/host/api)")

set(folders "")
foreach(row IN LISTS boundary_table)
  string(REGEX MATCH "^([a-z/]+):(.*)$" row "${row}")
  set(folder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" included)
  string(REGEX REPLACE "[ ]+" ";" included "${included}")
  list(APPEND folders "${folder}")
  set("may_include_${folder}" ${included})
endforeach()

function(shown_folders folder out)
  set(result "")
  foreach(included IN LISTS "may_include_${folder}")
    list(APPEND result "${included}/")
  endforeach()
  list(JOIN result ", " result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

if(PRINT_TABLE)
  set(table "| Folder | Includes, besides the C++ standard library |\n| --- | --- |\n")
  foreach(folder IN LISTS folders)
    set(cells "")
    foreach(included IN LISTS "may_include_${folder}")
      list(APPEND cells "`${included}/`")
    endforeach()
    list(JOIN cells ", " cells)
    string(APPEND table "| `${folder}/` | ${cells} |\n")
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo_append "${table}")
  return()
endif()

file(REAL_PATH "${SOURCE_ROOT}" root)
get_filename_component(project_root "${root}" DIRECTORY)

# The folder of the program's own code that `file` (a real path) lies in; empty outside it,
# NOTFOUND in a folder of src that is not the program's own (a host implementation).
function(folder_of file out)
  string(LENGTH "${root}/" length)
  string(SUBSTRING "${file}" 0 ${length} start)
  if(NOT start STREQUAL "${root}/")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${file}" ${length} -1 relative)
  set(result NOTFOUND)
  foreach(folder IN LISTS folders)
    if(relative MATCHES "^${folder}/")
      set(result "${folder}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(shown_path file out)
  file(RELATIVE_PATH relative "${project_root}" "${file}")
  if(relative MATCHES "^\\.\\./")
    set(relative "${file}")
  endif()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# Where the compiler finds a quoted include: beside the including file, then under SOURCE_ROOT.
function(resolve included includer out)
  get_filename_component(directory "${includer}" DIRECTORY)
  foreach(candidate "${directory}/${included}" "${root}/${included}")
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      file(REAL_PATH "${candidate}" real)
      set(${out} "${real}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Directives that include nothing; any other is refused, as the check could not read it.
set(plain_directives define undef if ifdef ifndef elif elifdef elifndef else endif pragma error
  warning line)
# The file's text stands in the list of its lines: these stand for what a list cannot hold.
string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
string(ASCII 4 backslash)
set(block_comment "/\\*([^*]|\\*+[^*/])*\\*+/")
# The blanks that may stand before and inside a directive.
string(ASCII 11 vertical_tab)
string(ASCII 12 form_feed)
set(blank "[ \t\r${vertical_tab}${form_feed}]")

macro(refuse)
  string(CONCAT violation ${ARGN})
  list(APPEND violations "${violation}")
endmacro()

set(pending "")
set(checked "")
set(violations "")
foreach(file IN LISTS FILES)
  if(file STREQUAL "")
    continue()
  endif()
  file(REAL_PATH "${file}" real)
  folder_of("${real}" folder)
  if(folder STREQUAL "")
    if(NOT FOLDER)
      message(FATAL_ERROR "kartomix: ${file} is not under ${SOURCE_ROOT}, and no FOLDER says "
        "which folder it stands for")
    endif()
    set(folder "${FOLDER}")
  elseif(NOT folder)
    message(FATAL_ERROR "kartomix: ${file} is not in a folder of the program's own code")
  endif()
  list(APPEND pending "${real}|${folder}")
endforeach()

while(pending)
  list(POP_FRONT pending entry)
  string(REGEX MATCH "^(.*)\\|([^|]*)$" entry "${entry}")
  set(file "${CMAKE_MATCH_1}")
  set(folder "${CMAKE_MATCH_2}")
  if(file IN_LIST checked)
    continue()
  endif()
  list(APPEND checked "${file}")
  shown_path("${file}" shown)
  shown_folders("${folder}" may_include)
  set(only "${folder}/ includes only ${may_include} and the standard library")

  file(READ "${file}" text)
  # A byte order mark before the first directive is no text to the compiler.
  file(READ "${file}" start LIMIT 3 HEX)
  if(start STREQUAL "efbbbf")
    string(SUBSTRING "${text}" 3 -1 text)
  endif()
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open_bracket}" text "${text}")
  string(REPLACE "]" "${close_bracket}" text "${text}")
  string(REPLACE "\\" "${backslash}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # A comment is a blank to the preprocessor, so a directive may follow one, or the end of
    # one begun on a line before.
    string(REGEX REPLACE "${block_comment}" " " code "${line}")
    string(REGEX REPLACE "^.*\\*/" "" code "${code}")
    if(NOT code MATCHES "^${blank}*(#|%:)(.*)$")
      continue()
    endif()
    set(directive "${CMAKE_MATCH_2}")
    # Shown as written once all is listed; a list cannot hold it before.
    string(STRIP "${line}" said)
    set(place "${shown}:${number}")
    string(REGEX MATCH "^${blank}*([A-Za-z_]*)" word "${directive}")
    set(word "${CMAKE_MATCH_1}")
    if(word STREQUAL "include" AND directive MATCHES "^${blank}*include${blank}*<([^>]+)>${blank}*(//.*)?$")
      set(included "${CMAKE_MATCH_1}")
      if(NOT included IN_LIST allowed_standard_headers)
        refuse("  ${place} includes <${included}>, not a header of the C++ "
          "standard library that the program may use")
      elseif(EXISTS "${root}/${included}")
        refuse("  ${place} includes <${included}>, which is found first in "
          "${SOURCE_ROOT}, not in the standard library")
      endif()
    elseif(word STREQUAL "include" AND directive MATCHES "^${blank}*include${blank}*\"([^\"]+)\"${blank}*(//.*)?$")
      set(included "${CMAKE_MATCH_1}")
      if(included MATCHES "(^|/)\\.\\.(/|$)")
        refuse("  ${place} includes \"${included}\", which climbs with ..")
        continue()
      elseif(included MATCHES "^/")
        refuse("  ${place} includes \"${included}\", a path of the machine")
        continue()
      endif()
      resolve("${included}" "${file}" real)
      if(NOT real)
        refuse("  ${place} includes \"${included}\", which is not there")
        continue()
      endif()
      folder_of("${real}" target)
      if(target AND target IN_LIST "may_include_${folder}")
        list(APPEND pending "${real}|${target}")
      elseif(target)
        refuse("  ${place} includes \"${included}\", a header of ${target}/, but ${only}")
      else()
        shown_path("${real}" real)
        refuse("  ${place} includes \"${included}\", which is ${real}, not "
          "the program's own code")
      endif()
    elseif(word MATCHES "^(include|include_next|import|embed)$"
        OR (word STREQUAL "" AND directive MATCHES "${backslash}$")
        OR NOT (word STREQUAL "" OR word IN_LIST plain_directives))
      # A computed include, a continued line or a directive unknown here: what the compiler
      # would include cannot be read from the text.
      refuse("  ${place} has `${said}`, which is not a plain #include")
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
  string(REPLACE "${semicolon}" ";" listed "${listed}")
  string(REPLACE "${open_bracket}" "[" listed "${listed}")
  string(REPLACE "${close_bracket}" "]" listed "${listed}")
  string(REPLACE "${backslash}" "\\" listed "${listed}")
  set(rows "")
  foreach(folder IN LISTS folders)
    shown_folders("${folder}" may_include)
    list(APPEND rows "  ${folder}/ includes ${may_include}")
  endforeach()
  list(JOIN rows "\n" rows)
  list(JOIN allowed_standard_headers ", " headers)
  message(FATAL_ERROR "kartomix boundary rule: ${rule}.\n${listed}\n"
    "Each folder includes only what its row names, and these headers of the C++ standard "
    "library: ${headers}.\n${rows}")
endif()
