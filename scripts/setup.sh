#!/usr/bin/env bash
# Installs the build and test prerequisites on Debian 12 when any is missing:
# the compiler (g++, whose runtime also carries the address, undefined-
# behaviour and thread sanitizers), CMake, Ninja, pkg-config, the zlib and
# LZ4 development files and GoogleTest. Does nothing (and needs no network)
# when everything is already there. The fuzzing compiler (clang) is
# installed by scripts/fuzz.sh, the Windows toolchain by
# scripts/setup-windows.sh.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$here/install-packages.sh" "the build and the tests" \
  g++ cmake ninja-build pkg-config zlib1g-dev liblz4-dev libgtest-dev
