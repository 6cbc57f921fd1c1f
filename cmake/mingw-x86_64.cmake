# Cross build for 64-bit Windows: the same source, run under 64-bit Wine where 32-bit programs cannot run.
set(LUMETRA_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
