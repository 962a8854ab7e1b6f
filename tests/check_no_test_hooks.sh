#!/bin/sh
# SPDX-License-Identifier: MIT
# The tests' hooks (forcing an instruction set, failing allocations after a
# count, small pages) must not be in what ships, nor a guarded static (a lock, and state)
# in the library: checked on the whole symbol table (nm, not only the
# dynamic one) of each file, given as
#   check_no_test_hooks.sh --library LIB... --tests ARCHIVE...
# A library is checked for hooks and guarded statics. The tests' build of the
# library must hold every hook, so that a renamed hook cannot leave this
# check looking for names that no longer exist; and each shipped file must
# still have its symbol table, which a stripped file would lack and pass
# without showing anything.
set -eu
hooks='force_kernels unforce_kernels forced_set codec_fail_allocations_after allocations_before_failure huge_pages_force_small'
guards='guard variable for|__cxa_guard_acquire'
mode=
status=0
for arg in "$@"; do
  case $arg in
    --library|--tests) mode=$arg; continue ;;
  esac
  [ -n "$mode" ] || { echo "usage: $0 --library LIB... --tests ARCHIVE..."; exit 2; }
  symbols=$(nm -C "$arg" 2>/dev/null) || { echo "nm cannot read $arg"; exit 1; }
  if [ "$mode" = --tests ]; then
    for hook in $hooks; do
      printf '%s\n' "$symbols" | grep -qw "$hook" || { echo "$arg: lacks the test hook $hook"; status=1; }
    done
    continue
  fi
  if ! printf '%s\n' "$symbols" | grep -q 'run_pipeline'; then
    echo "$arg: no internal symbols to look through (stripped?)"; status=1; continue
  fi
  for hook in $hooks; do
    if printf '%s\n' "$symbols" | grep -qw "$hook"; then
      echo "$arg: holds the test hook $hook:"
      printf '%s\n' "$symbols" | grep -w "$hook"
      status=1
    fi
  done
  if printf '%s\n' "$symbols" | grep -Eq "$guards"; then
    echo "$arg: holds a guarded static:"
    printf '%s\n' "$symbols" | grep -E "$guards"
    status=1
  fi
done
[ "$status" -ne 0 ] || echo "no test hook in what ships, no guarded static in the library"
exit "$status"
