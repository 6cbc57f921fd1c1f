# The 32-bit calling conventions, proven from the i686 objects themselves (none of our machines can run 32-bit
# code): the JNI methods' __stdcall argument bytes against their Java declarations, the plug-in entry __cdecl. The
# objects are read before --kill-at strips the decoration from the DLLs' exports. Target check_abi of the win32
# build; the checker's own test runs in the native build.
find_program(LUMETRA_PYTHON3 NAMES python3 HINTS /usr/bin)

if(NOT WIN32)
  if(LUMETRA_PYTHON3 AND LUMETRA_SANITIZER STREQUAL "")
    add_test(NAME win32_abi_checker_tests COMMAND ${LUMETRA_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/tests/test_check_win32_abi.py)
    set_tests_properties(win32_abi_checker_tests PROPERTIES LABELS exports ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endif()
  return()
endif()
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  return()  # one convention only: nothing to prove
endif()

if(NOT LUMETRA_PYTHON3)
  message(FATAL_ERROR "the 32-bit calling convention check needs python3")
endif()
find_program(LUMETRA_MINGW_NM NAMES ${LUMETRA_MINGW_TRIPLET}-nm REQUIRED)
add_custom_target(check_abi)

# lumetra_check_abi(<name> <target> [JAVA <NativeFunctions.java>...] [CDECL <function>...])
function(lumetra_check_abi name target)
  cmake_parse_arguments(A "" "" "JAVA;CDECL" ${ARGN})
  set(args "")
  foreach(java ${A_JAVA})
    list(APPEND args --java ${java})
  endforeach()
  foreach(function ${A_CDECL})
    list(APPEND args --cdecl ${function})
  endforeach()
  add_custom_target(${name} COMMAND ${LUMETRA_PYTHON3} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckWin32Abi.py ${args}
                    --nm ${LUMETRA_MINGW_NM} $<TARGET_OBJECTS:${target}> COMMAND_EXPAND_LISTS VERBATIM)
  add_dependencies(${name} ${target})
  add_dependencies(check_abi ${name})
endfunction()

set(java_sources ${PROJECT_SOURCE_DIR}/jplugins/java/src/vorsk/corvane)
if(TARGET loaderlib)
  lumetra_check_abi(loaderlib_abi loaderlib JAVA ${java_sources}/fwload/NativeFunctions.java)
endif()
if(TARGET trimlib)
  lumetra_check_abi(trimlib_abi trimlib JAVA ${java_sources}/eqtrim/NativeFunctions.java)
endif()
if(TARGET telectl)
  lumetra_check_abi(telectl_abi telectl CDECL InitDtxPlugin)
endif()
