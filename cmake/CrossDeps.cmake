# Third-party pieces for a MinGW-w64 cross build, taken from the Debian packages the native build uses.
# Header-only libraries are reached through a directory that holds only links to them: the system's include
# directory itself must never be on the path, its C headers are Linux's.
set(LUMETRA_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${LUMETRA_CROSS_INCLUDE})
foreach(link boost:/usr/include/boost stb_image_write.h:/usr/include/stb/stb_image_write.h)
  string(REPLACE ":" ";" parts ${link})
  list(GET parts 0 name)
  list(GET parts 1 target)
  if(NOT EXISTS ${target})
    message(FATAL_ERROR "cross build: ${target} is missing (install the Debian package that provides it)")
  endif()
  file(CREATE_LINK ${target} ${LUMETRA_CROSS_INCLUDE}/${name} SYMBOLIC)
endforeach()

# Boost.Asio (header-only) on Winsock.
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_include_directories(Boost::headers SYSTEM INTERFACE ${LUMETRA_CROSS_INCLUDE})
target_compile_definitions(Boost::headers INTERFACE BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
set(Boost_FOUND TRUE)

add_library(stb::image_write INTERFACE IMPORTED GLOBAL)
target_include_directories(stb::image_write SYSTEM INTERFACE ${LUMETRA_CROSS_INCLUDE})

# JNI: the JDK's jni.h is portable (its include directory holds only Java's headers); the Windows jni_md.h is ours.
file(GLOB jni_headers /usr/lib/jvm/default-java/include/jni.h /usr/lib/jvm/*/include/jni.h)
if(jni_headers)
  list(GET jni_headers 0 jni_header)
  get_filename_component(jni_include ${jni_header} DIRECTORY)
  add_library(JNI::JNI INTERFACE IMPORTED GLOBAL)
  target_include_directories(JNI::JNI SYSTEM INTERFACE ${CMAKE_CURRENT_LIST_DIR}/win32 ${jni_include})
endif()

# GoogleTest from Debian's sources, built for the target.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set(GTest_FOUND TRUE)
