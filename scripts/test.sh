#!/bin/sh
# SPDX-License-Identifier: MIT
# The test command. Installs what is missing, then runs seven stages, each
# under a banner, and ends with one summary line per stage (passed, FAILED or
# skipped, and its wall time):
#
#   1 release     the build with warnings as errors, every test but the
#                 packages label
#   2 sanitizers  the same tests, every target built with AddressSanitizer
#                 (LeakSanitizer on) and UndefinedBehaviorSanitizer
#   3 threads     the concurrency tests (the file API's, the memory API's)
#                 under ThreadSanitizer
#   4 fuzzing     a one-minute run of the fuzz target and half a minute of
#                 the memory API's (scripts/fuzz.sh)
#   5 packages    the packages label in the release build (the pip package),
#                 then the Debian packages (scripts/check-debian.sh)
#   6 gallery     the demo page (scripts/demo.sh), then its check
#                 (scripts/check-gallery.sh); again with --photo on another
#                 photograph
#   7 builds      the same bytes from GCC and Clang at -O0, -O2, -O3 and
#                 -march=x86-64-v3, and from an aarch64 cross build under
#                 qemu-aarch64, whose library tests run there too
#                 (scripts/check-builds.sh)
#
# A stage that fails does not stop the others, so that one run shows every
# problem; only a release build that fails skips the rest, since each later
# stage builds the same code (or uses that build). Any sanitizer report fails
# its stage. The exit status is 1 when a stage failed, 0 otherwise.
#
#   scripts/test.sh           every stage
#   scripts/test.sh --quick   the release stage only
set -u
cd "$(dirname "$0")/.." || exit 1

usage() { echo "usage: scripts/test.sh [--quick]"; }

quick=no
for arg in "$@"; do
  case $arg in
    --quick) quick=yes ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

jobs=$(nproc 2>/dev/null || echo 2)
stages="release sanitizers threads fuzzing packages gallery builds"
count=7

banner() { printf '\n==== pixtune tests: %s ====\n' "$1"; }

describe() {
  case $1 in
    release) echo "release (warnings as errors, all but the packages label)" ;;
    sanitizers) echo "sanitizers (ASan+UBSan)" ;;
    threads) echo "threads (TSan, the concurrency tests)" ;;
    fuzzing) echo "fuzzing (60 s, and 30 s of the memory API)" ;;
    packages) echo "packages (pip, Debian)" ;;
    gallery) echo "gallery (demo page and its check)" ;;
    builds) echo "builds (GCC, Clang, levels, aarch64 under qemu: the same bytes)" ;;
  esac
}

# 83 -> "1m23s"
duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# A script another stage relies on: missing or not executable is a failure,
# so that a lost file cannot pass.
run_script() {
  if [ ! -f "$1" ]; then
    echo "pixtune tests: $1 is missing" >&2
    return 1
  fi
  if [ ! -x "$1" ]; then
    echo "pixtune tests: $1 is not executable" >&2
    return 1
  fi
  "$@"
}

# ---- the stages: each returns non-zero when it fails ------------------------

release_built=no

# The test programs with line tables only (-g1): a failure's backtrace keeps
# its files and lines, and their compile takes a third less time.
stage_release() {
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXTUNE_WERROR=ON \
    -DPIXTUNE_TEST_COMPILE_OPTIONS=-g1 || return 1
  cmake --build build/release -j"$jobs" || return 1
  release_built=yes
  ctest --test-dir build/release --output-on-failure -j"$jobs" -LE packages --no-tests=error
}

# Every test but the packages label (stage 5 has it, on the release build),
# every target built with -fsanitize=address,undefined (the stb unit without
# the undefined-behaviour checks). The library, the tool and the extension
# are built as in the release stage (-O2 -g); the test programs at -O1 with
# line tables only, which keeps every check in them and the file and line of
# each report, at under half the compile time.
stage_sanitizers() {
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXTUNE_WERROR=ON \
    -DPIXTUNE_SANITIZE=address,undefined -DPIXTUNE_TEST_COMPILE_OPTIONS="-O1;-g1" || return 1
  cmake --build build/asan -j"$jobs" || return 1
  ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build/asan --output-on-failure -j"$jobs" -LE packages --no-tests=error
}

# The concurrency test alone: the race on the shared error text is the one
# suppressed (tests/tsan.supp).
stage_threads() {
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXTUNE_WERROR=ON \
    -DPIXTUNE_SANITIZE=thread || return 1
  cmake --build build/tsan -j"$jobs" --target pixtune_concurrency_tests pixtune_mem_tests || return 1
  TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir build/tsan --output-on-failure -R '^(Concurrency|MemThreads)\.' --no-tests=error
}

