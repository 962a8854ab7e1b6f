# SPDX-License-Identifier: MIT
"""The module's names: what `import pixtune` gives, and what type checkers see.

dir(pixtune) is what completion and help() show: the module's own names,
not the modules it happens to use. __all__ is the list of those names.
"""

import ast
import importlib.util
import inspect
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import pixtune

SOURCE = pathlib.Path(pixtune.__file__)
# Modules the implementation uses, which must not show as the module's own.
USED = {"ctypes", "os", "threading", "collections", "functools", "inspect", "operator", "typing",
        "shutil", "tempfile", "abc", "util"}


def fresh_import(code):
    """What code prints as JSON after a plain `import pixtune` in a new
    interpreter: no test has added names or submodules there."""
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run([sys.executable, "-c", "import json, sys, pixtune\n" + code], env=env,
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return json.loads(done.stdout)


class Namespace(unittest.TestCase):
    def test_dir_shows_the_public_names_and_no_modules(self):
        names, public, modules = fresh_import(
            "print(json.dumps([dir(pixtune), pixtune.__all__,"
            " sorted(m for m in sys.modules if m.split('.')[0] == 'pixtune')]))")
        self.assertEqual(sorted(USED & set(names)), [])
        self.assertEqual(len(public), len(set(public)), "a name is in __all__ twice")
        self.assertEqual(sorted(n for n in names if not n.startswith("_")), sorted(public))
        self.assertEqual(set(public), {"PixtuneError", "ParameterError", "FileError", "FileMissingError", "DecodeError",
                          "MetadataWarning", "Library", "load", "chain", "apply", "apply_inplace", "decode", "encode",
                          "Image", "Metadata", "ENVIRONMENT_VARIABLE"}
                         | {name for name, _, _ in pixtune._PROTOTYPES})
        self.assertIn("__version__", names)
        self.assertNotIn("__version__", public)
        # The package imports none of its submodules (they import it)
        # but the extension.
        self.assertEqual(modules, ["pixtune"] + (["pixtune._native"] if pixtune._native else []))

    def test_a_star_import_gives_all_and_only_the_public_names(self):
        namespace = {}
        exec("from pixtune import *", namespace)
        self.assertEqual(set(namespace) - {"__builtins__"}, set(pixtune.__all__))
        for name in pixtune.__all__:
            self.assertIs(namespace[name], getattr(pixtune, name))

    def test_the_package_is_marked_as_typed(self):
        marker = SOURCE.parent / "py.typed"
        self.assertTrue(marker.is_file())
        self.assertEqual(marker.read_bytes(), b"")


class StaticDeclarations(unittest.TestCase):
    """Type checkers do not run _add_adjustments: they read the
    TYPE_CHECKING blocks instead, which must say what it makes."""

    @classmethod
    def setUpClass(cls):
        tree = ast.parse(SOURCE.read_text())
        cls.blocks = {}
        for parent in [tree] + [node for node in tree.body if isinstance(node, ast.ClassDef)]:
            for node in parent.body:
                if isinstance(node, ast.If) and isinstance(node.test, ast.Attribute) \
                        and node.test.attr == "TYPE_CHECKING":
                    cls.blocks[getattr(parent, "name", "module")] = node.body

    def test_the_declared_methods_are_the_made_ones(self):
        declared = {}
        module = ast.Module(body=self.blocks["Library"], type_ignores=[])
        exec(compile(module, str(SOURCE), "exec"), dict(vars(pixtune)), declared)
        made = {name for name, _, summary in pixtune._PROTOTYPES if summary is not None}
        self.assertEqual(set(declared), made)
        for name in made:
            with self.subTest(name=name):
                self.assertEqual(inspect.signature(declared[name]), inspect.signature(getattr(pixtune.Library, name)))

    def test_the_declared_functions_are_the_made_ones(self):
        declared = {}
        module = ast.Module(body=self.blocks["module"], type_ignores=[])
        exec(compile(module, str(SOURCE), "exec"), dict(vars(pixtune)), declared)
        made = {name for name, _, _ in pixtune._PROTOTYPES} | {"chain"}
        self.assertEqual(set(declared), made)
        for name in made:
            with self.subTest(name=name):
                method = inspect.signature(getattr(pixtune.Library(os.environ["PIXTUNE_LIBRARY"]), name))
                function = inspect.signature(getattr(pixtune, name))
                # The function's parameters are the method's, and the host's
                # keyword-only strip, auto_orient, quality and compact; the declaration
                # says the same, hints and defaults too.
                self.assertEqual(list(function.parameters.values())[:-4], list(method.parameters.values()))
                self.assertEqual(list(function.parameters)[-4:], ["strip", "auto_orient", "quality", "compact"])
                self.assertEqual(inspect.signature(declared[name]), function)

    def test_a_type_checker_sees_the_made_functions(self):
        # The real check, where a checker is installed (Debian: python3-mypy).
        if importlib.util.find_spec("mypy") is None:
            self.skipTest("mypy is not installed for " + sys.executable)
        work = tempfile.mkdtemp(prefix="pixtune-mypy-")
        self.addCleanup(shutil.rmtree, work)
        good = ("import pathlib\nimport pixtune\n"
                "pixtune.levels('a.png', 'b.png', 16, 235, 1.1)\n"
                "pixtune.levels(pathlib.Path('a.png'), b'b.png', black=16, white=235, gamma=1)\n"
                "pixtune.curves('a.png', 'b.png', red=[(0, 0), (255, 255)], green=[[0, 0], [255, 255]],"
                " blue=((0, 0), (255, 255)))\n"
                "pixtune.chain('a.png', 'b.png', [('invert',), ('levels', 1, 2, 1.0)])\n"
                "pixtune.chain('a.png', 'b.jpg', [('invert',)], strip=True, auto_orient=True, quality=80)\n"
                "pixtune.hue('a.jpg', 'b.jpg', 30, quality=75)\n"
                "pixtune.curves('a.png', 'b.png', [(0, 0), (255, 255)], auto_orient=True)\n"
                "pixtune.encode(pixtune.apply(pixtune.decode(b''), [('invert',)]), 'png', quality=90)\n"
                "pixtune.apply_inplace(bytearray(12), [('hue', 30)])\n"
                "pixtune.Library('x.so').replace('a', 'b', (1, 2, 3), [4, 5, 6], 7)\n"
                "pixtune.load().vignette('a', 'b', strength=40, radius=80)\n")
        bad = ["pixtune.levels('a.png', 'b.png', '16', 235, 1.1)", "pixtune.brightness('a.png', 'b.png')",
               "pixtune.hue(42, 'b.png', 3)", "pixtune.Library().gamma('a', 'b', '2')",
               "pixtune.sharpen('a', 'b')", "x: int = pixtune.invert('a', 'b')",
               "pixtune.vignette('a', 'b', size=3, radius=2)", "pixtune.chain('a', 'b', 3)",
               "pixtune.invert('a', 'b', quality='80')", "pixtune.chain('a', 'b', [], strip=1)",
               "pixtune.levels('a', 'b', 1, 2, 1.0, 92)", "pixtune.encode(b'', 'png', 90, 1)"]
        lines, said = self.mypy_errors(work, good, "import pixtune\n" + "\n".join(bad) + "\n",
                                       ["--python-version", "3.8", "--config-file", ""])
        self.assertEqual(lines, list(range(2, len(bad) + 2)), said)

    def mypy_errors(self, work, good, bad, options):
        """Runs mypy with options on the files good.py, which must pass, and
        bad.py: the lines of bad.py it finds errors on, and what it said."""
        for name, text in (("good.py", good), ("bad.py", bad)):
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        env = dict(os.environ, MYPYPATH=str(SOURCE.parent.parent))
        command = [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.path.join(work, "cache")] + options
        done = subprocess.run(command + ["good.py"], cwd=work, env=env, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        done = subprocess.run(command + ["bad.py"], cwd=work, env=env, capture_output=True, text=True,
                              timeout=120)
        return sorted({int(line.split(":")[1]) for line in done.stdout.splitlines()
                       if line.startswith("bad.py:")}), done.stdout

    def test_strict_typed_code_gets_the_kind_it_gave(self):
        # A user's strictly typed code: numpy in, numpy out; PIL in, PIL
        # out; a buffer in, a memoryview out. The package is checked as an
        # installed one is: its own code is not the user's.
        for module in ("mypy", "numpy"):
            if importlib.util.find_spec(module) is None:
                self.skipTest("%s is not installed for %s" % (module, sys.executable))
        work = tempfile.mkdtemp(prefix="pixtune-mypy-strict-")
        self.addCleanup(shutil.rmtree, work)
        with open(os.path.join(work, "mypy.ini"), "w") as f:
            f.write("[mypy]\nstrict = True\n[mypy-pixtune,pixtune.*]\nignore_errors = True\n"
                    "[mypy-PIL,PIL.*]\nignore_missing_imports = True\n")
        good = ("import typing\nimport numpy\nimport numpy.typing\nfrom PIL import Image\nimport pixtune\n"
                "Steps = list[tuple[str, int]]\n"
                "def batch(stack: numpy.typing.NDArray[numpy.uint8], steps: Steps) -> numpy.typing.NDArray[numpy.uint8]:\n"
                "    pixtune.apply_inplace(stack, steps)\n"
                "    return pixtune.apply(stack, steps)\n"
                "def pil(image: Image.Image) -> Image.Image:\n"
                "    return pixtune.apply(image, [('hue', 30)])\n"
                "def view(data: bytearray) -> memoryview:\n"
                "    return pixtune.apply(data, [('invert',)])\n"
                "def round_trip(data: bytes) -> bytes:\n"
                "    image: pixtune.Image = pixtune.decode(data, auto_orient=True)\n"
                "    md: pixtune.Metadata = image.metadata\n"
                "    exif: typing.Optional[bytes] = md.exif\n"
                "    adjusted: memoryview = pixtune.apply(image, [('invert',)])\n"
                "    pixtune.apply_inplace(image, [('invert',)])\n"
                "    made = pixtune.Metadata(exif=exif, icc_profile=md.icc_profile)\n"
                "    return pixtune.encode(adjusted, 'jpeg', quality=80, metadata=made) + "
                "pixtune.encode(image, 'png', metadata={'exif': exif}) + pixtune.encode(image, 'bmp', compact=True)\n")
        bad = ["def f1(a: numpy.typing.NDArray[numpy.uint8]) -> memoryview:\n    return pixtune.apply(a, [])",
               "def f2(b: bytearray) -> str:\n    return pixtune.apply(b, [])",
               "def f3(i: pixtune.Image) -> bytes:\n    return pixtune.encode(i, 'png', metadata=3)",
               "def f4(d: bytes) -> int:\n    return pixtune.decode(d, auto_orient=1).width",
               "def f5(i: pixtune.Image) -> int:\n    return pixtune.Metadata(b'x').orientation",
               "def f6(i: pixtune.Image) -> bytes:\n    return i.metadata.icc_profile"]
        lines, said = self.mypy_errors(work, good, "import numpy\nimport numpy.typing\nimport pixtune\n"
                                       + "\n".join(bad) + "\n", ["--python-version", "3.9", "--config-file", "mypy.ini"])
        self.assertEqual(lines, [5, 7, 9, 11, 13, 15], said)


class Extension(unittest.TestCase):
    def test_the_extension_holds_none_of_the_library_s_own_code(self):
        # pixtune._native works through the public libpixtune-mem alone: no
        # code of the library's internals, the tool's or the codecs' is in it.
        if pixtune._native is None:
            self.skipTest("the extension is not built for " + sys.executable)
        for tool in ("nm", "readelf"):
            if shutil.which(tool) is None:
                self.skipTest(tool + " is not installed")
        path = pixtune._native.__file__
        defined = subprocess.run(["nm", "-C", "--defined-only", path], capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        self.assertGreater(len(defined), 0)
        internal = [line for line in defined if any(word in line for word in ("pixtune::", "cli::", "stbi", "codec_"))]
        self.assertEqual(internal, [])
        dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
        self.assertIn("[libpixtune-mem.so.0]", dynamic)
        self.assertNotIn("[libpixtune.so.0]", dynamic)


if __name__ == "__main__":
    unittest.main()
