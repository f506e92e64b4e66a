#!/usr/bin/env bash
# Cross-builds the Windows console program (tarvik-zra.exe, statically linked)
# and the Windows platform tests with mingw-w64, Release configuration.
#
#   scripts/build-windows.sh [CMAKE_BUILD_ARGUMENT...]
#
# The build directory is $ZRA_WIN_BUILD_DIR or build-win/ (relative to the
# repository root). Arguments go to `cmake --build`, e.g. --target
# zra_platform_win_tests.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build_dir="${ZRA_WIN_BUILD_DIR:-build-win}"

bash scripts/setup-windows.sh

cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZRA_BUILD_TESTS=ON
cmake --build "$build_dir" "$@"