# A bounded run (scripts/fuzz.sh SECONDS runs longer).
stage_fuzzing() {
  run_script scripts/fuzz.sh 60 || return 1
  (FUZZ_TARGET=pixtune_mem_fuzz && export FUZZ_TARGET && run_script scripts/fuzz.sh 30)
}

# Both halves run even when one fails, side by side: each has stretches that
# keep one core busy or none (configuring, lintian, the venv), which the
# other's build fills. The Debian half's output follows the pip half's.
stage_packages() {
  status=0
  # What both halves install, installed first: two apt-get runs at once
  # would contend for its locks.
  scripts/install-deps.sh python3-venv python3-pip python3-setuptools python3-wheel python3-dev pybind11-dev \
    build-essential debhelper dh-python dpkg-dev fakeroot lintian python3-all || return 1
  run_script scripts/check-debian.sh >build/check-debian.log 2>&1 &
  debian=$!
  ctest --test-dir build/release --output-on-failure -L packages --no-tests=error || status=1
  wait $debian || status=1
  cat build/check-debian.log
  return $status
}

# The check reads the page the demo writes: without the page it has nothing to
# look at. Twice: on the demo's own photograph, and with --photo on another
# (of another shape), as a user's own picture would be.
stage_gallery() {
  run_script scripts/demo.sh && run_script scripts/check-gallery.sh --no-demo || return 1
  PIXTUNE_DEMO_DIR=out/demo-photo run_script scripts/demo.sh --photo "$gallery_photo" &&
    PIXTUNE_DEMO_DIR=out/demo-photo run_script scripts/check-gallery.sh --no-demo
}
gallery_photo=/usr/share/backgrounds/mate/nature/GreenMeadow.jpg

# Compares with the release build's outputs, so runs after it.
stage_builds() {
  run_script scripts/check-builds.sh
}

# ---- the run -----------------------------------------------------------------

begin=$(date +%s)
banner "installing what is missing"
# The release stage's tests need groff (the manual page's check), Dask
# (the distributed batch, for /usr/bin/python3), and exiftool and ImageMagick
# (what the tool's outputs carry, and their turns), and pybind11 with
# Python's headers, numpy and PIL (the Python extension, built for
# /usr/bin/python3, and its tests), mypy (the type check of the module's
# made functions), mate-backgrounds and lomiri-wallpapers-20.04 (real
# pictures for the PNG decoder's and writer's tests and the JPEG writer's and
# reader's, in the release and sanitizer stages) and libjpeg-turbo-progs
# (cjpeg: JPEG files of every sampling and restart interval for the JPEG
# reader's tests); the fuzzing stage needs clang; the later stages' scripts
# install their own.
packages="groff-base python3-distributed imagemagick libimage-exiftool-perl pybind11-dev python3-dev python3-numpy
  python3-pil python3-mypy mate-backgrounds lomiri-wallpapers-20.04 libjpeg-turbo-progs"
if [ $quick = no ]; then
  packages="$packages clang libclang-rt-dev"
fi
# shellcheck disable=SC2086
if ! scripts/install-deps.sh $packages; then
  echo "pixtune tests: the packages the build needs could not be installed" >&2
  exit 1
fi

failed=0
number=0
for stage in $stages; do
  number=$((number + 1))
  if [ $quick = yes ] && [ "$stage" != release ]; then
    result="skipped" took="" why="(--quick)"
  elif [ "$stage" != release ] && [ $release_built = no ]; then
    result="skipped" took="" why="(the release build failed)"
  else
    banner "stage $number/$count: $(describe "$stage")"
    start=$(date +%s)
    if "stage_$stage"; then result="passed"; else result="FAILED"; failed=$((failed + 1)); fi
    took=$(duration $(($(date +%s) - start))) why=""
  fi
  eval "result_$number=\$result took_$number=\$took why_$number=\$why"
done

banner "summary"
number=0
for stage in $stages; do
  number=$((number + 1))
  eval "result=\$result_$number took=\$took_$number why=\$why_$number"
  printf '  %d/%d %-11s %-8s %6s%s\n' $number $count "$stage" "$result" "$took" "${why:+ $why}"
done
total=$(duration $(($(date +%s) - begin)))
if [ $failed -gt 0 ]; then
  [ $failed -eq 1 ] && what="1 stage failed" || what="$failed stages failed"
  printf '  %-15s %-8s %6s (%s)\n' overall FAILED "$total" "$what"
  exit 1
fi
if [ $quick = yes ]; then
  printf '  %-15s %-8s %6s (the release stage only)\n' overall passed "$total"
else
  printf '  %-15s %-8s %6s\n' overall passed "$total"
fi
