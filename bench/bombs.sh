#!/usr/bin/env bash
# Small archives that once cost test and unpack gigabytes or minutes: prints
# each one's size and, for test (-t) and unpack (-u), the exit status, the
# wall time, the CPU time, the peak memory and the bytes unpack wrote.
#
#   bench/bombs.sh [TOOL]      # TOOL defaults to build/tarvik-zra
#
# deep:        260 names of 2,000 levels each, every chain its own (520,000
#              directories from an archive of about 1 MB)
# repeated:    4,000 entries whose names take turns between two 2,000-level
#              directories (each file's level found again 4,000 times)
# shared:      100 entries that all name the same run of 160 zlib blocks
#              (10 MiB of zeros) with the same codes: sharing identical data
#              is allowed, so unpack writes 100 files of 10 MiB, 1000 MiB
#              from an archive of about 50 KB; what bounds it is the space
#              the output has, not the archive
# overlapping: 100 entries that each begin one block further into one run of
#              160 zlib blocks and take 60 of them: every entry partly
#              overlaps its neighbours, so test reports them and unpack
#              refuses before it writes anything
# Each level is one byte, so every path stays below the system's 4,096.
# The work directory is bench/work/bombs (git-ignored); it is emptied first.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="$(realpath "${1:-$root/build/tarvik-zra}")"
work="$root/bench/work/bombs"
[ -x "$tool" ] || { echo "bombs: $tool not found (build it first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bombs: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"

python3 - "$root/tests/golden" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from make_golden import archive, stored_blocks

def build(path, names):
    payload, codes = stored_blocks(b"x", "zlib")
    n = len(names)
    header = 20 + 64 * n + sum(len(name.encode()) + 1 for name in names) + 2 * len(codes) * n
    entries, data = [], b""
    for name in names:
        entries.append((name, 1, header + len(data), codes))
        data += payload
    with open(path, "wb") as out:
        out.write(archive(entries, data))

depth = 2000
deep = []
for i in range(260):
    # The first level tells the chains apart; the rest are one byte each.
    deep.append("/".join(["%03d" % i] + ["d"] * (depth - 1)) + "/f")
build("deep.zra", deep)
chains = ["/".join([top] + ["d"] * (depth - 1)) for top in ("p", "q")]
build("repeated.zra", [chains[i % 2] + "/f%d" % i for i in range(4000)])

# One run of 160 blocks of zeros, stored once behind the directory.
run, run_codes = stored_blocks(b"\0" * (160 * 65536), "zlib")
def build_into_run(path, entries):
    """entries: (name, first block of the run, block count)."""
    names = sum(len(name.encode()) + 1 for name, _, _ in entries)
    header = 20 + 64 * len(entries) + names + 2 * sum(count for _, _, count in entries)
    starts = [0]
    for code in run_codes:
        starts.append(starts[-1] + code)
    listed = [(name, 65536 * count, header + starts[first], run_codes[first:first + count])
              for name, first, count in entries]
    with open(path, "wb") as out:
        out.write(archive(listed, run))
build_into_run("shared.zra", [("s%03d" % i, 0, 160) for i in range(100)])
build_into_run("overlapping.zra", [("o%03d" % i, i, 60) for i in range(100)])
PY

printf '| archive | bytes | entries | job | exit | wall s | CPU s | peak RSS MiB | written MiB |\n'
printf '|---|---:|---:|---|---:|---:|---:|---:|---:|\n'
for name in deep repeated shared overlapping; do
  case "$name" in
    deep) entries=260 ;;
    repeated) entries=4000 ;;
    *) entries=100 ;;
  esac
  for job in -t -u; do
    rm -rf o
    set +e
    if [ "$job" = -t ]; then
      /usr/bin/time -f '%e %U %S %M' -o "$name.time" "$tool" -t "$name.zra" >"$name.out" 2>&1
    else
      /usr/bin/time -f '%e %U %S %M' -o "$name.time" "$tool" -u "$name.zra" "o" >"$name.out" 2>&1
    fi
    status=$?
    set -e
    # (time puts a line of its own before its figures when the exit is not 0.)
    read -r wall user sys rss < <(tail -n 1 "$name.time")
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    written=0
    [ -d o ] && written=$(find o -type f -printf '%s\n' | awk '{ t += $1 } END { printf "%.1f", t / 1048576 }')
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$(stat -c %s "$name.zra")" "$entries" "$job" \
      "$status" "$wall" "$cpu" "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$written"
    [ "$status" -eq 0 ] || tail -n 2 "$name.out" | sed 's/^/    /'
  done
  rm -rf o
done
