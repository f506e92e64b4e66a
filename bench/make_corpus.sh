#!/usr/bin/env bash
# Builds the benchmark corpus from this machine's own files.
#
#   bench/make_corpus.sh BASE_DIR SIZE_MB
#
# Result: BASE_DIR/tree, about SIZE_MB MiB in all, made of
#   - tree/usr/lib/... and tree/usr/share/...: regular files of /usr/lib and
#     /usr/share, each list sorted by path (C locale), taken alternately from
#     the two roots (always from the one that has given fewer bytes so far) so
#     that text, binaries and already-compressed data are mixed, until the
#     budget minus the large files is reached;
#   - tree/large/mix-1.bin and mix-2.bin: two large files (each SIZE_MB/7 MiB,
#     at most 150 MiB, or BENCH_LARGE_MB), the concatenation of the next files
#     of the same sequence.
# Skipped: unreadable and special files, files over 32 MiB,
# names outside [A-Za-z0-9._+@,=~-] or longer than 160 bytes, __pycache__.
# The same machine gives the same selection every time; every file gets the
# same fixed modification time. BASE_DIR/params records the parameters; when
# it matches, the corpus is kept as it is. BASE_DIR/manifest lists every file
# with its size, and BASE_DIR/summary its totals.
set -euo pipefail
export LC_ALL=C

base=${1:?usage: make_corpus.sh BASE_DIR SIZE_MB}
size_mb=${2:?usage: make_corpus.sh BASE_DIR SIZE_MB}
# Absolute, since the copies below run from /.
mkdir -p "$base"
base=$(cd "$base" && pwd)
layout_version=3

if [ -n "${BENCH_LARGE_MB:-}" ]; then
  large_mb=$BENCH_LARGE_MB
else
  large_mb=$((size_mb / 7))
  [ "$large_mb" -le 150 ] || large_mb=150
  [ "$large_mb" -ge 1 ] || large_mb=1
fi
mib=1048576
budget=$((size_mb * mib))
large_bytes=$((large_mb * mib))
small_budget=$((budget - 2 * large_bytes))
if [ "$small_budget" -le 0 ]; then
  echo "make_corpus: corpus of ${size_mb} MiB too small for two large files of ${large_mb} MiB" >&2
  exit 1
fi

params="layout=$layout_version size_mb=$size_mb large_mb=$large_mb roots=/usr/lib,/usr/share"
if [ -f "$base/params" ] && [ "$(cat "$base/params")" = "$params" ] && [ -d "$base/tree" ]; then
  echo "Corpus present: $base ($params)"
  exit 0
fi

echo "Building corpus in $base ($params)"
rm -rf "$base"
mkdir -p "$base"
tmp="$base/.build"
mkdir -p "$tmp"

# One list per root: "size<TAB>relative path", sorted by path.
list_root() {
  find "$1" -xdev -name __pycache__ -prune -o -path /usr/share/package-lists -prune -o \
    -type f -readable -regextype posix-extended -regex '[A-Za-z0-9._+/@,=~-]+' \
    -printf '%s\t%P\n' |
    awk -F'\t' -v root="${1#/}" 'NF == 2 && length(root "/" $2) <= 160 { print $1 "\t" root "/" $2 }' |
    sort -t"$(printf '\t')" -k2,2
}
list_root /usr/lib >"$tmp/lib.list"
list_root /usr/share >"$tmp/share.list"

# Merge the two roots, then split: tree files (at most 32 MiB each, while the
# budget allows), then the files of mix-1.bin and of mix-2.bin. A file that
# no longer fits the tree goes to the large files.
awk -F'\t' -v small_budget="$small_budget" -v large="$large_bytes" -v tmp="$tmp" '
  FNR == 1 { root++ }
  { size[root, ++count[root]] = $1; path[root, count[root]] = $2 }
  END {
    # tree[r] and mix[r]: bytes root r has given to the tree and to the
    # large files; the next file comes from the root that has given fewer
    # to the part being filled (the tree first, then the large files).
    i[1] = 1; i[2] = 1
    total = 0; big = 1; big_total = 0
    while ((i[1] <= count[1] || i[2] <= count[2]) && (total < small_budget - 65536 || big <= 2)) {
      filling_tree = total < small_budget - 65536
      if (i[1] > count[1]) r = 2
      else if (i[2] > count[2]) r = 1
      else if (filling_tree) r = (tree[1] <= tree[2]) ? 1 : 2
      else r = (mix[1] <= mix[2]) ? 1 : 2
      s = size[r, i[r]] + 0; p = path[r, i[r]]; i[r]++
      if (s > 33554432) continue
      if (filling_tree && total + s <= small_budget) {
        print p > (tmp "/tree.list"); total += s; tree[r] += s; continue
      }
      if (big <= 2 && s > 0) {
        print p > (tmp "/mix-" big ".list"); big_total += s; mix[r] += s
        if (big_total >= large) { big++; big_total = 0 }
      }
    }
  }' "$tmp/lib.list" "$tmp/share.list"

for n in 1 2; do
  if [ ! -s "$tmp/mix-$n.list" ]; then
    echo "make_corpus: not enough system files for the large files" >&2
    exit 1
  fi
done

mkdir -p "$base/tree/large"
(cd / && tr '\n' '\0' <"$tmp/tree.list" | xargs -0 cp --parents -t "$base/tree")
for n in 1 2; do
  # head stops reading once the file is full; the files are listed to just
  # past the size, so cat may end on a closed pipe.
  (cd / && { tr '\n' '\0' <"$tmp/mix-$n.list" | xargs -0 cat -- 2>/dev/null || true; } | head -c "$large_bytes" >"$base/tree/large/mix-$n.bin")
  actual=$(stat -c %s "$base/tree/large/mix-$n.bin")
  if [ "$actual" -ne "$large_bytes" ]; then
    echo "make_corpus: mix-$n.bin has $actual bytes, expected $large_bytes" >&2
    exit 1
  fi
done

chmod -R u=rwX,go=rX "$base/tree"
find "$base/tree" -exec touch -h -d @1577836800 {} +

(cd "$base/tree" && find . -type f -printf '%P\t%s\n' | sort) >"$base/manifest"
files=$(wc -l <"$base/manifest")
bytes=$(awk -F'\t' '{ s += $2 } END { printf "%.0f", s }' "$base/manifest")
digest=$(sha256sum "$base/manifest" | cut -c1-16)
{
  echo "files=$files"
  echo "bytes=$bytes"
  echo "large_mb=$large_mb"
  echo "manifest=$digest"
} >"$base/summary"
rm -rf "$tmp"
echo "$params" >"$base/params"
echo "Corpus ready: $files files, $((bytes / mib)) MiB, manifest $digest"
