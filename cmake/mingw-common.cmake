# Shared part of the MinGW-w64 toolchain files: compilers, find roots limited to the MinGW sysroot, Wine as the
# emulator that runs test programs, and fully static programs and DLLs (each needs only the system's DLLs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${LUMETRA_MINGW_TRIPLET})
set(CMAKE_C_COMPILER ${LUMETRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMETRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMETRA_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${LUMETRA_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMETRA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The 64-bit loader is called directly: Debian's wine script prefers the 32-bit one whenever it is installed.
if(LUMETRA_MINGW_TRIPLET MATCHES "^x86_64" AND EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
