#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the Python package as pip builds it: offline, with Debian's pip,
# setuptools and wheel, from this source tree into a fresh virtual
# environment. The wheel must be tagged for the interpreter and platform and
# carry the extension, the library and the tool as stripped regular files;
# the installed package, imported from outside the source tree with neither
# PIXTUNE_LIBRARY nor LD_LIBRARY_PATH, must adjust an image to the expected
# bytes through its own extension (loading no shared library of pixtune's),
# its Library() must load the library it carries (and no other), and its
# `pixtune` command must give the same bytes, as must the distributed batch
# under --max-memory (through that tool) where Dask is there; the build must leave
# nothing in the source tree; and without libdeflate the build must stop,
# saying what to install.
# Prints one line, "check-pip: OK ..." or "check-pip: FAILED: ...", last.
set -eu
cd "$(dirname "$0")/.."
source_dir=$(pwd -P)
python=/usr/bin/python3

fail() {
  echo "check-pip: FAILED: $*" >&2
  exit 1
}

scripts/install-deps.sh python3-venv python3-pip python3-setuptools python3-wheel python3-dev pybind11-dev >&2 ||
  fail "cannot install python3-venv, python3-pip, python3-setuptools, python3-wheel, python3-dev, pybind11-dev"
[ -x "$python" ] || fail "$python is missing"

