# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64). The system's
# binaries are the 32-bit ones (toolchain-mingw-i686.cmake); this variant runs the same tests under
# 64-bit Wine on machines whose kernel cannot execute 32-bit programs, where 32-bit Wine cannot
# start. Use: cmake -DCMAKE_TOOLCHAIN_FILE=<this file>.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VG_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
