# What ships and where `cmake --install` puts it. Windows: one flat folder (the DLLs and programs, the install text,
# the notices), as the lab copies them; the jars come from the native build (./dev package adds them to the zip).
# Elsewhere: bin/, lib/, share/java/, share/python/ (the client's and the Tango server's wheels, the server started by
# bin/TelectlDetector), share/doc/lumetra/; the programs find lib/
# through a relative run path, so the tree runs from wherever it is unpacked.
# Components: runtime (libraries, programs, examples), java, python, doc. Import libraries of the DLLs install only
# with --component development.
# ./dev package names the archives <project>-<version>-win32.zip and <project>-<version>-linux-<machine>.tar.gz.
if(WIN32)
  set(bindir .)
  set(libdir .)
  set(docdir .)
else()
  set(bindir bin)
  set(libdir lib)
  set(docdir share/doc/${PROJECT_NAME})
endif()

# The deliverables and the programs that ship beside them, with the description their version resource carries.
set(shipped
    telectl "Corvane telectl remote control plug-in"
    loaderlib "Lumetra firmware loader JNI library"
    trimlib "Lumetra threshold equalization JNI library"
    burnertool "Lumetra USB flash utility"
    corvane-sim "Simulated Corvane host"
    flash-example "Lumetra firmware flasher example")
# `shipped` builds everything the install rules take (./dev package builds only this).
add_custom_target(shipped)
while(shipped)
  list(POP_FRONT shipped target description)
  if(NOT TARGET ${target})
    continue()
  endif()
  lumetra_version_resource(${target} "${description}")
  add_dependencies(shipped ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND NOT WIN32)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  endif()
  install(TARGETS ${target}
          RUNTIME DESTINATION ${bindir} COMPONENT runtime
          LIBRARY DESTINATION ${libdir} COMPONENT runtime
          ARCHIVE DESTINATION lib/import COMPONENT development EXCLUDE_FROM_ALL)
endwhile()

if(TARGET fwload AND TARGET eqtrim AND NOT WIN32)
  install_jar(fwload DESTINATION share/java COMPONENT java)
  install_jar(eqtrim DESTINATION share/java COMPONENT java)
  add_dependencies(shipped fwload eqtrim)
  if(TARGET fwload_example)
    install_jar(fwload_example DESTINATION share/java COMPONENT java)
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/fwload-example DESTINATION ${bindir} COMPONENT runtime)
    add_dependencies(shipped fwload_example)
  endif()
endif()
if(TARGET telectl_python_wheel)
  install(FILES ${LUMETRA_PYTHON_WHEEL} DESTINATION share/python COMPONENT python)
  add_dependencies(shipped telectl_python_wheel)
endif()
if(TARGET telectl_tango_wheel AND TARGET telectl_python_wheel AND NOT WIN32)
  install(FILES ${LUMETRA_TANGO_WHEEL} DESTINATION share/python COMPONENT python)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/TelectlDetector DESTINATION ${bindir} COMPONENT python)
  add_dependencies(shipped telectl_tango_wheel)
endif()

# The install text (one for both systems) and the notices of what the binaries hold (packaging/NOTICES.txt); the
# Windows build adds the full licence records of the runtimes it links statically, as the Debian packages of the
# cross compiler state them.
configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL.txt.in ${LUMETRA_GENERATED_DIR}/INSTALL.txt @ONLY)
file(READ ${PROJECT_SOURCE_DIR}/packaging/NOTICES.txt notices)
if(WIN32)
  foreach(record "GCC's runtime libraries, libstdc++ and libgcc:/usr/share/doc/gcc-mingw-w64-base/copyright"
                 "The MinGW-w64 runtime and winpthreads:/usr/share/doc/mingw-w64-common/copyright")
    string(REGEX MATCH "^(.*):([^:]+)$" matched "${record}")
    if(NOT EXISTS ${CMAKE_MATCH_2})
      message(FATAL_ERROR "packaging: the licence record ${CMAKE_MATCH_2} is missing (its Debian package is needed)")
    endif()
    file(READ ${CMAKE_MATCH_2} text)
    string(APPEND notices "\n\n==== ${CMAKE_MATCH_1} (${CMAKE_MATCH_2}) ====\n\n${text}")
  endforeach()
endif()
file(WRITE ${LUMETRA_GENERATED_DIR}/NOTICES.txt "${notices}")
set(docs ${LUMETRA_GENERATED_DIR}/INSTALL.txt ${LUMETRA_GENERATED_DIR}/NOTICES.txt)
if(WIN32)
  # Text that Notepad shows with its line breaks.
  foreach(doc IN LISTS docs)
    file(READ ${doc} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${doc} "${text}")
  endforeach()
endif()
install(FILES ${docs} DESTINATION ${docdir} COMPONENT doc)

# The installed tree checked as a user gets it: installed afresh into a directory of its own, then looked at (Linux:
# corvane-sim started from it, its plug-in loaded from the installed lib/, a client talking to it; Windows: nothing
# else in the folder, each PE 32-bit with this version in its version resource, corvane-sim.exe --version under Wine).
find_program(LUMETRA_PACKAGE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(LUMETRA_PACKAGE_PYTHON AND LUMETRA_SANITIZER STREQUAL "")
  set(check_dir ${CMAKE_BINARY_DIR}/package-check)
  if(WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "i686")
    add_test(NAME package_win32_install
             COMMAND ${LUMETRA_PACKAGE_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/check_win32_package.py
                     --install-from ${CMAKE_BINARY_DIR} --work ${check_dir} --version ${PROJECT_VERSION} --without-jars
                     --cmake ${CMAKE_COMMAND} --emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_tests_properties(package_win32_install PROPERTIES LABELS package)
  elseif(NOT WIN32 AND TARGET fwload AND TARGET telectl_python_wheel)
    add_test(NAME package_linux_install
             COMMAND ${LUMETRA_PACKAGE_PYTHON} ${PROJECT_SOURCE_DIR}/packaging/check_linux_package.py
                     --install-from ${CMAKE_BINARY_DIR} --work ${check_dir} --version ${PROJECT_VERSION}
                     --cmake ${CMAKE_COMMAND})
    set_tests_properties(package_linux_install PROPERTIES LABELS package TIMEOUT 120)
  endif()
endif()
