# What the MinGW-w64 toolchain files share (Debian's mingw-w64 package): cross-compiling for
# Windows with the compilers of the target triplet MINGW_W64_TRIPLET, which the file of each
# architecture sets before it includes this one.
#
# MINGW_W64_THREAD_MODEL (a cache variable: -DMINGW_W64_THREAD_MODEL=posix) picks the compilers
# of that thread model: "win32" (the default) or "posix", whose libstdc++ has std::mutex and
# std::thread (GoogleTest needs them; GCC 12's win32 thread model has neither). Link a posix
# program with -static, so that winpthread is linked in and it imports Windows' own DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DEFINED MINGW_W64_THREAD_MODEL OR MINGW_W64_THREAD_MODEL STREQUAL "")
    set(MINGW_W64_THREAD_MODEL win32)
endif()
if(NOT MINGW_W64_THREAD_MODEL MATCHES "^(win32|posix)$")
    message(FATAL_ERROR "MINGW_W64_THREAD_MODEL must be win32 or posix, not \"${MINGW_W64_THREAD_MODEL}\"")
endif()
# The checks CMake compiles in projects of their own read this file again: they need the choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_W64_THREAD_MODEL)
set(suffix "")
if(MINGW_W64_THREAD_MODEL STREQUAL "posix")
    set(suffix "-posix")
endif()
set(CMAKE_C_COMPILER ${MINGW_W64_TRIPLET}-gcc${suffix})
set(CMAKE_CXX_COMPILER ${MINGW_W64_TRIPLET}-g++${suffix})
set(CMAKE_RC_COMPILER ${MINGW_W64_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_W64_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
