#!/bin/sh
# SPDX-License-Identifier: MIT
# Holds a Debian symbols file to the functions its library's header declares
# after the API macro: the same names, none more, none fewer.
#   check_symbols_file.sh SYMBOLS HEADER API_MACRO
set -eu
symbols=$1
header=$2
macro=$3
declared=$(sed -n "s/^$macro [^(]*[ *]\\(pixtune_[a-z_]*\\)(.*/\\1/p" "$header" | sort -u)
listed=$(sed -n 's/^ \(pixtune_[a-z_]*\)@Base .*/\1/p' "$symbols" | sort -u)
if [ -z "$declared" ] || [ "$declared" != "$listed" ]; then
  echo "$header and $symbols differ (< header only, > symbols file only):"
  printf '%s\n' "$declared" > /tmp/pixtune_symbols.$$
  printf '%s\n' "$listed" | diff /tmp/pixtune_symbols.$$ - || true
  rm -f /tmp/pixtune_symbols.$$
  exit 1
fi
echo "$(printf '%s\n' "$listed" | wc -l) functions, the header's and the symbols file's"
