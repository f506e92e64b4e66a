#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under wine need, when
# any of it is missing, and builds a static LZ4 library for mingw-w64.
# Does nothing (and needs no network) when everything is already there.
#
# The packages: the mingw-w64 C and C++ cross compilers (posix threads),
# zlib for mingw-w64, wine (32 and 64 bit), CMake, Ninja and the GoogleTest
# sources: on a minimal Debian 12 about 450 packages, 230 MB to download and
# 1.3 GiB on disk, most of them wine's.
#
# Debian has no mingw build of LZ4, so the library is compiled here from
# Debian's own source package of the LZ4 that the Linux build links
# (liblz4-dev's version, 1.9.4 on Debian 12): both builds then compress
# alike, and their LZ4 archives are byte for byte the same. The sources come
# through apt-get source with a list of source archives of this build's
# own (beside the result, from the system's deb entries): the system's apt
# configuration is left as it is. The result goes to
# $ZRA_WIN_DEPS/prefix/{include,lib} (default: build-win-deps beside this
# repository's build directories), with the version in
# $ZRA_WIN_DEPS/prefix/lz4-version.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${ZRA_WIN_DEPS:-$repo/build-win-deps}"
prefix="$deps/prefix"

say() { echo "setup-windows: $*"; }
fail() {
  echo "setup-windows: FAILED: $1" >&2
  shift
  for line in "$@"; do echo "setup-windows:   $line" >&2; done
  exit 1
}

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 cmake ninja-build libgtest-dev liblz4-dev)
bash "$repo/scripts/install-packages.sh" "the Windows build and its tests under wine" "${packages[@]}"

# The posix thread model is what std::thread needs; Debian's alternatives may
# point the plain names at the win32 model, so the build names the -posix
# compilers explicitly (see cmake/mingw-w64.cmake).
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-ar; do
  command -v "$tool" >/dev/null 2>&1 ||
    fail "$tool not found, although its package is installed." \
      "Reinstall the cross compilers: apt-get install --reinstall g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix"
done

lz4_version="$(dpkg-query -W -f='${Version}' liblz4-dev 2>/dev/null)" ||
  fail "liblz4-dev is not installed, so the LZ4 version to build is not known."
if [ -f "$prefix/lib/liblz4.a" ] && [ -f "$prefix/include/lz4.h" ] &&
  [ "$(cat "$prefix/lz4-version" 2>/dev/null)" = "$lz4_version" ]; then
  say "LZ4 $lz4_version for mingw-w64: present in $prefix"
  exit 0
fi

say "building LZ4 $lz4_version for mingw-w64 into $prefix"
work="$deps/lz4-src"
rm -rf "$work"
mkdir -p "$work/lists/partial" "$prefix/include" "$prefix/lib"
# deb-src entries for the system's deb entries (one-line and deb822 forms).
{
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' || true
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'function flush() { if (deb && uris != "") for (i = 1; i <= n; i++) print "deb-src" (key ? " [signed-by=" key "]" : "") " " uris " " s[i] " " comps;
                            deb = 0; uris = ""; n = 0; comps = ""; key = "" }
         /^[[:space:]]*$/ { flush(); next }
         /^Types:/ { deb = ($0 ~ /[[:space:]]deb([[:space:]]|$)/) }
         /^URIs:/ { uris = $2 }
         /^Suites:/ { n = split(substr($0, 9), s, " ") }
         /^Components:/ { comps = substr($0, 13) }
         /^Signed-By:/ { key = $2 }
         END { flush() }' "$f"
  done
} > "$work/sources.list"
[ -s "$work/sources.list" ] || fail "found no deb entries in /etc/apt to take the LZ4 sources from."
apt_own=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o Dir::State::Lists="$work/lists" -o APT::Sandbox::User=root)
apt-get "${apt_own[@]}" update >"$work/apt.log" 2>&1 ||
  fail "could not read the source package lists (apt-get update, $work/apt.log)." \
    "The LZ4 sources come from Debian's source archives, which must be reachable once."
(cd "$work" && apt-get "${apt_own[@]}" source --download-only "lz4=$lz4_version" >>"$work/apt.log" 2>&1) ||
  fail "could not fetch Debian's source package lz4 $lz4_version (apt-get source, $work/apt.log)."
upstream="${lz4_version#*:}"
upstream="${upstream%-*}"
tarball="$work/lz4_$upstream.orig.tar.gz"
[ -f "$tarball" ] || fail "apt-get source wrote no $tarball." "Remove $work and run this command again."
tar -xzf "$tarball" -C "$work" || fail "could not unpack $tarball." "Remove $work and run this command again."
lib="$work/lz4-$upstream/lib"
for f in lz4.c lz4hc.c lz4.h lz4hc.h; do
  [ -f "$lib/$f" ] || fail "the LZ4 sources have no lib/$f." "Check $tarball."
done
# -O2, as Debian builds it.
for f in lz4.c lz4hc.c; do
  x86_64-w64-mingw32-gcc-posix -O2 -c "$lib/$f" -o "$work/${f%.c}.o" ||
    fail "x86_64-w64-mingw32-gcc-posix could not compile $lib/$f (messages above)."
done
rm -f "$prefix/lib/liblz4.a"
x86_64-w64-mingw32-ar rcs "$prefix/lib/liblz4.a" "$work/lz4.o" "$work/lz4hc.o" ||
  fail "x86_64-w64-mingw32-ar could not write $prefix/lib/liblz4.a."
cp "$lib/lz4.h" "$lib/lz4hc.h" "$prefix/include/"
echo "$lz4_version" > "$prefix/lz4-version"
say "LZ4 $lz4_version for mingw-w64: built into $prefix"
