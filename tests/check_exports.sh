#!/bin/sh
# SPDX-License-Identifier: MIT
# Compares the shared library's dynamic symbols with the functions that the
# public header declares; any other exported name, or a declared function the
# library lacks, fails.
set -eu
lib=$1
header=$2
declared=$(sed -n 's/^PIXTUNE_API [^(]*[ *]\(pixtune_[a-z_]*\)(.*/\1/p' "$header" | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
if [ "$declared" != "$exported" ]; then
  echo "declared by the header:"; echo "$declared"
  echo "exported by $lib:"; echo "$exported"
  echo "difference (< header only, > library only):"
  printf '%s\n' "$declared" > /tmp/pixtune_declared.$$
  printf '%s\n' "$exported" | diff /tmp/pixtune_declared.$$ - || true
  rm -f /tmp/pixtune_declared.$$
  exit 1
fi
echo "$(printf '%s\n' "$exported" | wc -l) exports, all declared in the header"
