# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686, POSIX threads flavour,
# so that std::thread and std::mutex are there). Use: cmake -DCMAKE_TOOLCHAIN_FILE=<this file>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VG_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${VG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VG_MINGW_TRIPLE}-windres)

# Headers and libraries from the MinGW-w64 sysroot only; programs (ffmpeg, wine) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VG_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
