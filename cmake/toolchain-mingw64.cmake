# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so std::thread and
# std::mutex work). Programs link libgcc and libstdc++ statically and run without extra DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VIVEV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VIVEV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VIVEV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VIVEV_MINGW_PREFIX}-windres)

# Libraries come from the mingw sysroot; the header-only ones from the build machine's /usr
# (cmake/HostHeaderLibraries.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${VIVEV_MINGW_PREFIX} /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine, in a prefix of their own inside the build folder, without
# Wine's debug channels. wine64 directly: the `wine` launcher complains about a missing 32-bit Wine.
find_program(VIVEV_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VIVEV_WINE64 NAMES wine64 wine)
set(VIVEV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix of the Windows build's tests")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${VIVEV_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${VIVEV_WINE64})
