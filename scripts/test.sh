#!/bin/sh
# The test command: installs what is missing, builds, runs every test; then
# the whole suite again under AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer, the concurrency test under ThreadSanitizer, and
# a one-minute fuzzing run. Any sanitizer report fails the run.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang libclang-rt-dev
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXTUNE_WERROR=ON
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"

# Every test, every target built with -fsanitize=address,undefined (the stb
# unit without the undefined-behaviour checks).
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXTUNE_WERROR=ON -DPIXTUNE_SANITIZE=address,undefined
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan --output-on-failure -j"$jobs"

# The concurrency test alone under ThreadSanitizer: the race on the shared
# error text is the one suppressed (tests/tsan.supp).
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXTUNE_WERROR=ON -DPIXTUNE_SANITIZE=thread
cmake --build build/tsan -j"$jobs" --target pixtune_concurrency_tests
TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build/tsan --output-on-failure -R '^Concurrency\.'

# A bounded fuzzing run (scripts/fuzz.sh SECONDS runs longer).
scripts/fuzz.sh 60
