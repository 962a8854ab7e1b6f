#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the built project into a fresh prefix, checks the installed tree,
# and builds the C99 consumer against it twice: through find_package and
# through pkg-config. Both consumers and the installed tool run on a small
# chart and must give the same bytes. The memory API's example in
# docs/c-api.md is built the same two ways against libpixtune-mem, and must
# give the bytes of the tool's chain it names.
#
#   run.sh CMAKE GENERATOR CC BUILD_DIR WORK_DIR VERSION MAKE_CHART [FLAGS]
#
# FLAGS go to every compile and link of the consumer (a sanitized library
# needs its sanitizer's runtime in the program too).
set -eu
cmake=$1 generator=$2 cc=$3 build=$4 work=$5 version=$6 make_chart=$7 flags=${8:-}
here=$(cd "$(dirname "$0")" && pwd)
major=${version%%.*}

fail() { echo "package_consumer: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

pc=$(find "$prefix" -name pixtune.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "no pkgconfig/pixtune.pc installed"
libdir=$(dirname "$(dirname "$pc")")
for f in "$prefix/include/pixtune.h" "$prefix/include/pixtune_mem.h" "$prefix/bin/pixtune" \
         "$libdir/libpixtune.so.$version" "$libdir/libpixtune.so.$major" "$libdir/libpixtune.so" \
         "$libdir/libpixtune-mem.so.$version" "$libdir/libpixtune-mem.so.$major" "$libdir/libpixtune-mem.so" \
         "$libdir/pkgconfig/pixtune-mem.pc" \
         "$libdir/cmake/pixtune/pixtune-config.cmake" "$libdir/cmake/pixtune/pixtune-config-version.cmake" \
         "$libdir/cmake/pixtune/pixtune-targets.cmake"; do
  [ -e "$f" ] || fail "not installed: $f"
done

"$make_chart" "$work/chart.png" 24 16

# The memory API's example: the first C block after its heading.
example=$work/mem_example.c
awk '/^## Images in memory/ { section = 1 } section && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit } inside { print }' "$here/../../docs/c-api.md" >"$example"
[ -s "$example" ] || fail "docs/c-api.md has no C example under 'Images in memory'"

# 1. CMake: find_package(pixtune) and the imported target pixtune::pixtune.
"$cmake" -S "$here" -B "$work/cmake-build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_PREFIX_PATH="$prefix" -DPIXTUNE_EXPECTED_VERSION="$version" -DPIXTUNE_EXPECTED_PREFIX="$prefix" \
  -DPIXTUNE_MEM_EXAMPLE="$example" \
  >"$work/cmake-configure.log" 2>&1 || { cat "$work/cmake-configure.log"; fail "find_package build: configure failed"; }
"$cmake" --build "$work/cmake-build" >"$work/cmake-build.log" 2>&1 ||
  { cat "$work/cmake-build.log"; fail "find_package build: build failed"; }
"$work/cmake-build/consumer" "$work/chart.png" "$work/out-cmake.png"
"$work/cmake-build/mem_example" "$work/chart.png" "$work/mem-cmake.jpg" >"$work/mem-cmake.txt"

# 2. pkg-config, searching only the installed tree.
PKG_CONFIG_LIBDIR=$(dirname "$pc")
PKG_CONFIG_PATH=
export PKG_CONFIG_LIBDIR PKG_CONFIG_PATH
found=$(pkg-config --modversion pixtune)
[ "$found" = "$version" ] || fail "pkg-config gives version '$found', expected '$version'"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -pedantic-errors -Wall -Wextra -Werror $flags $(pkg-config --cflags pixtune) \
  "$here/consumer.c" -o "$work/consumer-pc" $(pkg-config --libs pixtune) \
  -Wl,-rpath,"$(pkg-config --variable=libdir pixtune)"
"$work/consumer-pc" "$work/chart.png" "$work/out-pc.png"
found=$(pkg-config --modversion pixtune-mem)
[ "$found" = "$version" ] || fail "pkg-config gives pixtune-mem version '$found', expected '$version'"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -pedantic-errors -Wall -Wextra -Werror $flags $(pkg-config --cflags pixtune-mem) \
  "$example" -o "$work/mem-example-pc" $(pkg-config --libs pixtune-mem) \
  -Wl,-rpath,"$(pkg-config --variable=libdir pixtune-mem)"
"$work/mem-example-pc" "$work/chart.png" "$work/mem-pc.jpg" >"$work/mem-pc.txt"

# 3. The installed tool carries the library's objects: it loads no libpixtune.so.
if ldd "$prefix/bin/pixtune" | grep -q 'libpixtune\.so'; then fail "the installed tool loads libpixtune.so"; fi
shown=$("$prefix/bin/pixtune" --version)
[ "$shown" = "pixtune $version" ] || fail "pixtune --version says '$shown'"
"$prefix/bin/pixtune" invert "$work/chart.png" "$work/out-tool.png"
"$prefix/bin/pixtune" chain --auto-orient --quality 90 "$work/chart.png" "$work/mem-tool.jpg" \
  levels 16 235 1.1 saturation 20 vignette 30 80

cmp "$work/out-cmake.png" "$work/out-tool.png" || fail "the find_package consumer and the tool disagree"
cmp "$work/out-pc.png" "$work/out-tool.png" || fail "the pkg-config consumer and the tool disagree"
for way in cmake pc; do
  cmp "$work/mem-$way.jpg" "$work/mem-tool.jpg" || fail "the memory API's example ($way) and the tool's chain disagree"
  [ "$(cat "$work/mem-$way.txt")" = "refused: brightness: value 101 out of range -100..+100" ] ||
    fail "the memory API's example ($way) printed '$(cat "$work/mem-$way.txt")'"
done
echo "package_consumer: installed tree, find_package, pkg-config, the memory API's example and the installed tool all work"
