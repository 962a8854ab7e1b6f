#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the six Debian packages from a copy of the source, checks them with
# lintian, and tries what they hold from a scratch root, as a user of each
# would: a C99 program built against libpixtune-dev through pkg-config and
# through find_package, run on libpixtune0, and the memory API's example
# against libpixtune-mem-dev, run on libpixtune-mem0; the tool; the Python
# module. The
# packages and their .buildinfo/.changes end up in build/deb/; nothing else
# in the checkout is touched.
#
#   scripts/check-debian.sh
#
# Prints one final line and exits 0 when everything holds, 1 otherwise.
set -eu
cd "$(dirname "$0")/.."
repo=$PWD
scripts/install-deps.sh build-essential debhelper dh-python dpkg-dev fakeroot lintian python3-all \
  pybind11-dev python3-dev python3-setuptools

fail() {
  echo "check-debian: FAILED: $*" >&2
  exit 1
}

jobs=$(nproc 2>/dev/null || echo 2)
scratch=$(mktemp -d /tmp/pixtune-deb-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM
# Everything run here keeps its temporary files in the scratch directory too
# (lintian leaves some behind).
mkdir "$scratch/tmp"
TMPDIR=$scratch/tmp
export TMPDIR

# ---- 1. a copy of the source: the files git knows or would add, as they are
# now in the working tree (never build/, out/, caches or a package build's
# leftovers), so that the build sees exactly the source and nothing else.
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
src=$scratch/build/pixtune-$upstream
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files --cached --others --exclude-standard
else
  find . \( -path ./.git -o -path ./build -o -path ./out \) -prune -o \( -type f -o -type l \) -print | sed 's|^\./||'
fi | grep -v -e '__pycache__/' -e '\.pyc$' -e '^obj-' -e '^debian/\.debhelper/' -e '^debian/tmp/' \
         -e '^debian/files$' -e '\.substvars$' -e '\.debhelper\.log$' |
  while IFS= read -r file; do
    if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\n' "$file"; fi
  done >"$scratch/files"
tar -cf - --no-recursion -T "$scratch/files" | tar -xf - -C "$src"

# ---- 2. the binary packages
echo "check-debian: building the packages of pixtune $version (dpkg-buildpackage -j$jobs)"
(cd "$src" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$scratch/build.log" 2>&1 ||
  { tail -n 60 "$scratch/build.log"; fail "dpkg-buildpackage failed (the log's end is above)"; }
out=$repo/build/deb
rm -rf "$out"
mkdir -p "$out"
for f in "$scratch"/build/*.deb "$scratch"/build/*.ddeb "$scratch"/build/*.buildinfo "$scratch"/build/*.changes; do
  if [ -e "$f" ]; then cp "$f" "$out/"; fi
done
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
changes=$out/pixtune_${version}_$arch.changes
[ -f "$changes" ] || fail "no $changes"
# The path of a package's .deb in build/deb.
deb() { echo "$out/$1_${version}_$arch.deb"; }
packages="libpixtune0 libpixtune-dev libpixtune-mem0 libpixtune-mem-dev pixtune python3-pixtune"
for pkg in $packages; do
  [ -f "$(deb "$pkg")" ] || fail "no $(deb "$pkg")"
done

# ---- 3. lintian: every tag is shown, an error fails the check
echo "check-debian: lintian $(basename "$changes")"
status=0
lintian --display-info --show-overrides "$changes" >"$scratch/lintian.log" 2>&1 || status=$?
cat "$scratch/lintian.log"
if grep -q '^E: ' "$scratch/lintian.log"; then fail "lintian reports errors (E: above)"; fi
[ "$status" -eq 0 ] || fail "lintian exited with status $status"

# ---- 4. what each package holds and depends on
contents() { dpkg-deb -c "$(deb "$1")" | awk '{ print substr($6, 2) }'; }
holds() {
  pkg=$1
  shift
  for path in "$@"; do
    contents "$pkg" | grep -qxF "$path" || fail "$pkg does not hold $path"
  done
}
lacks() {
  pkg=$1
  shift
  for path in "$@"; do
    if contents "$pkg" | grep -qxF "$path"; then fail "$pkg holds $path, which belongs elsewhere"; fi
  done
}
lib=/usr/lib/$multiarch
module=/usr/lib/python3/dist-packages/pixtune
holds libpixtune0 "$lib/libpixtune.so.$upstream" "$lib/libpixtune.so.0"
lacks libpixtune0 "$lib/libpixtune.so" /usr/include/pixtune.h
holds libpixtune-dev /usr/include/pixtune.h "$lib/libpixtune.so" "$lib/pkgconfig/pixtune.pc" \
  "$lib/cmake/pixtune/pixtune-config.cmake" "$lib/cmake/pixtune/pixtune-config-version.cmake" \
  "$lib/cmake/pixtune/pixtune-targets.cmake"
lacks libpixtune-dev "$lib/libpixtune.so.$upstream" /usr/include/pixtune_mem.h "$lib/cmake/pixtune/pixtune-mem-targets.cmake"
holds libpixtune-mem0 "$lib/libpixtune-mem.so.$upstream" "$lib/libpixtune-mem.so.0"
lacks libpixtune-mem0 "$lib/libpixtune-mem.so" /usr/include/pixtune_mem.h "$lib/libpixtune.so.$upstream"
holds libpixtune-mem-dev /usr/include/pixtune_mem.h "$lib/libpixtune-mem.so" "$lib/pkgconfig/pixtune-mem.pc" \
  "$lib/cmake/pixtune/pixtune-mem-targets.cmake"
lacks libpixtune-mem-dev "$lib/libpixtune-mem.so.$upstream" "$lib/cmake/pixtune/pixtune-config.cmake"
holds pixtune /usr/bin/pixtune /usr/share/man/man1/pixtune.1.gz /usr/share/bash-completion/completions/pixtune
lacks pixtune "$lib/libpixtune.so.$upstream"
# The module's files are the source's, every one of them, with the extension
# built for Debian's default python3; beside them its .dist-info.
suffix=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
expected_module=$( (cd "$src/python/pixtune" && find . -maxdepth 1 -type f \( -name '*.py' -o -name '*.pyi' -o -name py.typed \) |
                    sed "s|^\./|$module/|"; echo "$module/_native$suffix") | sort)
found_module=$(contents python3-pixtune | grep "^$module/." | grep -v '/$' | sort)
[ "$found_module" = "$expected_module" ] ||
  fail "python3-pixtune holds $(echo "$found_module" | tr '\n' ' ')instead of $(echo "$expected_module" | tr '\n' ' ')"
holds python3-pixtune "$module-$upstream.dist-info/METADATA"
lacks python3-pixtune "$module/libpixtune.so.0" "$module/libpixtune-mem.so.0" "$module/bin/pixtune"

# dh_python3 byte-compiles the module on the system it is installed on.
dpkg-deb -I "$(deb python3-pixtune)" postinst 2>/dev/null | grep -q py3compile ||
  fail "python3-pixtune's postinst does not byte-compile the module"

field() { dpkg-deb -f "$(deb "$1")" "$2"; }
field libpixtune0 Multi-Arch | grep -qx same || fail "libpixtune0 is not Multi-Arch: same"
field libpixtune-mem0 Multi-Arch | grep -qx same || fail "libpixtune-mem0 is not Multi-Arch: same"
field libpixtune-mem-dev Depends | grep -qF "libpixtune-mem0 (= $version)" ||
  fail "libpixtune-mem-dev does not depend on libpixtune-mem0 (= $version): $(field libpixtune-mem-dev Depends)"
# The CMake package's config, which includes the memory API's target, is libpixtune-dev's.
field libpixtune-mem-dev Depends | grep -qF "libpixtune-dev (= $version)" ||
  fail "libpixtune-mem-dev does not depend on libpixtune-dev (= $version): $(field libpixtune-mem-dev Depends)"
field libpixtune-dev Depends | grep -qF "libpixtune0 (= $version)" ||
  fail "libpixtune-dev does not depend on libpixtune0 (= $version): $(field libpixtune-dev Depends)"
if field pixtune Depends | grep -q libpixtune0; then
  fail "the tool carries the library's objects, yet depends on libpixtune0: $(field pixtune Depends)"
fi
# The extension carries the library's objects; Library() and load() still
# load the shared library through ctypes, and so does the module for an
# interpreter the extension is not built for.
field python3-pixtune Depends | grep -qF "libpixtune0 (= $version)" ||
  fail "python3-pixtune does not depend on libpixtune0 (= $version): $(field python3-pixtune Depends)"
field python3-pixtune Depends | grep -q 'python3' ||
  fail "python3-pixtune does not depend on python3: $(field python3-pixtune Depends)"
field python3-pixtune Suggests | grep -q python3-distributed || fail "python3-pixtune does not suggest python3-distributed"
# stb is compiled into the library and, with the library's objects, into the
# tool and the extension: each names the libstb-dev it was built with.
stb=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' libstb-dev)
for pkg in libpixtune0 libpixtune-mem0 pixtune python3-pixtune; do
  [ "$(field "$pkg" Built-Using)" = "$stb" ] || fail "$pkg's Built-Using is '$(field "$pkg" Built-Using)', not '$stb'"
done
for pkg in $packages; do
  contents "$pkg" | grep -qE "^/usr/share/doc/$pkg/README\.md(\.gz)?\$" || fail "$pkg has no README in /usr/share/doc/$pkg"
done
# The library's symbols file, for packages built against it.
dpkg-deb -I "$(deb libpixtune0)" symbols >"$scratch/symbols" || fail "libpixtune0 has no symbols file"
# Every function of debian/libpixtune0.symbols, which a test holds to the
# library's table of adjustments, and no other.
[ "$(grep -o '^ pixtune_[a-z_]*' "$scratch/symbols" | sort)" = \
  "$(grep -o '^ pixtune_[a-z_]*' "$repo/debian/libpixtune0.symbols" | sort)" ] ||
  fail "libpixtune0's symbols file does not list the functions of debian/libpixtune0.symbols"
dpkg-deb -I "$(deb libpixtune-mem0)" symbols >"$scratch/mem-symbols" || fail "libpixtune-mem0 has no symbols file"
[ "$(grep -o '^ pixtune_mem_[a-z_]*' "$scratch/mem-symbols" | sort)" = \
  "$(grep -o '^ pixtune_mem_[a-z_]*' "$repo/debian/libpixtune-mem0.symbols" | sort)" ] ||
  fail "libpixtune-mem0's symbols file does not list the functions of debian/libpixtune-mem0.symbols"
# The autopkgtests: each test debian/tests/control names is an executable
# file beside it, and the one below runs it as autopkgtest would.
tests=$(sed -n 's/^Tests: *//p' debian/tests/control)
[ -n "$tests" ] || fail "debian/tests/control names no test"
for test in $tests; do
  [ -x "debian/tests/$test" ] || fail "debian/tests/control names $test, which is not an executable debian/tests/$test"
done

# ---- 5. the packages' files at work, from a scratch root
root=$scratch/root
for pkg in $packages; do
  dpkg -x "$(deb "$pkg")" "$root"
done
PIXTUNE_TEST_ROOT=$root AUTOPKGTEST_TMP=$scratch/work debian/tests/installed ||
  fail "the installed-package test (debian/tests/installed) failed on the unpacked packages"
echo "check-debian: the 6 packages of pixtune $version are in build/deb; lintian finds no error; the library, header, pkg-config file, CMake package, tool, manual page, completion and Python module all work"
