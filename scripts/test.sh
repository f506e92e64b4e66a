#!/usr/bin/env bash
# Builds tarvik-zra with its test suite and runs every test.
#
#   scripts/test.sh [BUILD_DIR [CMAKE_OPTION...]]
#
# BUILD_DIR defaults to $ZRA_BUILD_DIR or build/ (relative to the repository
# root); any further arguments are passed to CMake when configuring, e.g.
#   scripts/test.sh build-asan -DZRA_SANITIZE=ON
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build_dir="${1:-${ZRA_BUILD_DIR:-build}}"
[ $# -gt 0 ] && shift

bash scripts/setup.sh

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZRA_BUILD_TESTS=ON "$@"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$(nproc)"
