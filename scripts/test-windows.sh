#!/usr/bin/env bash
# Builds the Windows program and tests it under wine:
#   1. the Windows platform tests (zra_platform_win_tests.exe);
#   2. the command-line and end-to-end suites of the Linux test binary, run
#      against tarvik-zra.exe through TARVIK_ZRA_COMMAND;
#   3. many creates and unpacks in a row, each of which must exit 0 with
#      no output on standard error and the lines of the first run;
#   4. a cross check between the Windows and the Linux build on a tree with
#      names outside ASCII: archives that one creates (zlib and LZ4) or
#      patches by replace unpack with the other, both builds write the same
#      bytes, and both print the same console lines (CRs aside).
#
#   scripts/test-windows.sh [LINUX_TEST_BINARY [LINUX_TOOL]]
#
# LINUX_TEST_BINARY defaults to build/zra_tests, LINUX_TOOL to the tarvik-zra
# beside it; both must have been built already (scripts/test.sh). The Windows
# build directory is $ZRA_WIN_BUILD_DIR or build-win/; $ZRA_WIN_E2E_FILTER
# replaces the GoogleTest filter of step 2 (default 'Cli*:*E2E*'), and a
# non-empty $ZRA_WIN_KEEP_WORK keeps the work directory of step 4. Every
# wine run has the locale C.UTF-8 (scripts/wine-session.sh), whatever the
# caller's: wine stores names outside ASCII only in a UTF-8 locale.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
win_dir="$(realpath -m "${ZRA_WIN_BUILD_DIR:-build-win}")"
linux_tests="$(realpath -m "${1:-build/zra_tests}")"
linux_tool="$(realpath -m "${2:-$(dirname "$linux_tests")/tarvik-zra}")"

section() { printf '\n---- %s ----\n' "$*"; }
fail() { echo "test-windows: $*" >&2; exit 1; }

for f in "$linux_tests" "$linux_tool"; do
  [ -x "$f" ] || fail "$f not found: build the Linux tool and tests first (scripts/test.sh)"
done

section "Windows build ($win_dir)"
ZRA_WIN_BUILD_DIR="$win_dir" bash scripts/build-windows.sh

exe="$win_dir/tarvik-zra.exe"
win_tests="$win_dir/zra_platform_win_tests.exe"

