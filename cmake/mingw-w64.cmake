# Toolchain of the Windows check: mingw-w64's 64-bit compiler (POSIX threads, for std::thread
# and std::mutex) with its SDK headers and import libraries; programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(KIVOTOS_WINDOWS_CHECK ON CACHE BOOL "Compile-only check of the Windows build with mingw-w64")
# The C++ runtime is linked in, so that a test program runs under wine without mingw's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
