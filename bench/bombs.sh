#!/usr/bin/env bash
# Small archives whose names once cost unpack gigabytes or minutes: prints
# each one's size, the wall time and the peak memory of unpacking it.
#
#   bench/bombs.sh [TOOL]      # TOOL defaults to build/tarvik-zra
#
# deep:     260 names of 2,000 levels each, every chain its own (520,000
#           directories from an archive of about 1 MB)
# repeated: 4,000 entries whose names take turns between two 2,000-level
#           directories (each file's level found again 4,000 times)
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
PY

printf '| archive | bytes | entries | exit | wall s | CPU s | peak RSS MiB |\n|---|---|---|---|---|---|---|\n'
for name in deep repeated; do
  entries=$( [ "$name" = deep ] && echo 260 || echo 4000 )
  set +e
  /usr/bin/time -f '%e %U %S %M' -o "$name.time" "$tool" -u "$name.zra" "o" >/dev/null 2>"$name.err"
  status=$?
  set -e
  read -r wall user sys rss < "$name.time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$(stat -c %s "$name.zra")" "$entries" "$status" "$wall" \
    "$cpu" "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')"
  [ "$status" -eq 0 ] || sed 's/^/    /' "$name.err"
  rm -rf o
done
