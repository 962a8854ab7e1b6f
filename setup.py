# SPDX-License-Identifier: MIT
"""Builds the Python package together with the library it loads.

The metadata is in pyproject.toml; this file adds the build of the library.
Before the package's files are gathered, CMake configures this source tree
into a directory under setuptools' build_temp and builds the targets pixtune,
pixtune_mem, pixtune_native and pixtune_cli (no tests): the tool goes into
pixtune/bin, where the console script `pixtune` runs it (and the package
asks it for its batch plans); the extension module _native (over the memory
library, which it finds beside itself), built for the interpreter that runs
this build (pybind11 and that interpreter's headers: Debian's
pybind11-dev and python3-dev), and the real shared objects (not the
sonames' symbolic links), which go into the package as
pixtune/libpixtune.so.0 for Library() and load() and
pixtune/libpixtune-mem.so.0 for _native. All are stripped of their
debugging symbols. The wheel is then tagged for this interpreter's ABI and
platform, as any wheel with an extension module is; another interpreter
builds its own (pip install . with it). The library's build needs the stb
headers and libdeflate (Debian's libstb-dev and libdeflate-dev), and the
three binaries load the system's libdeflate.so.0; CMake's configure step
says which is missing.

Nothing is written into the source tree: setuptools' build directory and the
egg-info go to a temporary directory that is removed when the build ends
(setup.py build -b DIR keeps a build where you choose).
"""

import atexit
import os
import shutil
import sys
import sysconfig
import tempfile

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py as _build_py
from setuptools.errors import ExecError

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))
SONAME = "libpixtune.so.0"
MEM_SONAME = "libpixtune-mem.so.0"

# setuptools would otherwise put its build/ beside this file and the
# egg-info in python/, the package's root, where git sees it.
_scratch = tempfile.mkdtemp(prefix="pixtune-setup-")
atexit.register(shutil.rmtree, _scratch, True)


class BinaryDistribution(Distribution):
    """A distribution that ships a compiled library, so that the wheel is
    not taken for pure Python and installs into platlib."""

    def has_ext_modules(self):
        return True


class build_py(_build_py):
    """Copies the package's Python files, then builds the library with CMake
    and adds it to the package."""

    def run(self):
        super().run()
        if not self.dry_run:
            self._build_library()

    def get_outputs(self, include_bytecode=1):
        return super().get_outputs(include_bytecode) + [self._library_path(), self._library_path(MEM_SONAME),
                                                        self._native_path(), self._tool_path()]

    def _tool_path(self):
        return os.path.join(self.build_lib, "pixtune", "bin", "pixtune")

    def _library_path(self, soname=SONAME):
        return os.path.join(self.build_lib, "pixtune", soname)

    def _native_path(self):
        return os.path.join(self.build_lib, "pixtune", "_native" + sysconfig.get_config_var("EXT_SUFFIX"))

    def _copy_stripped(self, built, target):
        self.mkpath(os.path.dirname(target))
        if os.path.lexists(target):
            os.remove(target)
        self.copy_file(built, target, preserve_times=False)
        strip = shutil.which("strip")
        if strip:
            self.spawn([strip, "--strip-unneeded", target])

    def _build_library(self):
        cmake = shutil.which(os.environ.get("CMAKE") or "cmake")
        if cmake is None:
            raise SystemExit("pixtune: CMake is needed to build the library (Debian: apt-get install cmake)")
        build_temp = os.path.abspath(self.get_finalized_command("build").build_temp)
        binary_dir = os.path.join(build_temp, "cmake")
        try:
            self.spawn([cmake, "-S", SOURCE_DIR, "-B", binary_dir,
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DPIXTUNE_BUILD_TESTS=OFF",
                        "-DPIXTUNE_PYTHON=" + sys.executable])
        except ExecError as error:
            raise SystemExit("pixtune: CMake could not configure the library; its error above says what "
                             "is missing (%s)" % error)
        command = [cmake, "--build", binary_dir, "--target", "pixtune", "pixtune_mem", "pixtune_native",
                   "pixtune_cli"]
        # CMake itself honours CMAKE_BUILD_PARALLEL_LEVEL when it is set.
        if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
            command += ["--parallel", str(len(os.sched_getaffinity(0)))]
        self.spawn(command)

        for soname in (SONAME, MEM_SONAME):
            built = os.path.join(binary_dir, soname)
            if not os.path.exists(built):
                raise SystemExit("pixtune: the CMake build made no %s in %s" % (soname, binary_dir))
            # The soname is a link to the library's full name; a wheel keeps files only.
            self._copy_stripped(os.path.realpath(built), self._library_path(soname))
        native = os.path.join(binary_dir, "python", "pixtune", os.path.basename(self._native_path()))
        if not os.path.exists(native):
            raise SystemExit("pixtune: the CMake build made no %s (pybind11 and the headers of %s are needed: "
                             "Debian's pybind11-dev and python3-dev)" % (native, sys.executable))
        self._copy_stripped(native, self._native_path())
        self._copy_stripped(os.path.join(binary_dir, "pixtune"), self._tool_path())
        os.chmod(self._tool_path(), 0o755)


commands = {"build_py": build_py}

setup(
    distclass=BinaryDistribution,
    cmdclass=commands,
    options={
        "build": {"build_base": os.path.join(_scratch, "build")},
        "egg_info": {"egg_base": _scratch},
    },
)
