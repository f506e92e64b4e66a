# Windows-only test pieces of the cross build (see cmake/mingw-w64.cmake):
# GoogleTest built for mingw-w64 from the sources of Debian's libgtest-dev,
# and the unit tests of the Windows platform layer. CTest runs them through
# CMAKE_CROSSCOMPILING_EMULATOR (wine) when the toolchain found it.

if(NOT ZRA_BUILD_TESTS)
  return()
endif()

set(ZRA_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
if(NOT EXISTS "${ZRA_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest sources not found in ${ZRA_GOOGLETEST_SOURCE_DIR} (install libgtest-dev)")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest's own Win32 threading, not winpthreads.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory("${ZRA_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
# Third-party code: keep its warnings out of this build's output.
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)

enable_testing()
file(GLOB ZRA_WIN_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/*.cpp")
# The jobs' all-or-nothing loops run in this binary too: they need the
# operations and the tests' archive builder (with its own MD5, and zlib and
# LZ4 called directly).
add_executable(zra_platform_win_tests ${ZRA_WIN_TEST_SOURCES} "${CMAKE_CURRENT_LIST_DIR}/../tests/support/archive_builder.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/../tests/support/md5.cpp")
target_include_directories(zra_platform_win_tests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../tests/windows"
  "${CMAKE_CURRENT_LIST_DIR}/../tests")
target_link_libraries(zra_platform_win_tests PRIVATE zra_cli gtest_main ZLIB::ZLIB ${ZRA_LZ4_TARGET})
add_test(NAME zra_platform_win_tests COMMAND zra_platform_win_tests)
set_tests_properties(zra_platform_win_tests PROPERTIES ENVIRONMENT "WINEDEBUG=-all")
