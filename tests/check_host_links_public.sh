#!/bin/sh
# SPDX-License-Identifier: MIT
# A host built on the memory API (the tool) holds none of the library's own
# code: no function or object of the library's namespace, of stb or of the
# codecs is defined in it, and it needs libpixtune-mem. Read from the
# program's own symbol table (a build that keeps it).
#   check_host_links_public.sh PROGRAM
set -eu
program=$1
symbols=$(nm -C --defined-only "$program" 2>/dev/null | awk '{ $1 = ""; $2 = ""; sub(/^  */, ""); print }')
[ -n "$symbols" ] || { echo "$program has no symbol table to read"; exit 1; }
found=$(printf '%s\n' "$symbols" | grep -E '^pixtune::detail::|stbi|stb_|^codec_' || true)
if [ -n "$found" ]; then
  echo "$program holds the library's own code:"; echo "$found"
  exit 1
fi
readelf -d "$program" | grep -q 'NEEDED.*\[libpixtune-mem\.so\.0\]' || { echo "$program does not link libpixtune-mem"; exit 1; }
echo "$program holds none of the library's code and links libpixtune-mem"
