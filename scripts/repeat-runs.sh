#!/usr/bin/env bash
# Runs create (zlib and LZ4) and unpack of a small tree many times in a row
# with one build of the tool, and fails on the first run that crashes, exits
# non-zero, writes to standard error or prints other lines than the first
# run did. It catches faults that show only now and then, such as a thread
# that tears down its state in the wrong order at exit.
#
#   scripts/repeat-runs.sh ROUNDS COMMAND...
#
# COMMAND is how the tool is started, e.g. build/tarvik-zra or
# `wine build-win/tarvik-zra.exe`. Each round runs four times: two creates
# and two unpacks. The work happens in a temporary directory.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: scripts/repeat-runs.sh ROUNDS COMMAND..." >&2; exit 2; }
rounds="$1"
shift
# Paths in COMMAND are taken from where the script was started.
tool=()
for word in "$@"; do
  if [ -e "$word" ]; then tool+=("$(realpath "$word")"); else tool+=("$word"); fi
done

is_exe=0
case "${tool[*]}" in *.exe*|*.EXE*) is_exe=1 ;; esac

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Several blocks per file on every worker, raw and compressed blocks, an
# empty file and a few directories.
mkdir -p src/sub/deeper src/B
seq 1 60000 > src/a.txt
head -c 300000 /dev/urandom > src/sub/deeper/x.dat
: > src/empty.bin
head -c 200000 /dev/zero > src/sub/zeros.bin
for i in $(seq 1 20); do seq "$i" 3000 > "src/B/f$i.txt"; done

fail() {
  echo "repeat-runs: round $1: ${tool[*]} $2" >&2
  shift 2
  for f in "$@"; do
    echo "--- $f" >&2
    cat "$f" >&2
  done
  exit 1
}

# Runs the tool once; its standard output without CRs goes to LOG.
run_once() {
  local round="$1" log="$2"
  shift 2
  local status attempt
  for attempt in 1 2 3; do
    status=0
    "${tool[@]}" "$@" < /dev/null > out.raw 2> err.txt || status=$?
    # wine now and then exits with 1 without having run the program at all
    # (nothing on either stream); the tool never ends that way, so such a
    # start of the Windows build is tried again, and said.
    [ "$is_exe" -eq 1 ] && [ "$status" -eq 1 ] && [ ! -s out.raw ] && [ ! -s err.txt ] && [ "$attempt" -lt 3 ] || break
    echo "repeat-runs: round $round: wine started nothing (exit 1, no output), retry $attempt: $*" >&2
  done
  tr -d '\r' < out.raw > "$log"
  [ "$status" -eq 0 ] || fail "$round" "$* exited with $status" "$log" err.txt
  [ ! -s err.txt ] || fail "$round" "$* wrote to standard error" "$log" err.txt
}

for round in $(seq 1 "$rounds"); do
  for codec in zlib lz4; do
    opt=()
    [ "$codec" = lz4 ] && opt=(-l)
    rm -rf "out-$codec"
    run_once "$round" create.log "${opt[@]}" -c src "$codec.zra"
    run_once "$round" unpack.log "${opt[@]}" -u "$codec.zra" "out-$codec"
    if [ "$round" -eq 1 ]; then
      cp create.log "create-$codec.expected"
      cp unpack.log "unpack-$codec.expected"
      cp "$codec.zra" "$codec.expected.zra"
    else
      cmp -s create.log "create-$codec.expected" || fail "$round" "-c: other lines than in round 1" create.log
      cmp -s unpack.log "unpack-$codec.expected" || fail "$round" "-u: other lines than in round 1" unpack.log
      cmp -s "$codec.zra" "$codec.expected.zra" || fail "$round" "-c: another archive than in round 1"
    fi
    diff -r src "out-$codec" > /dev/null || fail "$round" "-u: the unpacked tree differs from the source"
  done
done
echo "repeat-runs: $rounds rounds ($((rounds * 2)) creates, $((rounds * 2)) unpacks) clean: ${tool[*]}"
