# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64, POSIX threads
# flavour). The system's binaries are the 32-bit ones (toolchain-mingw-i686.cmake); this variant runs
# the same tests under 64-bit Wine on machines whose kernel cannot execute 32-bit programs, where
# 32-bit Wine cannot start. Use: cmake -DCMAKE_TOOLCHAIN_FILE=<this file>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VG_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VG_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VG_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
