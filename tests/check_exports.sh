#!/bin/sh
# SPDX-License-Identifier: MIT
# Compares a shared library's dynamic symbols with the functions that its
# public header declares (each after the header's API macro): any other
# exported name, one without the API's prefix, or a declared function the
# library lacks, fails.
#   check_exports.sh LIBRARY HEADER [API_MACRO PREFIX]
set -eu
lib=$1
header=$2
macro=${3:-PIXTUNE_API}
prefix=${4:-pixtune_}
declared=$(sed -n "s/^$macro [^(]*[ *]\\(pixtune_[a-z_]*\\)(.*/\\1/p" "$header" | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
if [ -z "$declared" ]; then
  echo "$header declares no function after $macro"
  exit 1
fi
foreign=$(printf '%s\n' "$exported" | grep -v "^$prefix" || true)
if [ -n "$foreign" ]; then
  echo "exported by $lib without the prefix $prefix:"; echo "$foreign"
  exit 1
fi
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
