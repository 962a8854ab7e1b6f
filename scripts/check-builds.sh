#!/bin/sh
# SPDX-License-Identifier: MIT
# The same bytes from every build. Runs one list of the tool's command lines
# (tests/builds/cases: every adjustment with several parameter sets, and
# chains) on one set of input images (tests/builds/make_inputs.cpp: JPEG,
# PNG and BMP, RGB and RGBA with varying alpha, odd sizes, single rows and
# columns, a sample of RGB triples, and every RGB triple), writing PNG, JPEG
# and BMP, with each of these builds of the tool:
#
#   reference     the native release build (GCC, RelWithDebInfo: -O2), as
#                 the test command's first stage leaves it in build/release
#   gcc-O0 ...    GCC at -O0 and -O3, Clang at -O0, -O2 and -O3, and both
#   clang-O3 ...  at -O2 -march=x86-64-v3: the library and the tool only
#   aarch64       a cross build for 64-bit ARM (Debian's g++-aarch64-linux-gnu)
#                 whose tool runs under qemu-aarch64; its tests of the
#                 arithmetic run under qemu-aarch64 too, the NEON kernels
#                 against the scalar passes among them, and its library must
#                 hold no fused multiply-add
#
# Every output of every build must be byte for byte the reference's, and the
# reference's must be the bytes recorded in tests/builds/expected: those of
# the code as it stood when they were recorded, so that a change of the
# arithmetic that every build shares fails as well. The recorded bytes hold
# for the stb headers and the libdeflate they name; with others the
# comparison between builds still runs and the recorded bytes are left
# aside, with a note.
#
#   scripts/check-builds.sh            everything
#   scripts/check-builds.sh --record   writes tests/builds/expected from the reference
#
# Works in build/builds/; prints one line per build and exits 1 when any
# output differs or a build fails.
set -u
cd "$(dirname "$0")/.." || exit 1
repo=$PWD

record=no
case ${1:-} in
  --record) record=yes ;;
  "") ;;
  *) echo "usage: scripts/check-builds.sh [--record]" >&2; exit 2 ;;
esac

scripts/install-deps.sh clang g++-aarch64-linux-gnu qemu-user libdeflate-dev:arm64 || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
work=$repo/build/builds
reference=$repo/build/release
cases=$repo/tests/builds/cases
expected=$repo/tests/builds/expected
sysroot=/usr/aarch64-linux-gnu
mkdir -p "$work"
failed=0

say() { printf 'check-builds: %s\n' "$*"; }
fail() {
  printf 'check-builds: FAILED: %s\n' "$*" >&2
  failed=$((failed + 1))
}

# ---- the inputs, written once by a native build of make_inputs ----
inputs=$work/inputs
stb_dir=/usr/include/stb
# The compact PNGs' bytes are libdeflate's too: its version counts as the
# headers' do.
deflate_version=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[[:space:]]*"\(.*\)"/\1/p' /usr/include/libdeflate.h)
stb_versions="stb_image $(head -n 1 $stb_dir/stb_image.h | grep -o 'v[0-9.]*'), stb_image_write $(head -n 1 $stb_dir/stb_image_write.h | grep -o 'v[0-9.]*'), libdeflate $deflate_version"
rm -rf "$inputs"
mkdir -p "$inputs/small" "$inputs/every"
c++ -std=c++17 -O2 -Wall -Wextra -Werror -isystem $stb_dir tests/builds/make_inputs.cpp -o "$work/make_inputs" &&
  "$work/make_inputs" "$inputs" every || { fail "make_inputs"; exit 1; }

# Lines of one section ("small" or "every") of the case list.
section() {
  awk -v want="$1" '/^== / { in_section = ($2 == want); next }
                    in_section && NF && !/^#/ { print }' "$cases"
}

# A case's directory name: its words, joined and made safe.
case_dir() { printf '%s' "$1" | tr -c 'A-Za-z0-9.-' '_'; }

# After a run of the tool that failed: what it said (in $err).
tool_failed() {
  printf 'check-builds: FAILED: %s\n' "$name: pixtune $1:" >&2
  cat "$err" >&2
}

