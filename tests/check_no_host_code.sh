#!/bin/sh
# SPDX-License-Identifier: MIT
# libpixtune.so holds what its exports reach and nothing only a host
# reaches: no metadata copier, no chain with a host, no compact writer, no
# steps on RGB pixels, no memory API; and it needs no libdeflate. Read from
# the library's own symbol table (a build that keeps it).
#   check_no_host_code.sh LIBRARY
set -eu
lib=$1
symbols=$(nm -C "$lib" 2>/dev/null | awk '{ $1 = ""; $2 = ""; print }')
[ -n "$symbols" ] || { echo "$lib has no symbol table to read"; exit 1; }
found=$(printf '%s\n' "$symbols" | grep -E 'collect_metadata|metadata_splice|copy_metadata|oriented_pixels|mark_upright|host_stage_table|write_compact_|run_steps_rgb|run_steps\(|pixtune_mem_' || true)
if [ -n "$found" ]; then
  echo "$lib holds code only a host reaches:"; echo "$found"
  exit 1
fi
if readelf -d "$lib" | grep -q 'NEEDED.*libdeflate'; then
  echo "$lib needs libdeflate, which only the compact writers use"
  exit 1
fi
echo "$lib holds no host-only code"
