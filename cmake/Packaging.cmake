# What ships and where `cmake --install` puts it.
# Windows: one folder (the DLLs and programs, the texts) with the guides in guides/, as the lab copies them; the jars
# come from the native build (./dev package adds them to the zip).
# Elsewhere: bin/, lib/, share/java/, share/python/ (the client's and the Tango server's wheels, the server started by
# bin/TelectlDetector), share/doc/lumetra/ (the texts, guides/ and examples/) and README.txt at the top; the programs
# find lib/ through a relative run path, so the tree runs from wherever it is unpacked.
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
  if(TARGET eqtrim_example AND TARGET simhostjni)
    # The equalization example runs on the simulated host: its Java class and JNI library ship with it.
    install_jar(eqtrim_example DESTINATION share/java COMPONENT java)
    install_jar(simhost_java DESTINATION share/java COMPONENT java)
    set_target_properties(simhostjni PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS simhostjni LIBRARY DESTINATION ${libdir} COMPONENT runtime)
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/eqtrim-example DESTINATION ${bindir} COMPONENT runtime)
    add_dependencies(shipped eqtrim_example simhost_java simhostjni)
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

# The install text of the platform, the notices of what the binaries hold (packaging/NOTICES.txt), the project's
# licence and changes, and the guides. The Windows build adds the full licence records of the runtimes it links
# statically, as the Debian packages of the cross compiler state them.
# The oldest glibc the Linux binaries run on (the check of the package holds them to it).
set(LUMETRA_GLIBC_NEEDED 2.34)
if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL-windows.txt.in ${LUMETRA_GENERATED_DIR}/INSTALL.txt @ONLY)
else()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL-linux.txt.in ${LUMETRA_GENERATED_DIR}/INSTALL.txt @ONLY)
endif()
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
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${LUMETRA_GENERATED_DIR}/LICENSE.txt COPYONLY)

# The guides as they ship: docs/*.md, the detector model's page and the Python client's own guide, their links to
# each other made local. Windows gets them as text files (.txt, CR LF) that Notepad opens; Linux as Markdown with
# the pictures. Written at configure time; a changed page configures again.
set(guide_dir ${LUMETRA_GENERATED_DIR}/guides)
file(REMOVE_RECURSE ${guide_dir})
file(GLOB guide_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
set(guide_sources)
foreach(page IN LISTS guide_pages)
  get_filename_component(name ${page} NAME_WE)
  list(APPEND guide_sources "${page}:${name}")
endforeach()
list(APPEND guide_sources "${PROJECT_SOURCE_DIR}/sim/detector/README.md:detector-model"
                          "${PROJECT_SOURCE_DIR}/clients/python/README.md:python-client-reference"
                          "${PROJECT_SOURCE_DIR}/CHANGES.md:CHANGES")
if(WIN32)
  set(guide_ext .txt)
else()
  set(guide_ext .md)
endif()
set(guides)
foreach(entry IN LISTS guide_sources)
  string(REGEX MATCH "^(.*):([^:]+)$" matched "${entry}")
  set(source ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "../sim/detector/README.md" "detector-model.md" text "${text}")
  string(REPLACE "../clients/python/README.md" "python-client-reference.md" text "${text}")
  string(REPLACE "](../LICENSE)" "](<up>LICENSE.txt)" text "${text}")
  string(REPLACE "](../CHANGES.md)" "](<up>CHANGES${guide_ext})" text "${text}")
  # Other links into the source tree keep their text only: the package does not hold what they name.
  string(REGEX REPLACE "\\[([^]]*)\\]\\(\\.\\./[^)]+\\)" "\\1" text "${text}")
  string(REPLACE "](<up>" "](../" text "${text}")
  if(WIN32)
    string(REGEX REPLACE "\\]\\(([a-z-]+)\\.md" "](\\1.txt" text "${text}")
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  if(name STREQUAL "CHANGES")
    file(WRITE ${LUMETRA_GENERATED_DIR}/CHANGES${guide_ext} "${text}")
  else()
    file(WRITE ${guide_dir}/${name}${guide_ext} "${text}")
    list(APPEND guides ${guide_dir}/${name}${guide_ext})
  endif()
endforeach()
if(NOT WIN32)
  file(GLOB guide_pictures ${PROJECT_SOURCE_DIR}/docs/*.png)
  list(APPEND guides ${guide_pictures})
endif()
install(FILES ${guides} DESTINATION ${docdir}/guides COMPONENT doc)

set(docs ${LUMETRA_GENERATED_DIR}/INSTALL.txt ${LUMETRA_GENERATED_DIR}/NOTICES.txt ${LUMETRA_GENERATED_DIR}/LICENSE.txt)
if(WIN32)
  # Text that Notepad shows with its line breaks.
  foreach(doc IN LISTS docs)
    file(READ ${doc} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${doc} "${text}")
  endforeach()
endif()
install(FILES ${docs} ${LUMETRA_GENERATED_DIR}/CHANGES${guide_ext} DESTINATION ${docdir} COMPONENT doc)

if(NOT WIN32)
  # The short pointer at the top of the tree, and the examples a user runs from it (their sources beside them).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.txt DESTINATION . COMPONENT doc)
  install(FILES ${PROJECT_SOURCE_DIR}/clients/python/examples/threshold_scan.py
                ${PROJECT_SOURCE_DIR}/tools/eqreport/eqreport.py
                ${PROJECT_SOURCE_DIR}/jplugins/java/examples/sample.hex
          DESTINATION ${docdir}/examples COMPONENT doc)
  install(FILES ${PROJECT_SOURCE_DIR}/jplugins/java/examples/vorsk/corvane/fwload/example/FlashExample.java
                ${PROJECT_SOURCE_DIR}/jplugins/java/examples/vorsk/corvane/eqtrim/example/EqualizationExample.java
          DESTINATION ${docdir}/examples/java COMPONENT doc)
endif()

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
