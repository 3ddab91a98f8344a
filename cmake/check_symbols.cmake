# The boundary rule, as the linker sees it: the program's own code calls nothing of the
# machine. Of the symbols that `CHECKED` (archives or objects) leaves undefined, weak ones too,
# those of the program must be defined in `PROVIDERS` (its own libraries), and the others must
# be the compiler's and the standard library's own: no POSIX or C library call beyond the
# memory and string functions and the formatting of numbers.
#   cmake -DNM=nm -DCXXFILT=c++filt "-DCHECKED=..." "-DPROVIDERS=..." -P check_symbols.cmake

cmake_minimum_required(VERSION 3.20)

set(rule "the run-time, app and tools reach the machine only through the host interfaces (src/host/api)")

# C symbols that the program's own code may need: memory and strings, number formatting, the
# C++ run-time, the compiler's helpers, its sanitizers and fuzzing hooks, the places that the
# WebAssembly linker fills in, and the calls through which emscripten unwinds exceptions.
set(allowed_c_symbols
  "mem(chr|cmp|cpy|move|set)|str(chr|cmp|len|ncmp|rchr)|v?snprintf|calloc|malloc|free"
  "__(mem(cpy|move|set)|v?snprintf)_chk|__stack_chk_fail|__stack_chk_guard|__assert_fail"
  "__cxa_[a-z_]+|__gxx_personality_v0|__clang_call_terminate|_Unwind_[A-Za-z_]+"
  "__dso_handle|_GLOBAL_OFFSET_TABLE_|__tls_get_addr|__libc_single_threaded"
  "__(u?(div|mod)|mul)[a-z]+[0-9]"
  "__(asan|ubsan|lsan|sanitizer|sancov)_[A-Za-z0-9_]+|__(start|stop)___sancov_[a-z_]+"
  "__stack_pointer|__memory_base|__table_base|__indirect_function_table"
  "invoke_[a-z]+|__THREW__|__threwValue|__resumeException|[gs]etTempRet0"
  "__cxa_find_matching_catch_[0-9]+|llvm_eh_typeid_for")
list(JOIN allowed_c_symbols "|" allowed_c_pattern)
set(allowed_c_pattern "^(${allowed_c_pattern})$")
# The C++ names that the standard library defines, as mangled: in std (and its abbreviations
# but for the streams), its helpers' __gnu_cxx and __cxxabiv1, their vtables and typeinfos,
# those of the built-in types, and the operators new and delete. A C++ name of any other
# namespace must be the program's own.
set(standard_cxx_pattern
  "^_Z((N[KVrRO]*|T[VIST]N?[KVrRO]*)?(St|Sa|Sb|Ss|9__gnu_cxx|10__cxxabiv1)|T[IS]P?K?[a-z]$|(nw|na|dl|da)[A-Za-z0-9_]*$)")
# The standard library's own ways to the machine: the clocks, files, streams, randomness.
set(denied_std_pattern
  "clock3now|10filesystem|13random_device|basic_filebuf|basic_[io]?fstream|St4cout|St4cerr|St3cin|St4clog|11this_thread")

function(symbols_of files options out)
  set(result "")
  foreach(file IN LISTS files)
    execute_process(COMMAND "${NM}" -A -P ${options} "${file}"
      OUTPUT_VARIABLE listing RESULT_VARIABLE failed ERROR_VARIABLE errors)
    if(failed)
      message(FATAL_ERROR "kartomix: ${NM} cannot read ${file}: ${errors}")
    endif()
    string(REPLACE "\n" ";" listing "${listing}")
    list(APPEND result ${listing})
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

symbols_of("${PROVIDERS}" "--defined-only" provided_lines)
set(provided "")
foreach(line IN LISTS provided_lines)
  if(line MATCHES "^[^ ]+: ([^ ]+) [^U] ")
    list(APPEND provided "${CMAKE_MATCH_1}")
  endif()
endforeach()
symbols_of("${CHECKED}" "--defined-only" own_lines)
foreach(line IN LISTS own_lines)
  if(line MATCHES "^[^ ]+: ([^ ]+) [^U] ")
    list(APPEND provided "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES provided)

# Every symbol that is not defined here is a call to be checked, whatever nm calls its kind: a
# weak reference (w, v) is bound to the machine's definition as surely as a plain one (U).
symbols_of("${CHECKED}" "--undefined-only" undefined_lines)
symbols_of("${CHECKED}" "" all_lines)
foreach(line IN LISTS all_lines)
  if(line MATCHES "^[^ ]+: [^ ]+ [Uwv]( |$)")
    list(APPEND undefined_lines "${line}")
  endif()
endforeach()
set(violations "")
foreach(line IN LISTS undefined_lines)
  if(NOT line MATCHES "^([^ ]+): ([^ ]+) [^ ]")
    continue()
  endif()
  set(where "${CMAKE_MATCH_1}")
  set(symbol "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^.*\\[(.*)\\]$" "\\1" where "${where}")
  get_filename_component(where "${where}" NAME)
  if(symbol MATCHES "^_Z")
    if(symbol MATCHES "${denied_std_pattern}")
    elseif(symbol IN_LIST provided)
      continue()
    elseif(NOT symbol MATCHES "8kartomix" AND symbol MATCHES "${standard_cxx_pattern}")
      continue()
    endif()
  elseif(symbol MATCHES "${allowed_c_pattern}")
    continue()
  endif()
  set(shown "${symbol}")
  if(CXXFILT AND symbol MATCHES "^_Z")
    execute_process(COMMAND "${CXXFILT}" "${symbol}" OUTPUT_VARIABLE shown
      OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  list(APPEND violations "  ${where} calls ${shown}")
endforeach()

if(violations)
  list(REMOVE_DUPLICATES violations)
  list(JOIN violations "\n" listed)
  message(FATAL_ERROR "kartomix boundary rule: ${rule}; yet\n${listed}\n"
    "Only src/host may call the machine: ask a host service instead.")
endif()
