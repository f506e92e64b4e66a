#!/usr/bin/env bash
# Builds the Windows release tarvik-zra-VERSION-win64.zip with CPack and
# checks it: exactly the expected files (tarvik-zra.exe, README.txt,
# LICENSE.txt, THIRD-PARTY-NOTICES.txt in one folder), texts equal to the
# repository's (README.txt is README-windows.txt) apart from their CR LF
# line ends, an .exe that needs no DLL
# beyond Windows' own, and the packed .exe run under wine on the example in
# examples/mod (create and unpack with each codec, the usage text).
#
#   scripts/package-windows.sh
#
# Builds tarvik-zra.exe in $ZRA_WIN_BUILD_DIR (default build-win/) through
# scripts/build-windows.sh, which installs the cross compilers and wine when
# they are missing; the zip is written there. Set WINEPREFIX to run wine in a
# prefix of your own.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
win_dir="$(realpath -m "${ZRA_WIN_BUILD_DIR:-build-win}")"

section() { printf '\n---- %s ----\n' "$*"; }
fail() { echo "package-windows: FAILED: $*" >&2; exit 1; }

section "Windows build ($win_dir)"
ZRA_WIN_BUILD_DIR="$win_dir" bash scripts/build-windows.sh --target tarvik-zra
command -v unzip >/dev/null 2>&1 || bash scripts/install-packages.sh "the check of the Windows zip" unzip

version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$win_dir/CPackConfig.cmake")"
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION in $win_dir/CPackConfig.cmake"
name="tarvik-zra-$version-win64"
zip="$win_dir/$name.zip"

section "Package"
rm -f "$zip"
(cd "$win_dir" && cpack -G ZIP)
[ -f "$zip" ] || fail "CPack wrote no $zip"

section "Contents of $(basename "$zip")"
unzip -l "$zip"
expected="$(printf '%s\n' "$name/LICENSE.txt" "$name/README.txt" "$name/THIRD-PARTY-NOTICES.txt" "$name/tarvik-zra.exe")"
listed="$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)"
[ "$listed" = "$expected" ] || { printf 'expected:\n%s\n' "$expected"; fail "the zip holds other files than expected"; }

work="$(mktemp -d)"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
unzip -q "$zip" -d "$work"
folder="$work/$name"
for pair in README-windows.txt:README.txt LICENSE:LICENSE.txt THIRD-PARTY-NOTICES:THIRD-PARTY-NOTICES.txt; do
  source="${pair%%:*}" packed="$folder/${pair#*:}"
  tr -d '\r' < "$packed" | cmp -s - "$source" || fail "${pair#*:} is not $source"
  # Every line ends in CR LF: as many CRs as LFs.
  [ "$(tr -cd '\r' < "$packed" | wc -c)" = "$(tr -cd '\n' < "$packed" | wc -c)" ] ||
    fail "${pair#*:} does not have CR LF line ends throughout"
done
echo "README.txt (README-windows.txt), LICENSE.txt and THIRD-PARTY-NOTICES.txt are the repository's texts with CR LF line ends"

exe="$folder/tarvik-zra.exe"
dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')"
echo "tarvik-zra.exe imports: $(echo $dlls)"
if echo "$dlls" | grep -Eiv '^(kernel32|msvcrt|ucrtbase|api-ms-win-.*|advapi32|user32|ws2_32|shell32|ntdll)\.dll$'; then
  fail "tarvik-zra.exe needs a DLL that Windows does not ship (listed above)"
fi

section "The packed tarvik-zra.exe under wine"
source "$root/scripts/wine-session.sh"
cleanup() {
  wine_session_end
  rm -rf "$work"
}
wine_session_start
cp -R examples/mod "$work/mod"
cd "$work"
# Runs the packed program; its console lines without CRs go to LOG.
run() {
  local log="$1"
  shift
  local status=0
  wine_run "$log.raw" "$log.err" "$exe" "$@" || status=$?
  tr -d '\r' <"$log.raw" >"$log"
  return "$status"
}
for codec in zlib lz4; do
  opt=()
  [ "$codec" = lz4 ] && opt=(-l)
  echo "\$ wine tarvik-zra.exe -c ${opt[*]:+${opt[*]} }mod mod-$codec.zra"
  run "create-$codec.log" -c "${opt[@]}" mod "mod-$codec.zra" || { cat "create-$codec.log" "create-$codec.log.err"; fail "create ($codec) failed"; }
  tail -n 1 "create-$codec.log"
  echo "\$ wine tarvik-zra.exe -u ${opt[*]:+${opt[*]} }mod-$codec.zra out-$codec"
  run "unpack-$codec.log" -u "${opt[@]}" "mod-$codec.zra" "out-$codec" || { cat "unpack-$codec.log" "unpack-$codec.log.err"; fail "unpack ($codec) failed"; }
  tail -n 1 "unpack-$codec.log"
  diff -r mod "out-$codec" || fail "the unpacked tree ($codec) differs from examples/mod"
  echo "OK: out-$codec is identical to examples/mod"
done
status=0
run usage.log || status=$?
[ "$status" -eq 1 ] || fail "tarvik-zra.exe without arguments exited with $status, not 1"
head -n 1 usage.log | grep -q " v$version " || { cat usage.log; fail "the banner line does not show version $version"; }
grep -q "^Usage: tarvik-zra option input output$" usage.log || { cat usage.log; fail "no usage text"; }
echo "OK: without arguments the usage text of version $version, exit status 1"

section "Windows release checked: $zip"
