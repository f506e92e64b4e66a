#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a
# bounded time: directory_fuzz (arbitrary bytes as an archive) and
# replace_fuzz (replace on random archives with random capacity tables),
# roundtrip_fuzz (random trees created and unpacked again) and add_fuzz
# (adds, replaces and compacts of random trees on small archives, each
# checked by test and unpack).
# Any crash, sanitizer report, stray exception or finding fails.
#
#   scripts/fuzz.sh [BUILD_DIR]
#
# BUILD_DIR defaults to $ZRA_FUZZ_BUILD_DIR or build-fuzz/. Each run lasts
# $ZRA_FUZZ_SECONDS seconds (default 60). The corpus lives in BUILD_DIR/corpus
# and is seeded on every run with small archives: an empty one, and ones the
# fuzz build of tarvik-zra writes from examples/mod with each codec.
# Inputs that crash are saved under BUILD_DIR/artifacts/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build_dir="${1:-${ZRA_FUZZ_BUILD_DIR:-build-fuzz}}"
seconds="${ZRA_FUZZ_SECONDS:-60}"

bash scripts/setup.sh
# Only fuzzing needs clang and its libFuzzer runtime.
bash scripts/install-packages.sh "fuzzing (clang with libFuzzer)" clang libclang-rt-14-dev

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DZRA_FUZZ=ON
cmake --build "$build_dir" --target directory_fuzz replace_fuzz roundtrip_fuzz add_fuzz tarvik-zra

corpus="$build_dir/corpus"
artifacts="$build_dir/artifacts"
mkdir -p "$corpus" "$artifacts"

# The smallest valid archive: header (magic "SRYK", header_size 20, no
# entries), name_table_size 4, and the MD5 of those 20 bytes.
header='SRYK\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00'
digest="$(printf '%b' "$header" | md5sum | cut -c1-32 | sed 's/../\\x&/g')"
printf '%b' "$header$digest" > "$corpus/seed-empty.zra"

for codec in zlib lz4; do
  flag=()
  [ "$codec" = lz4 ] && flag=(-l)
  if ! "$build_dir/tarvik-zra" -c "${flag[@]}" examples/mod "$corpus/seed-example-$codec.zra" > /dev/null; then
    echo "note: tarvik-zra -c failed; the corpus is seeded without the $codec example archive"
    rm -f "$corpus/seed-example-$codec.zra"
  fi
done

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# run_fuzzer TARGET CORPUS ARTIFACT_PREFIX OPTION...: one bounded run.
run_fuzzer() {
  local target="$1" target_corpus="$2" prefix="$3"
  shift 3
  mkdir -p "$target_corpus"
  "$build_dir/$target" \
    -max_total_time="$seconds" \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$artifacts/$prefix" \
    "$@" \
    "$target_corpus"
}

run_fuzzer directory_fuzz "$corpus" "" -max_len=65536 -timeout=30
# replace_fuzz, roundtrip_fuzz and add_fuzz draw their archives and trees
# from the input bytes; each starts from an empty corpus of its own.
run_fuzzer replace_fuzz "$build_dir/replace-corpus" replace- -max_len=4096 -len_control=0 -timeout=60
run_fuzzer roundtrip_fuzz "$build_dir/roundtrip-corpus" roundtrip- -max_len=1024 -len_control=0 -timeout=60
run_fuzzer add_fuzz "$build_dir/add-corpus" add- -max_len=1024 -len_control=0 -timeout=60
