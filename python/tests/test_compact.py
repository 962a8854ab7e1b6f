# SPDX-License-Identifier: MIT
"""compact=True in the module's file functions, its chain and encode: the
pixels of the default output (as the library's decoder and Pillow read
them), in fewer bytes; and its type checked as the other host options are."""

import os
import shutil
import subprocess
import tempfile
import unittest

import pixtune

from test_pixtune import write_png

HAS_PILLOW = os.path.exists("/usr/bin/python3")

SAME_BY_PILLOW = """
import sys
from PIL import Image
a, b = (Image.open(p) for p in sys.argv[1:3])
print("same" if a.size == b.size and a.convert("RGBA").tobytes() == b.convert("RGBA").tobytes() else "differ")
"""


@unittest.skipIf(pixtune._native is None, "needs the extension pixtune._native")
class Compact(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pixtune-compact-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.inputs = {}
        for name, alpha in (("opaque", lambda x, y: 255), ("alpha", lambda x, y: (x * 9 + y) % 256)):
            path = os.path.join(self.dir, name + ".png")
            write_png(path, 30, 20, [((x * 8) % 256, (y * 12) % 256, (x * y) % 256, alpha(x, y))
                                     for y in range(20) for x in range(30)])
            self.inputs[name] = path

    def expect_same_pixels(self, normal, compact, what):
        with open(normal, "rb") as f:
            a = f.read()
        with open(compact, "rb") as f:
            b = f.read()
        self.assertEqual(bytes(pixtune.decode(b)), bytes(pixtune.decode(a)), what)
        self.assertLessEqual(len(b), len(a), what)
        if HAS_PILLOW:
            verdict = subprocess.run(["/usr/bin/python3", "-c", SAME_BY_PILLOW, normal, compact],
                                     capture_output=True, text=True)
            if "No module named 'PIL'" not in verdict.stderr:
                self.assertEqual(verdict.stdout, "same\n", what)

    def test_functions_and_chain_give_the_default_pixels(self):
        for name, path in self.inputs.items():
            for ext in ("jpg", "png", "bmp"):
                what = "%s to %s" % (name, ext)
                normal, small = (os.path.join(self.dir, "%s.%s" % (k, ext)) for k in ("n", "c"))
                pixtune.saturation(path, normal, 25)
                pixtune.saturation(path, small, 25, compact=True)
                self.expect_same_pixels(normal, small, what)
                steps = [("brightness", 10), ("vignette", 30, 80)]
                pixtune.chain(path, normal, steps, quality=80)
                pixtune.chain(path, small, steps, quality=80, compact=True)
                self.expect_same_pixels(normal, small, what + " chain")

    def test_encode(self):
        pixels = pixtune.decode(open(self.inputs["opaque"], "rb").read())
        for format in ("jpeg", "png", "bmp"):
            normal, small = pixtune.encode(pixels, format), pixtune.encode(pixels, format, compact=True)
            self.assertLess(len(small), len(normal), format)
            self.assertEqual(bytes(pixtune.decode(small)), bytes(pixtune.decode(normal)), format)

    def test_compact_must_be_a_bool(self):
        out = os.path.join(self.dir, "out.png")
        with self.assertRaisesRegex(TypeError, "invert: compact must be a bool, not int"):
            pixtune.invert(self.inputs["opaque"], out, compact=1)
        with self.assertRaisesRegex(TypeError, "encode: compact must be a bool, not str"):
            pixtune.encode(pixtune.decode(open(self.inputs["opaque"], "rb").read()), "png", compact="yes")


if __name__ == "__main__":
    unittest.main()
