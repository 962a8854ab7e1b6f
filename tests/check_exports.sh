#!/bin/sh
# SPDX-License-Identifier: MIT
# Compares a shared library's dynamic symbols with the functions that its
# public header declares (each after the header's API macro): any other
# exported name, one without the API's prefix, or a declared function the
# library lacks, fails. With --symbols-file, a Debian symbols file's
# functions are held to the header the same way.
#   check_exports.sh LIBRARY HEADER [API_MACRO PREFIX]
#   check_exports.sh --symbols-file SYMBOLS HEADER API_MACRO PREFIX
set -eu
what=library
if [ "$1" = --symbols-file ]; then
  what="symbols file"
  shift
fi
list=$1
header=$2
macro=${3:-PIXTUNE_API}
prefix=${4:-pixtune_}
declared=$(sed -n "s/^$macro [^(]*[ *]\\(pixtune_[a-z_]*\\)(.*/\\1/p" "$header" | sort -u)
if [ "$what" = library ]; then
  exported=$(nm -D --defined-only "$list" | awk '{print $NF}' | sort -u)
else
  exported=$(sed -n 's/^ \([a-z_]*\)@Base .*/\1/p' "$list" | sort -u)
fi
if [ -z "$declared" ]; then
  echo "$header declares no function after $macro"
  exit 1
fi
foreign=$(printf '%s\n' "$exported" | grep -v "^$prefix" || true)
if [ -n "$foreign" ]; then
  echo "listed by the $what $list without the prefix $prefix:"; echo "$foreign"
  exit 1
fi
if [ "$declared" != "$exported" ]; then
  echo "declared by the header:"; echo "$declared"
  echo "listed by the $what $list:"; echo "$exported"
  echo "difference (< header only, > $what only):"
  printf '%s\n' "$declared" > /tmp/pixtune_declared.$$
  printf '%s\n' "$exported" | diff /tmp/pixtune_declared.$$ - || true
  rm -f /tmp/pixtune_declared.$$
  exit 1
fi
echo "$(printf '%s\n' "$exported" | wc -l) functions in the $what, all declared in the header"
