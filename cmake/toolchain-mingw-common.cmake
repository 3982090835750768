# What the MinGW-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR and VG_MINGW_TRIPLE
# first. The POSIX threads flavour of the compilers, so that std::thread and std::mutex are there.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VG_MINGW_TRIPLE}-windres)

# Headers and libraries from the MinGW-w64 sysroot only; programs (ffmpeg, wine) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VG_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
