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
status=0
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$(nproc)" || status=$?

# CTest shows nothing of a skipped test but its name: print each one's
# reason (a test that needs what this machine lacks, such as a
# pseudo-terminal, skips with one).
log="$build_dir/Testing/Temporary/LastTest.log"
if [ -f "$log" ] && grep -q '^\[  SKIPPED \] ' "$log"; then
  echo "Skipped, and why:"
  awk '/: Skipped$/ { collect = 1; reason = ""; next }
       collect && /^\[  SKIPPED \] / { print "  " $4 ": " reason; collect = 0; next }
       collect { reason = reason (reason == "" ? "" : " ") $0 }' "$log"
fi
exit "$status"
