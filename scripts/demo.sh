#!/usr/bin/env bash
# Builds tarvik-zra and shows its three jobs on the example tree in
# examples/mod: create an archive (zlib and LZ4), unpack it again and compare
# with the original, then replace one file inside an existing archive.
#
# The build goes to $ZRA_BUILD_DIR (default build/), the archives and
# unpacked trees to $ZRA_DEMO_DIR (default out/demo/), which is emptied first.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build_dir="${ZRA_BUILD_DIR:-build}"
demo_dir="${ZRA_DEMO_DIR:-out/demo}"
example=examples/mod

section() { printf '\n=== %s ===\n' "$*"; }
run() { printf '$ %s\n' "$*"; "$@"; }
same_tree() {
  if diff -r "$1" "$2"; then
    echo "OK: $2 is identical to $1"
  else
    echo "FAILED: $2 differs from $1"
    exit 1
  fi
}

bash scripts/setup.sh

section "Building tarvik-zra in $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" --target tarvik-zra
tool="$build_dir/tarvik-zra"

rm -rf "$demo_dir"
mkdir -p "$demo_dir"

# Create and unpack with each codec. An archive does not record its codec, so
# an archive made with -l is unpacked with -l as well.
for codec in zlib lz4; do
  flag=()
  [ "$codec" = lz4 ] && flag=(-l)
  archive="$demo_dir/mod-$codec.zra"
  unpacked="$demo_dir/unpacked-$codec"

  section "Create an archive from $example ($codec)"
  run "$tool" -c "${flag[@]}" "$example" "$archive"
  ls -l "$archive"

  section "Unpack it again ($codec)"
  run "$tool" -u "${flag[@]}" "$archive" "$unpacked"
  same_tree "$example" "$unpacked"
done

# Replace. The first replace run on an archive moves its leading files, at
# least 10 MiB of stored data, to the end to make room for the directory to
# grow, and needs one more file behind them. The example is far smaller, so a
# copy of it gets a 12 MiB file of random (incompressible) bytes whose name
# sorts before every other name.
section "Replace a file inside an existing archive"
source_tree="$demo_dir/mod-big"
patch_tree="$demo_dir/patch"
archive="$demo_dir/mod-big.zra"
changed=readme.txt

cp -R "$example" "$source_tree"
head -c 12582912 /dev/urandom > "$source_tree/00_big.bin"
run "$tool" -c "$source_tree" "$archive"

mkdir -p "$patch_tree"
{
  sed 's/^Version 1\.0$/Version 1.1/' "$example/$changed"
  echo "This copy was put into the archive with tarvik-zra -r."
} > "$patch_tree/$changed"
echo
echo "Patch tree $patch_tree holds a changed $changed:"
diff "$example/$changed" "$patch_tree/$changed" || true

echo
run "$tool" -r "$patch_tree" "$archive"
echo
echo "A second run finds the capacity table zra_extra.bin and moves nothing first:"
run "$tool" -r "$patch_tree" "$archive"

section "Unpack the patched archive"
unpacked="$demo_dir/unpacked-patched"
run "$tool" -u "$archive" "$unpacked"
if cmp -s "$patch_tree/$changed" "$unpacked/$changed"; then
  echo "OK: $changed in the archive is now the changed version:"
  tail -n 2 "$unpacked/$changed"
else
  echo "FAILED: $changed in the archive is not the changed version"
  exit 1
fi
# Everything else is unchanged. The archive also holds the capacity table
# zra_extra.bin that replace keeps inside it, which -v shows and unpack
# leaves out: the unpacked tree is exactly the source tree.
cp "$patch_tree/$changed" "$source_tree/$changed"
if diff -r "$source_tree" "$unpacked"; then
  echo "OK: every other file is unchanged, and the capacity table was left out"
else
  echo "FAILED: the patched archive differs from the source tree beyond $changed"
  exit 1
fi
"$tool" -v "$archive" | grep zra_extra.bin

section "Done"
echo "Archives and unpacked trees are in $demo_dir"
