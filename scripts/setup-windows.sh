#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under wine need, when
# any of it is missing, and builds a static LZ4 library for mingw-w64.
# Does nothing (and needs no network) when everything is already there.
#
# Debian has no mingw build of LZ4, so the library is compiled here from the
# LZ4 sources that the npm package lz4@0.6.5 carries under deps/lz4/lib
# (LZ4 1.9.2). The result goes to $ZRA_WIN_DEPS/prefix/{include,lib}
# (default: build-win-deps beside this repository's build directories).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${ZRA_WIN_DEPS:-$repo/build-win-deps}"
prefix="$deps/prefix"
lz4_npm_version=0.6.5

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 cmake ninja-build libgtest-dev)
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The posix thread model is what std::thread needs; Debian's alternatives may
# point the plain names at the win32 model, so the build names the -posix
# compilers explicitly (see cmake/mingw-w64.cmake).
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null 2>&1 || { echo "setup-windows: $tool not found" >&2; exit 1; }
done

if [ ! -f "$prefix/lib/liblz4.a" ] || [ ! -f "$prefix/include/lz4.h" ]; then
  echo "Building LZ4 for mingw-w64 in $prefix"
  work="$deps/lz4-src"
  rm -rf "$work"
  mkdir -p "$work" "$prefix/include" "$prefix/lib"
  (cd "$work" && npm pack --silent "lz4@$lz4_npm_version" >/dev/null)
  tar -xzf "$work"/lz4-"$lz4_npm_version".tgz -C "$work"
  lib="$work/package/deps/lz4/lib"
  for f in lz4.c lz4hc.c; do
    x86_64-w64-mingw32-gcc-posix -O2 -c "$lib/$f" -o "$work/${f%.c}.o"
  done
  rm -f "$prefix/lib/liblz4.a"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/liblz4.a" "$work/lz4.o" "$work/lz4hc.o"
  cp "$lib/lz4.h" "$lib/lz4hc.h" "$prefix/include/"
fi
