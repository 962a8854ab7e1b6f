#!/bin/sh
# SPDX-License-Identifier: MIT
# Fuzzes the library for SECONDS (default 60): builds the libFuzzer target
# with clang and the address and undefined-behaviour checks in build/fuzz,
# writes the seed corpus there, and runs the target on it. What the fuzzer
# adds to the corpus stays in build/fuzz/corpus (corpus-TARGET for another
# target) for the next run; a crashing input is saved in build/fuzz/artifacts
# and ends the run with its status. FUZZ_TARGET chooses the target:
# pixtune_fuzz (the default: the file API, the codecs, the metadata copier)
# or pixtune_mem_fuzz (the memory API from bytes to bytes).
#
#   scripts/fuzz.sh 60                   a minute, one process
#   FUZZ_JOBS=4 scripts/fuzz.sh 7200     two hours in four processes
#   FUZZ_TARGET=pixtune_mem_fuzz scripts/fuzz.sh 30
#   scripts/fuzz.sh 0 FILE...            run the target once on each file
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang libclang-rt-dev
seconds=${1:-60}
[ $# -gt 0 ] && shift
jobs=${FUZZ_JOBS:-1}
target=${FUZZ_TARGET:-pixtune_fuzz}
case $target in
  pixtune_fuzz) corpus=corpus ;;
  pixtune_mem_fuzz) corpus=corpus-mem ;;
  *) echo "fuzz.sh: FUZZ_TARGET must be pixtune_fuzz or pixtune_mem_fuzz, not '$target'" >&2; exit 2 ;;
esac
build=build/fuzz

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPIXTUNE_FUZZ=ON -DPIXTUNE_SANITIZE=address,undefined -DPIXTUNE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target "$target" make_seeds
fuzzer=$build/fuzz/$target

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if [ "$seconds" = 0 ]; then
  exec "$fuzzer" "$@"
fi

mkdir -p "$build/seeds" "$build/$corpus" "$build/artifacts"
"$build/fuzz/make_seeds" "$build/seeds"
parallel=""
[ "$jobs" -gt 1 ] && parallel="-fork=$jobs"
# shellcheck disable=SC2086
exec "$fuzzer" $parallel -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -dict=fuzz/pixtune.dict -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
  "$@" "$build/$corpus" "$build/seeds"
