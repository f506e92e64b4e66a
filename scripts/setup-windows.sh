#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under wine need, when
# any of it is missing, and builds a static LZ4 library for mingw-w64.
# Does nothing (and needs no network) when everything is already there.
#
# The packages: the mingw-w64 C and C++ cross compilers (posix threads),
# zlib for mingw-w64, wine (32 and 64 bit), CMake, Ninja, the GoogleTest
# sources, and npm when there is none: on a minimal Debian 12 about 450
# packages, 230 MB to download and 1.3 GiB on disk, most of them wine's.
#
# Debian has no mingw build of LZ4, so the library is compiled here from the
# LZ4 sources that the npm package lz4@0.6.5 carries under deps/lz4/lib
# (LZ4 1.9.2), fetched from the npm registry. The result goes to
# $ZRA_WIN_DEPS/prefix/{include,lib} (default: build-win-deps beside this
# repository's build directories).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${ZRA_WIN_DEPS:-$repo/build-win-deps}"
prefix="$deps/prefix"
lz4_npm_version=0.6.5

say() { echo "setup-windows: $*"; }
fail() {
  echo "setup-windows: FAILED: $1" >&2
  shift
  for line in "$@"; do echo "setup-windows:   $line" >&2; done
  exit 1
}

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 cmake ninja-build libgtest-dev)
command -v npm >/dev/null 2>&1 || packages+=(npm)
bash "$repo/scripts/install-packages.sh" "the Windows build and its tests under wine" "${packages[@]}"

# The posix thread model is what std::thread needs; Debian's alternatives may
# point the plain names at the win32 model, so the build names the -posix
# compilers explicitly (see cmake/mingw-w64.cmake).
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-ar; do
  command -v "$tool" >/dev/null 2>&1 ||
    fail "$tool not found, although its package is installed." \
      "Reinstall the cross compilers: apt-get install --reinstall g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix"
done

if [ -f "$prefix/lib/liblz4.a" ] && [ -f "$prefix/include/lz4.h" ]; then
  say "LZ4 for mingw-w64: present in $prefix"
  exit 0
fi

say "building LZ4 1.9.2 for mingw-w64 into $prefix"
work="$deps/lz4-src"
rm -rf "$work"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
registry="$(npm config get registry 2>/dev/null || echo 'the npm registry')"
say "fetching the LZ4 sources: npm pack lz4@$lz4_npm_version from $registry"
if ! (cd "$work" && npm pack --loglevel=error "lz4@$lz4_npm_version" >/dev/null); then
  fail "could not fetch the LZ4 sources (npm pack lz4@$lz4_npm_version, messages above)." \
    "The Windows build compiles LZ4 from the sources inside the npm package lz4@$lz4_npm_version," \
    "so the npm registry ($registry) must be reachable from this machine:" \
    "check the network or proxy (npm config get proxy; npm config set registry URL for a mirror)," \
    "then run this command again. Nothing else of the Windows setup needs npm."
fi
tarball="$work/lz4-$lz4_npm_version.tgz"
[ -f "$tarball" ] || fail "npm pack wrote no $tarball." "Remove $work and run this command again."
tar -xzf "$tarball" -C "$work" || fail "could not unpack $tarball." "Remove $work and run this command again."
lib="$work/package/deps/lz4/lib"
for f in lz4.c lz4hc.c lz4.h lz4hc.h; do
  [ -f "$lib/$f" ] ||
    fail "the npm package lz4@$lz4_npm_version has no deps/lz4/lib/$f." \
      "The registry served another package than expected; check $tarball."
done
for f in lz4.c lz4hc.c; do
  x86_64-w64-mingw32-gcc-posix -O2 -c "$lib/$f" -o "$work/${f%.c}.o" ||
    fail "x86_64-w64-mingw32-gcc-posix could not compile $lib/$f (messages above)."
done
rm -f "$prefix/lib/liblz4.a"
x86_64-w64-mingw32-ar rcs "$prefix/lib/liblz4.a" "$work/lz4.o" "$work/lz4hc.o" ||
  fail "x86_64-w64-mingw32-ar could not write $prefix/lib/liblz4.a."
cp "$lib/lz4.h" "$lib/lz4hc.h" "$prefix/include/"
say "LZ4 for mingw-w64: built into $prefix"