source "$root/scripts/wine-session.sh"
work=""
volume=""
cleanup() {
  wine_session_end
  if [ -n "$volume" ]; then umount "$volume" 2>/dev/null || true; rmdir "$volume" 2>/dev/null || true; fi
  if [ -n "$work" ] && [ -z "${ZRA_WIN_KEEP_WORK:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
wine_session_start

section "Static linking"
dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')"
echo "$exe imports: $(echo $dlls)"
if echo "$dlls" | grep -Eiv '^(kernel32|msvcrt|ucrtbase|api-ms-win-.*|advapi32|user32|ws2_32|shell32|ntdll)\.dll$'; then
  fail "tarvik-zra.exe needs a DLL that Windows does not ship (listed above)"
fi

section "Windows platform tests"
# The jobs on a full volume need a small one: a tmpfs mounted here (as root;
# elsewhere that test skips and says why), which the tests reach through
# wine's drive Z:.
volume="$(mktemp -d)"
if mount -t tmpfs -o size=32m tmpfs "$volume" 2>/dev/null; then
  export ZRA_FULL_VOLUME="Z:${volume//\//\\}"
  echo "a full volume for the tests: $volume (ZRA_FULL_VOLUME=$ZRA_FULL_VOLUME)"
else
  rmdir "$volume"
  volume=""
  echo "no small volume for the tests: mount -t tmpfs needs root"
fi
"$wine" "$win_tests" </dev/null

section "Command-line and end-to-end tests against tarvik-zra.exe"
case "$wine$exe" in *[[:space:]]*) fail "TARVIK_ZRA_COMMAND is split at blanks: $wine $exe";; esac
filter="${ZRA_WIN_E2E_FILTER:-Cli*:*E2E*}"
listed="$("$linux_tests" --gtest_filter="$filter" --gtest_list_tests | grep -c '^  ' || true)"
[ "$listed" -gt 0 ] || fail "no test matches $filter in $linux_tests"
TARVIK_ZRA_COMMAND="$wine $exe" "$linux_tests" --gtest_filter="$filter" </dev/null

section "Repeated runs of tarvik-zra.exe"
# A crash at exit showed in about one run in twenty: 120 creates and 120
# unpacks in a row, each one clean.
bash scripts/repeat-runs.sh 60 "$wine" "$exe"

section "Cross check with the Linux build"
work="$(mktemp -d)"
[ -z "${ZRA_WIN_KEEP_WORK:-}" ] || echo "work directory kept: $work"
cd "$work"
mkdir -p src/sub/deeper src/B
seq 1 40000 > src/a.txt                                   # compressible, several blocks
head -c 150000 /dev/urandom > src/sub/deeper/x.dat        # incompressible: raw blocks
: > src/empty.bin
head -c 65536 /dev/zero > src/sub/exact.bin                # exactly one block
printf 'y\n' > src/B/y
# Names outside ASCII: stored as UTF-8 by both builds.
mkdir -p "src/textures/Ülker Schloss" "src/textures/城" "src/localization/日本語" "src/Кириллица" "src/emoji 🎮"
seq 1 3000 > "src/textures/Ülker Schloss/wall stone 01.dds"
printf 'gate\n' > "src/textures/城/城門_albedo.dds"
printf 'subtitles\n' > "src/localization/日本語/字幕.txt"
printf 'text\n' > "src/Кириллица/файл.txt"
printf 'play\n' > "src/emoji 🎮/🎮.bin"

# Runs one build ("win" or "linux") in the work directory, keeping its console
# lines (without CRs) in LOG; fails on a non-zero exit or any standard error.
run() {
  local who="$1" log="$2"
  shift 2
  local status=0
  if [ "$who" = win ]; then
    wine_run "$log.raw" "$log.err" "$exe" "$@" || status=$?
  else
    "$linux_tool" "$@" < /dev/null > "$log.raw" 2> "$log.err" || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    cat "$log.raw" "$log.err"
    fail "$who $* failed"
  fi
  [ ! -s "$log.err" ] || { cat "$log.err"; fail "$who $* wrote to standard error"; }
  tr -d '\r' < "$log.raw" > "$log"
}

same_lines() {
  diff "$1" "$2" > /dev/null || { diff "$1" "$2" || true; fail "console lines differ: $1 $2"; }
}

for codec in zlib lz4; do
  opt=()
  [ "$codec" = lz4 ] && opt=(-l)
  run win "c-win-$codec.log" "${opt[@]}" -c src "win-$codec.zra"
  run linux "c-linux-$codec.log" "${opt[@]}" -c src "linux-$codec.zra"
  same_lines "c-win-$codec.log" "c-linux-$codec.log"
  # Both builds compress with the same zlib and LZ4 releases
  # (scripts/setup-windows.sh), so they write the same bytes.
  if ! cmp "win-$codec.zra" "linux-$codec.zra"; then
    fail "$codec archives of the two builds differ"
  fi
  echo "$codec: archives of both builds are byte-identical"
  # Each build unpacks the other's archive.
  run win "u-win-$codec.log" "${opt[@]}" -u "linux-$codec.zra" "out-win-$codec"
  run linux "u-linux-$codec.log" "${opt[@]}" -u "win-$codec.zra" "out-linux-$codec"
  diff -r src "out-win-$codec" || fail "$codec: the Windows build unpacked the Linux archive wrongly"
  diff -r src "out-linux-$codec" || fail "$codec: the Linux build unpacked the Windows archive wrongly"
  same_lines "u-win-$codec.log" "u-linux-$codec.log"
  echo "$codec: each build unpacks the other's archive"
done

# Replace, twice (the first run creates the capacity table, the second uses
# it), by each build on its own copy of the same zlib archive: the results
# must be byte-identical, and the other build must unpack them. The first
# run moves at least 10 MiB of leading stored data to the end, so the tree
# starts with 12 MiB of incompressible files.
mkdir -p rsrc mods/sub/deeper mods/B "mods/textures/城"
cp -r src/. rsrc/
for i in 1 2 3; do head -c 4194304 /dev/urandom > "rsrc/0lead$i.bin"; done
run linux c-r.log -c rsrc r-linux.zra
cp r-linux.zra r-win.zra
seq 1 90000 > mods/a.txt                                   # grows: moved to the end
head -c 100 /dev/urandom > mods/sub/deeper/x.dat           # shrinks: stays in place
printf 'new gate\n' > "mods/textures/城/城門_albedo.dds"       # a name outside ASCII
for round in 1 2; do
  if [ "$round" = 2 ]; then
    seq 1 3000 > mods/B/y                                  # a third file, on the second run
    printf 'not in the archive\n' > mods/new.bin
  fi
  run win "r$round-win.log" -r mods r-win.zra
  run linux "r$round-linux.log" -r mods r-linux.zra
  same_lines "r$round-win.log" "r$round-linux.log"
  cmp r-win.zra r-linux.zra || fail "replace run $round: archives of the two builds differ"
done
mkdir expected
cp -r rsrc/. expected/
cp mods/a.txt expected/a.txt
cp mods/sub/deeper/x.dat expected/sub/deeper/x.dat
cp mods/B/y expected/B/y
cp "mods/textures/城/城門_albedo.dds" "expected/textures/城/城門_albedo.dds"
run win u-r-win.log -u r-linux.zra out-r-win
run linux u-r-linux.log -u r-win.zra out-r-linux
for out in out-r-win out-r-linux; do
  # The capacity table is replace's own: unpack says so and leaves it out.
  [ ! -e "$out/zra_extra.bin" ] || fail "$out: the capacity table was unpacked"
  diff -r expected "$out" || fail "replaced archive unpacked wrongly ($out)"
done
for log in u-r-win.log u-r-linux.log; do
  grep -q '^Skipping zra_extra.bin: the capacity table of replace' "$log" || fail "$log: no line for the left-out table"
done
echo "replace: both builds write the same archive, and each unpacks the other's"

section "Windows tests passed"