# The cases run in $lanes processes at once, each taking every $lanes-th line
# of the two sections (the heavy "every" lines first, so that they are
# shared too): a run of the tool on the small images keeps little more than
# one core busy. Outputs do not depend on the order in which cases run.
lanes=$jobs
[ "$lanes" -ge 2 ] || lanes=2

# run_lane LANE TOOL...: that lane's cases; the SHA-256 of the outputs of the
# k-th "every" line go to $work/NAME.every.k, and those outputs are deleted
# at once. Returns non-zero when a run of the tool failed.
run_lane() {
  lane=$1
  shift
  err=$work/$name.stderr.$lane
  lane_status=0
  k=0
  while IFS=' ' read -r what line; do
    k=$((k + 1))
    [ $((k % lanes)) -eq "$lane" ] || continue
    dir=$(case_dir "$line")
    if [ "$what" = every ]; then
      # shellcheck disable=SC2086
      "$@" $line --out-dir "$out/every/$dir/bmp" --format bmp -j "$jobs" -q -- "$inputs"/every/* </dev/null 2>"$err" ||
        { tool_failed "$line (every triple)"; lane_status=1; }
      (cd "$out" && sha256sum "every/$dir/bmp/"*) >"$work/$name.every.$(printf '%04d' $k)" &&
        rm -rf "${out:?}/every/$dir"
      continue
    fi
    for format in png jpg bmp; do
      # shellcheck disable=SC2086
      "$@" $line --out-dir "$out/small/$dir/$format" --format $format -j "$jobs" -q -- "$inputs"/small/* \
        </dev/null 2>"$err" || { tool_failed "$line (--format $format)"; lane_status=1; }
    done
  done <<EOF
$(section every | sed 's/^/every /'; section small | sed 's/^/small /')
EOF
  rm -f "$err"
  return $lane_status
}

# run_cases NAME TOOL...: runs every case with the tool and leaves in
# $work/NAME.files the SHA-256 of every output, by its path under the
# outputs: the small images' sorted, then the every-triple ones in the order
# of their lines. Outputs are deleted once hashed (the big ones at once).
run_cases() {
  name=$1
  shift
  out=$work/out-$name
  rm -rf "$out" "$work/$name.files" "$work/$name".every.*
  mkdir -p "$out"
  status=0
  pids=""
  lane=0
  while [ $lane -lt "$lanes" ]; do
    run_lane $lane "$@" &
    pids="$pids $!"
    lane=$((lane + 1))
  done
  for pid in $pids; do
    wait "$pid" || status=1
  done
  if [ $status -ne 0 ]; then
    failed=$((failed + 1))
    return 1
  fi
  (cd "$out" && find small -type f -print | LC_ALL=C sort | xargs sha256sum) >"$work/$name.files" &&
    cat "$work/$name".every.* >>"$work/$name.files" && rm -rf "$out" "$work/$name".every.*
}

# The recorded form: one digest per case and format, that of its files'
# digests (the lines of NAME.files under it).
per_case() {
  awk '{ split($2, part, "/"); print part[1] "/" part[2] "/" part[3] }' "$1" | uniq |
    while IFS= read -r key; do
      printf '%s  %s\n' "$(grep -F " $key/" "$1" | sha256sum | cut -c1-64)" "$key"
    done
}

# compare NAME: its outputs against the reference's; prints the first few
# files that differ.
compare() {
  if cmp -s "$work/reference.files" "$work/$1.files"; then
    say "$1: all $(wc -l <"$work/$1.files") outputs are the reference's bytes"
    return 0
  fi
  fail "$1: outputs differ from the reference's:"
  diff "$work/reference.files" "$work/$1.files" | grep '^[<>]' | head -n 12 >&2
  return 1
}

# ---- the builds, in the background ----
# Each build runs at a lower priority beside the cases of the build before
# it, so that it takes the cores the cases leave idle: each of the compiler
# matrix while the previous one's cases run, and the aarch64 cross build,
# needed last, from the start at the lowest priority. A build's status is
# its background job's.
later="nice -n 10" last="nice -n 19"

# The compiler and optimisation matrix: the library and the tool only.
# matrix_build NAME CC CXX FLAGS
matrix_build() {
  dir=$work/$1
  $later cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_COMPILER="$2" -DCMAKE_CXX_COMPILER="$3" \
    -DCMAKE_C_FLAGS="$4" -DCMAKE_CXX_FLAGS="$4" -DPIXTUNE_BUILD_TESTS=OFF -DPIXTUNE_BUILD_PYTHON=OFF \
    -DPIXTUNE_BUILD_DOCS=OFF >"$work/$1.log" 2>&1 &&
    $later cmake --build "$dir" -j"$jobs" --target pixtune_cli >>"$work/$1.log" 2>&1
}

# The whole cross build (the tools that run during the build come from a
# native sub-build) but for the tool's own tests, which start the tool as a
# program: without binfmt_misc an emulated process cannot start another.
# GCC at -O2 like the reference, without its debugging information, which
# nothing here reads.
aarch64_build() {
  $last cmake -S . -B "$work/aarch64" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DPIXTUNE_WERROR=ON >"$work/aarch64.log" 2>&1 &&
    $last cmake --build "$work/aarch64" -j"$jobs" --target pixtune_cli pixtune_tests pixtune_internal_tests \
      pixtune_mem pixtune_docs >>"$work/aarch64.log" 2>&1
}

# build_failed NAME: what its log says.
build_failed() {
  fail "$1: the build failed (build/builds/$1.log):"
  grep -E 'error|Error' "$work/$1.log" | head -n 5 >&2
}

# GCC at -O2 is the reference itself (RelWithDebInfo: -O2 -g -DNDEBUG).
matrix_list="gcc -O0
gcc -O3
gcc -O2 -march=x86-64-v3
clang -O0
clang -O2
clang -O3
clang -O2 -march=x86-64-v3"
# The name of a matrix line: "gcc -O2 -march=x86-64-v3" -> gcc-O2-x86-64-v3.
matrix_name() { printf '%s' "$1" | sed 's/ //; s/ //g; s/-march=/-/'; }
# start_matrix_build LINE: starts its build; its job's id in $build_pid.
start_matrix_build() {
  compiler=${1%% *}
  if [ "$compiler" = gcc ]; then cc=gcc cxx=g++; else cc=clang cxx=clang++; fi
  matrix_build "$(matrix_name "$1")" $cc $cxx "${1#* }" &
  build_pid=$!
}

if [ $record = no ]; then
  begin_aarch64=$(date +%s)
  aarch64_build &
  aarch64_pid=$!
  start_matrix_build "$(printf '%s\n' "$matrix_list" | head -n 1)"
fi

# ---- the reference ----
# Before an early end, the builds in the background finish.
end_early() {
  wait
  exit 1
}
begin=$(date +%s)
if [ ! -f "$reference/CMakeCache.txt" ]; then
  cmake -S . -B "$reference" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXTUNE_WERROR=ON >/dev/null || end_early
fi
cmake --build "$reference" -j"$jobs" --target pixtune_cli >/dev/null || { fail "the reference build"; end_early; }
run_cases reference "$reference/pixtune" || end_early
per_case "$work/reference.files" >"$work/reference.cases"
if [ $record = yes ]; then
  {
    echo "# SPDX-License-Identifier: MIT"
    echo "# The bytes scripts/check-builds.sh expects: the SHA-256 of each case's and"
    echo "# format's outputs (sha256sum of their own digests, sorted by name)."
    echo "# Written by scripts/check-builds.sh --record with $stb_versions."
    cat "$work/reference.cases"
  } >"$expected"
  say "recorded $(wc -l <"$work/reference.cases") digests in tests/builds/expected"
  exit 0
fi
if ! grep -q "with $stb_versions\.\$" "$expected"; then
  say "note: tests/builds/expected was recorded with other stb headers or libdeflate than $stb_versions:" \
      "the builds are compared with each other only"
elif grep -v '^#' "$expected" | cmp -s - "$work/reference.cases"; then
  say "reference: $(wc -l <"$work/reference.files") outputs, every case the bytes recorded in tests/builds/expected"
else
  fail "reference: outputs differ from the bytes recorded in tests/builds/expected:"
  grep -v '^#' "$expected" | diff - "$work/reference.cases" | grep '^[<>]' | head -n 12 >&2
fi
say "reference took $(($(date +%s) - begin)) s"

# ---- the compiler and optimisation matrix: each build's cases ----
is_x86_64_v3() {
  grep -qw avx2 /proc/cpuinfo && grep -qw fma /proc/cpuinfo && grep -qw bmi2 /proc/cpuinfo &&
    grep -qw movbe /proc/cpuinfo
}
count=$(printf '%s\n' "$matrix_list" | wc -l)
k=1
while [ $k -le "$count" ]; do
  build=$(printf '%s\n' "$matrix_list" | sed -n "${k}p")
  name=$(matrix_name "$build")
  k=$((k + 1))
  begin=$(date +%s)
  wait "$build_pid"
  built=$?
  ready=$(date +%s)
  if [ $k -le "$count" ]; then start_matrix_build "$(printf '%s\n' "$matrix_list" | sed -n "${k}p")"; fi
  if [ $built -ne 0 ]; then
    build_failed "$name"
    continue
  fi
  case $build in
    *x86-64-v3*)
      if ! is_x86_64_v3; then
        say "$name: built; not run, this processor is not x86-64-v3"
        continue
      fi ;;
  esac
  run_cases "$name" "$work/$name/pixtune" && compare "$name"
  say "$name took $(($(date +%s) - begin)) s (waited $((ready - begin)) s for its build)"
done

# ---- aarch64 under qemu-aarch64 ----
dir=$work/aarch64
# The cross root's libraries first, as in cmake/aarch64-linux-gnu.cmake.
qemu="qemu-aarch64 -L $sysroot -E LD_LIBRARY_PATH=$sysroot/lib"
if ! wait "$aarch64_pid"; then
  build_failed aarch64
else
  say "aarch64: built in $(($(date +%s) - begin_aarch64)) s (beside the matrix)"
  begin=$(date +%s)
  # The library's tests, each in its own process under qemu-aarch64 (CTest
  # runs them through the toolchain file's emulator). Left out: the tool's
  # tests (not built); the limits on address space, which qemu-user does not
  # pass on to the emulated program; the tests that need the native Python
  # or the package's consumer build. The kernel sets compared are the
  # portable one and NEON, which the passes take there.
  if ctest --test-dir "$dir" -j"$jobs" --no-tests=error \
       -E '^(OutOfMemory\.|python_|package_consumer$|docs_|licence_lines$|pixtune_.*_NOT_BUILT$)' \
       >"$work/aarch64-tests.log" 2>&1; then
    say "aarch64: $(grep -o '[0-9]* tests failed out of [0-9]*' "$work/aarch64-tests.log" | sed 's/.* out of //') tests pass under qemu-aarch64"
  else
    fail "aarch64: tests failed under qemu-aarch64 (build/builds/aarch64-tests.log):"
    sed -n '/The following tests FAILED/,/^Errors/p' "$work/aarch64-tests.log" | head -n 20 >&2
  fi
  # The library is built with -ffp-contract=off: no multiply and add of it
  # may have become one fused instruction, which would change the bytes.
  for library in libpixtune.so libpixtune-mem.so; do
    fused=$(aarch64-linux-gnu-objdump -d "$dir/$library" | grep -cE '[[:space:]](fmla|fmls|fmadd|fmsub|fnmadd|fnmsub)[[:space:]]')
    [ "$fused" = 0 ] || fail "aarch64: $library holds $fused fused multiply-add instructions"
  done
  # e_machine 183: the tool really is an aarch64 program.
  [ "$(od -An -tu2 -j18 -N2 "$dir/pixtune" | tr -d ' ')" = 183 ] ||
    fail "aarch64: build/builds/aarch64/pixtune is not an aarch64 program"
  say "aarch64: tested in $(($(date +%s) - begin)) s"
  # shellcheck disable=SC2086
  run_cases aarch64 $qemu "$dir/pixtune" && compare aarch64
  say "aarch64: tested and ran its cases in $(($(date +%s) - begin)) s"
fi

if [ $failed -gt 0 ]; then
  say "$failed failures"
  exit 1
fi
say "every build gives the reference's bytes"
