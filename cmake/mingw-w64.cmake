# Cross build of the Windows console program with mingw-w64 (64-bit, posix
# thread model so that std::thread works), linked statically: the .exe needs
# no DLL beside it.
#
#   cmake -G Ninja -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# Libraries: zlib from the mingw-w64 sysroot (Debian's libz-mingw-w64-dev);
# LZ4 from a static prefix built by scripts/setup-windows.sh. That prefix is
# ZRA_WIN_DEPS_PREFIX (cache variable), else the environment variable of the
# same name, else build-win-deps/prefix in the source tree.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZRA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZRA_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZRA_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

if(NOT ZRA_WIN_DEPS_PREFIX)
  if(DEFINED ENV{ZRA_WIN_DEPS_PREFIX})
    set(ZRA_WIN_DEPS_PREFIX "$ENV{ZRA_WIN_DEPS_PREFIX}")
  else()
    get_filename_component(ZRA_WIN_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-win-deps/prefix" ABSOLUTE)
  endif()
endif()
set(ZRA_WIN_DEPS_PREFIX "${ZRA_WIN_DEPS_PREFIX}" CACHE PATH "Prefix holding the mingw-w64 build of LZ4")

# Look for libraries and headers only in the mingw sysroot and the prefix,
# never among the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${ZRA_MINGW_TRIPLE} "${ZRA_WIN_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise report the host's liblz4.
set(ENV{PKG_CONFIG_LIBDIR} "${ZRA_WIN_DEPS_PREFIX}/lib/pkgconfig:/usr/${ZRA_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The sysroot has both libz.dll.a and libz.a: take the static one.
set(ZLIB_USE_STATIC_LIBS ON CACHE BOOL "Link zlib statically")
if(EXISTS "${ZRA_WIN_DEPS_PREFIX}/include/lz4.h")
  set(LZ4_INCLUDE_DIR "${ZRA_WIN_DEPS_PREFIX}/include" CACHE PATH "LZ4 headers (mingw-w64)")
endif()
if(EXISTS "${ZRA_WIN_DEPS_PREFIX}/lib/liblz4.a")
  set(LZ4_LIBRARY "${ZRA_WIN_DEPS_PREFIX}/lib/liblz4.a" CACHE FILEPATH "LZ4 static library (mingw-w64)")
endif()

# Every executable, the tests included, carries its runtime (libgcc,
# libstdc++, winpthread) inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Lets CTest and test discovery run the Windows test programs.
find_program(ZRA_WINE NAMES wine64 wine)
if(ZRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZRA_WINE}")
endif()
