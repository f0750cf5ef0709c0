# Cross-compiles for 64-bit Windows with MinGW-w64 (see mingw-w64.cmake; the payload tool's
# Windows build passes -DMINGW_W64_THREAD_MODEL=posix).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(MINGW_W64_TRIPLET x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
