# Cross build for 32-bit Windows (the deliverables' platform) with Debian's MinGW-w64, posix thread model.
set(LUMETRA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