version=$(sed -n 's/^project(pixtune VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

# Whatever the caller's environment says, pip sees no index, no extra wheel
# directory and no configuration, and nothing points Python at the source
# tree or at another library.
for variable in $(env | sed -n 's/^\(PIP_[A-Za-z0-9_]*\)=.*/\1/p'); do
  unset "$variable"
done
export PIP_CONFIG_FILE=/dev/null PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
unset PIXTUNE_LIBRARY LD_LIBRARY_PATH PYTHONPATH PYTHONHOME PYTHONSTARTUP PYTHONUSERBASE

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pixtune-pip.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
case "$(cd "$tmp" && pwd -P)/" in
  "$source_dir"/*) fail "the temporary directory $tmp is inside the source tree" ;;
esac

# What a setuptools build leaves in a source tree by default: egg-info or
# dist-info directories, its build/ subdirectories, dist/, and the library
# beside the module. Compared before and after, so that files other builds
# keep under build/ do not count.
leftovers() {
  find . -maxdepth 3 \( -path ./.git -o -path ./build \) -prune -o \
    \( -name '*.egg-info' -o -name '*.dist-info' \) -print
  for path in dist python/pixtune/libpixtune.so* build/lib build/lib.* build/bdist.* build/temp.*; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "./$path"; fi
  done
}
leftovers | sort >"$tmp/before"

log="$tmp/pip.log"
pip_failed() {
  cat "$log" >&2
  fail "$1 (pip's output above)"
}

"$python" -m venv --system-site-packages "$tmp/venv" >"$log" 2>&1 || pip_failed "cannot make a venv"
venv_python="$tmp/venv/bin/python"
"$venv_python" -m pip wheel --no-index --no-build-isolation --no-deps --wheel-dir "$tmp/wheels" . \
  >>"$log" 2>&1 || pip_failed "pip wheel failed"

leftovers | sort >"$tmp/after"
if ! cmp -s "$tmp/before" "$tmp/after"; then
  fail "the build wrote into the source tree: $(comm -13 "$tmp/before" "$tmp/after" | tr '\n' ' ')"
fi

# Without libdeflate the build stops at CMake's configure step, and pip's
# output says what to install: the same build through a cmake that ignores
# the directories holding libdeflate's header and library.
multiarch=$(gcc -print-multiarch)
cat >"$tmp/cmake-without-libdeflate" <<EOF
#!/bin/sh
case "\$1" in
  -S) exec cmake "\$@" "-DCMAKE_IGNORE_PATH=/usr/include;/usr/lib/$multiarch" ;;
esac
exec cmake "\$@"
EOF
chmod +x "$tmp/cmake-without-libdeflate"
if CMAKE="$tmp/cmake-without-libdeflate" "$venv_python" -m pip wheel --no-index --no-build-isolation --no-deps \
     --wheel-dir "$tmp/no-wheels" . >"$tmp/no-libdeflate.log" 2>&1; then
  fail "pip built a wheel without libdeflate"
fi
for said in "pixtune needs libdeflate, its header and library (Debian: libdeflate-dev" \
            "pixtune: CMake could not configure the library; its error above says what is missing"; do
  grep -qF "$said" "$tmp/no-libdeflate.log" || { cat "$tmp/no-libdeflate.log" >&2; fail "without libdeflate pip's output lacks: $said"; }
done

set -- "$tmp"/wheels/pixtune-*.whl
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  fail "pip wheel made no single pixtune wheel: $(ls "$tmp/wheels")"
fi
wheel=$1

# The wheel: named for this version and the platform, holding the package
# and its metadata only, the library a regular ELF file, and no dependency
# but the optional ones.
"$python" -I - "$wheel" "$version" <<'EOF' || fail "the wheel $(basename "$wheel") is wrong"
import os, stat, sys, sysconfig, zipfile
path, version = sys.argv[1], sys.argv[2]
name = os.path.basename(path)
machine = os.uname().machine
tag = "cp%d%d" % sys.version_info[:2]
expected = "pixtune-%s-%s-%s-linux_%s.whl" % (version, tag, tag, machine)
if name != expected:
    sys.exit("the wheel is %s, not %s" % (name, expected))
with zipfile.ZipFile(path) as archive:
    members = {info.filename: info for info in archive.infolist()}
    info_dir = "pixtune-%s.dist-info/" % version
    strays = [m for m in members if not m.startswith(("pixtune/", info_dir))]
    if strays:
        sys.exit("files outside the package: %s" % strays)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    binaries = ("pixtune/libpixtune.so.0", "pixtune/libpixtune-mem.so.0", "pixtune/_native" + suffix,
                "pixtune/bin/pixtune")
    for member in ("pixtune/__init__.py", "pixtune/py.typed") + binaries:
        if member not in members:
            sys.exit("%s is missing" % member)
    for member in binaries:
        mode = members[member].external_attr >> 16
        if mode and not stat.S_ISREG(mode):
            sys.exit("%s is not a regular file (mode %o)" % (member, mode))
        data = archive.read(members[member])
        if data[:4] != b"\x7fELF":
            sys.exit("%s is not an ELF file" % member)
        if b".debug_info" in data:
            sys.exit("%s is not stripped" % member)
    if not (members["pixtune/bin/pixtune"].external_attr >> 16) & 0o100:
        sys.exit("pixtune/bin/pixtune is not executable")
    entry_points = archive.read(info_dir + "entry_points.txt").decode("utf-8")
    if "pixtune = pixtune._tool:main" not in entry_points:
        sys.exit("no console script pixtune: %r" % entry_points)
    metadata = archive.read(info_dir + "METADATA").decode("utf-8")
    requirements = [line for line in metadata.splitlines() if line.startswith("Requires-Dist:")]
    unconditional = [line for line in requirements if "extra ==" not in line]
    if unconditional:
        sys.exit("runtime dependencies: %s" % unconditional)
EOF

"$venv_python" -m pip install --no-index --no-deps "$wheel" >>"$log" 2>&1 || pip_failed "pip install failed"

# The installed package on its own: from a directory outside the source
# tree, in isolated mode (no PYTHON* variables, no current directory on
# sys.path).
cat >"$tmp/check.py" <<'EOF'
import os, struct, sys
venv, version, work = sys.argv[1], sys.argv[2], sys.argv[3]
from importlib.metadata import version as installed_version
import pixtune

def fail(message):
    sys.exit(message)

package_dir = os.path.dirname(os.path.realpath(pixtune.__file__))
if not package_dir.startswith(os.path.realpath(venv) + os.sep):
    fail("pixtune was imported from %s, not from the venv" % pixtune.__file__)
if pixtune.__version__ != version or installed_version("pixtune") != version:
    fail("version %s (metadata %s), not %s"
         % (pixtune.__version__, installed_version("pixtune"), version))
if not os.path.isfile(os.path.join(package_dir, "py.typed")):
    fail("py.typed is not installed")
for soname in ("libpixtune.so.0", "libpixtune-mem.so.0"):
    library = os.path.join(package_dir, soname)
    if os.path.islink(library) or not os.path.isfile(library):
        fail("%s is not a regular file" % library)

# A 3x2 BMP, 24 bits per pixel, bottom-up, each row padded to 12 bytes.
rows = [[(10, 20, 30), (40, 50, 60), (250, 128, 0)],
        [(0, 0, 0), (255, 255, 255), (1, 2, 3)]]
width, height, stride = 3, 2, 12
data = b"".join(bytes(c for r, g, b in row for c in (b, g, r)).ljust(stride, b"\0")
                for row in reversed(rows))
header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
header += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
source = os.path.join(work, "in.bmp")
result = os.path.join(work, "out.bmp")
with open(source, "wb") as f:
    f.write(header + data)

pixtune.invert(source, result)
if pixtune._native is None or not os.path.realpath(pixtune._native.__file__).startswith(package_dir + os.sep):
    fail("the extension is not the package's own: %s" % pixtune._native)

# The result: a 32-bit BMP (B, G, R, A in each pixel), each channel 255
# minus the input's, alpha opaque.
with open(result, "rb") as f:
    written = f.read()
if written[:2] != b"BM":
    fail("the result is not a BMP")
offset, = struct.unpack_from("<I", written, 10)
w, h, _, bits = struct.unpack_from("<iiHH", written, 18)
if (w, abs(h), bits) != (width, height, 32):
    fail("the result is %dx%d at %d bits, not %dx%d at 32" % (w, abs(h), bits, width, height))
order = range(height - 1, -1, -1) if h > 0 else range(height)
got = []
for k, y in enumerate(order):
    line = written[offset + 4 * width * k: offset + 4 * width * (k + 1)]
    got.append((y, [(line[4 * x + 2], line[4 * x + 1], line[4 * x], line[4 * x + 3])
                    for x in range(width)]))
got = [pixels for _, pixels in sorted(got)]
expected = [[(255 - r, 255 - g, 255 - b, 255) for r, g, b in row] for row in rows]
if got != expected:
    fail("inverted pixels %s, expected %s" % (got, expected))

# A refusal comes back with the library's own message.
try:
    pixtune.brightness(source, result, 101)
    fail("brightness 101 was accepted")
except pixtune.PixtuneError as error:
    if str(error) != "brightness: value 101 out of range -100..+100":
        fail("brightness 101 gave %r" % str(error))

# The extension works through the package's own memory library, found
# beside it; libpixtune.so is mapped only once a Library is made, and then
# the package's own.
def mapped():
    found = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split(None, 5)
            if len(fields) == 6 and os.path.basename(fields[5].strip()).startswith("libpixtune"):
                found.add(os.path.realpath(fields[5].strip()))
    return found

memory_library = os.path.realpath(os.path.join(package_dir, "libpixtune-mem.so.0"))
if mapped() != {memory_library}:
    fail("the module's functions loaded %s, not only %s" % (sorted(mapped()), memory_library))
through_ctypes = os.path.join(work, "out-ctypes.bmp")
pixtune.Library().invert(source, through_ctypes)
if mapped() != {memory_library, os.path.realpath(os.path.join(package_dir, "libpixtune.so.0"))}:
    fail("the libraries loaded are %s, not only the package's two" % sorted(mapped()))
with open(through_ctypes, "rb") as f:
    if f.read() != written:
        fail("the library through ctypes gives other bytes than the extension")
EOF
mkdir "$tmp/work"
(cd "$tmp/work" && "$venv_python" -I "$tmp/check.py" "$tmp/venv" "$version" "$tmp/work") ||
  fail "the installed package does not work (above)"

# The console script runs the tool the wheel carries.
[ "$("$tmp/venv/bin/pixtune" --version)" = "pixtune $version" ] || fail "the pixtune command gives no version"
"$tmp/venv/bin/pixtune" invert "$tmp/work/in.bmp" "$tmp/work/out-tool.bmp" ||
  fail "the pixtune command cannot invert"
cmp -s "$tmp/work/out.bmp" "$tmp/work/out-tool.bmp" || fail "the pixtune command and the module give other bytes"

# The distributed batch under limits runs each file through the tool the
# wheel carries (the venv sees Debian's Dask through the system's packages).
if "$venv_python" -c 'import distributed' >/dev/null 2>&1; then
  (cd "$tmp/work" && env -u PIXTUNE_TOOL -u PIXTUNE_NATIVE -u PIXTUNE_LIBRARY -u PYTHONPATH \
    "$venv_python" -I -m pixtune batch invert --max-memory 256M --timeout 60 --workers 1 -q -o batch in.bmp) \
    >>"$log" 2>&1 || fail "python3 -m pixtune batch --max-memory does not work from the wheel (see $log)"
  cmp -s "$tmp/work/out.bmp" "$tmp/work/batch/in.bmp" || fail "the distributed batch gives other bytes"
fi

echo "check-pip: OK: $(basename "$wheel") built offline by pip, installed in a venv, runs its own extension, library and tool"
