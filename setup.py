# SPDX-License-Identifier: MIT
"""Builds the Python package together with the library it loads.

The metadata is in pyproject.toml; this file adds the build of the library.
Before the package's files are gathered, CMake configures this source tree
into a directory under setuptools' build_temp and builds the target pixtune
alone (no tests, no tool), and the real shared object (not the soname's
symbolic link) goes into the package as pixtune/libpixtune.so.0, the first
place the module looks for it. The wheel is then tagged for this platform,
for any Python 3: the module reaches the library through ctypes, so the wheel
depends on the machine but not on the interpreter's ABI.

Nothing is written into the source tree: setuptools' build directory and the
egg-info go to a temporary directory that is removed when the build ends
(setup.py build -b DIR keeps a build where you choose).
"""

import atexit
import os
import shutil
import tempfile

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py as _build_py

try:
    from setuptools.command.bdist_wheel import bdist_wheel as _bdist_wheel
except ImportError:
    try:
        from wheel.bdist_wheel import bdist_wheel as _bdist_wheel
    except ImportError:
        _bdist_wheel = None

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))
SONAME = "libpixtune.so.0"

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
        return super().get_outputs(include_bytecode) + [self._library_path()]

    def _library_path(self):
        return os.path.join(self.build_lib, "pixtune", SONAME)

    def _build_library(self):
        cmake = shutil.which(os.environ.get("CMAKE") or "cmake")
        if cmake is None:
            raise SystemExit("pixtune: CMake is needed to build the library (Debian: apt-get install cmake)")
        build_temp = os.path.abspath(self.get_finalized_command("build").build_temp)
        binary_dir = os.path.join(build_temp, "cmake")
        self.spawn([cmake, "-S", SOURCE_DIR, "-B", binary_dir,
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DPIXTUNE_BUILD_TESTS=OFF"])
        command = [cmake, "--build", binary_dir, "--target", "pixtune"]
        # CMake itself honours CMAKE_BUILD_PARALLEL_LEVEL when it is set.
        if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
            command += ["--parallel", str(len(os.sched_getaffinity(0)))]
        self.spawn(command)

        built = os.path.join(binary_dir, SONAME)
        if not os.path.exists(built):
            raise SystemExit("pixtune: the CMake build made no %s in %s" % (SONAME, binary_dir))
        # The soname is a link to libpixtune.so.X.Y.Z; a wheel keeps files only.
        target = self._library_path()
        self.mkpath(os.path.dirname(target))
        if os.path.lexists(target):
            os.remove(target)
        self.copy_file(os.path.realpath(built), target, preserve_times=False)


commands = {"build_py": build_py}

if _bdist_wheel is not None:
    class bdist_wheel(_bdist_wheel):
        """Tags the wheel py3-none-PLATFORM: it holds a compiled library,
        but no extension module bound to one interpreter's ABI."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = bdist_wheel

setup(
    distclass=BinaryDistribution,
    cmdclass=commands,
    options={
        "build": {"build_base": os.path.join(_scratch, "build")},
        "egg_info": {"egg_base": _scratch},
    },
)
