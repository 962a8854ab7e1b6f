#!/bin/sh
# SPDX-License-Identifier: MIT
# The tests' hooks (forcing an instruction set, failing allocations after a
# count) and guarded statics must not be in what ships: checked on the whole
# symbol table (nm, not only the dynamic one) of each file given after
# --absent. The files after --present (the tests' build of the library) must
# hold every hook, so that a renamed hook cannot leave this check looking for
# names that no longer exist; and each shipped file must still have its
# symbol table, which a stripped file would lack and pass without showing
# anything.
set -eu
hooks='force_kernels unforce_kernels forced_set codec_fail_allocations_after allocations_before_failure'
guards='guard variable for|__cxa_guard_acquire'
mode=
status=0
for arg in "$@"; do
  case $arg in
    --absent|--present) mode=$arg; continue ;;
  esac
  symbols=$(nm -C "$arg" 2>/dev/null) || { echo "nm cannot read $arg"; exit 1; }
  if [ "$mode" = --absent ]; then
    if ! printf '%s\n' "$symbols" | grep -q 'kernels_in_use'; then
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
  else
    for hook in $hooks; do
      printf '%s\n' "$symbols" | grep -qw "$hook" || { echo "$arg: lacks the test hook $hook"; status=1; }
    done
  fi
done
[ "$status" -ne 0 ] || echo "no test hook and no guarded static in what ships"
exit "$status"
