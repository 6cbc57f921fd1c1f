# The plug-in: a shared library that exports only InitDtxPlugin (hidden visibility, and on ELF a version script so
# nothing pulled in from static libraries leaks out either). telectl.dll on Windows.
add_library(telectl SHARED ${CMAKE_CURRENT_LIST_DIR}/Plugin.cpp)
target_link_libraries(telectl PRIVATE telectl_commands telectl_devices telectl_config telectl_net
                      telectl_protocol platform host)
lumetra_loadable_library(telectl ${CMAKE_CURRENT_LIST_DIR}/telectl.map)
lumetra_check_exports(telectl_exports telectl LABEL telectl SYMBOLS InitDtxPlugin)

# Black-box tests: the simulated host loads the built plug-in and the tests speak TCP to it.
file(GLOB telectl_plugin_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/*.cpp)
if(telectl_plugin_test_sources AND EXISTS ${PROJECT_SOURCE_DIR}/sim/CMakeLists.txt)
  lumetra_add_test(NAME telectl_plugin_tests LABEL telectl SOURCES ${telectl_plugin_test_sources}
                   LIBS simhost platform platform_testing)
  target_compile_definitions(telectl_plugin_tests PRIVATE TELECTL_PLUGIN_PATH="$<TARGET_FILE:telectl>"
                             CORVANE_SIM_PROGRAM="$<TARGET_FILE:corvane-sim>")
  add_dependencies(telectl_plugin_tests telectl corvane-sim)
endif()
