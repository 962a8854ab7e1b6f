# SPDX-License-Identifier: MIT
"""quality="keep": a JPEG written at its JPEG input's own quality, as the
input's quantisation tables give it (decode()'s image.quality), in the file
functions, the chain and encode; the nearest, with a MetadataWarning, for
tables of no quality; 92, with one, for an input that is no JPEG."""

import os
import shutil
import subprocess
import tempfile
import unittest
import warnings

import pixtune

from test_pixtune import write_png

HAS_PILLOW = os.path.exists("/usr/bin/python3") and subprocess.run(
    ["/usr/bin/python3", "-c", "import PIL"], capture_output=True).returncode == 0

# Writes OUT/qN.jpg for N in 1..100 with Pillow (libjpeg) from IN.
PILLOW_QUALITIES = """
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
for q in range(1, 101):
    image.save("%s/q%d.jpg" % (sys.argv[2], q), quality=q)
"""

NEAREST = ("quality: the input's quantisation tables match no quality exactly; written at %d, the nearest "
           "(an estimate)")
NOT_JPEG = "quality: no JPEG quality to keep (the input is not a JPEG); written at 92"


def read(path):
    with open(path, "rb") as file:
        return file.read()


@unittest.skipIf(pixtune._native is None, "needs the extension pixtune._native")
class QualityKeep(unittest.TestCase):
    def setUp(self):
        # The module's functions through the extension, whatever library an
        # earlier test's load() chose for them.
        self.addCleanup(setattr, pixtune, "_chosen", pixtune._chosen)
        pixtune._chosen = False
        self.dir = tempfile.mkdtemp(prefix="pixtune-quality-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.png = self.path("in.png")
        write_png(self.png, 24, 16, [((x * 10) % 256, (y * 15) % 256, (x * y) % 256, 255)
                                     for y in range(16) for x in range(24)])
        self.image = pixtune.decode(read(self.png))

    def path(self, name):
        return os.path.join(self.dir, name)

    def jpeg(self, quality):
        path = self.path("q%d.jpg" % quality)
        with open(path, "wb") as file:
            file.write(pixtune.encode(self.image, "jpeg", quality=quality))
        return path

    def notes_of(self, call):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call()
        return [str(w.message) for w in caught if issubclass(w.category, pixtune.MetadataWarning)]

    def test_every_quality_the_library_writes_is_read_back(self):
        for q in range(1, 101):
            self.assertEqual(pixtune.decode(read(self.jpeg(q))).quality, q)
        self.assertIsNone(self.image.quality)

    @unittest.skipUnless(HAS_PILLOW, "needs Pillow under /usr/bin/python3")
    def test_every_quality_pillow_writes_is_read_back(self):
        made = self.path("pillow")
        os.mkdir(made)
        subprocess.run(["/usr/bin/python3", "-c", PILLOW_QUALITIES, self.png, made], check=True)
        for q in range(1, 101):
            self.assertEqual(pixtune.decode(read(os.path.join(made, "q%d.jpg" % q))).quality, q)
        # The file functions write what that quality asked for gives.
        for q in (95, 50, 12):
            source = os.path.join(made, "q%d.jpg" % q)
            pixtune.invert(source, self.path("kept.jpg"), quality="keep")
            pixtune.invert(source, self.path("asked.jpg"), quality=q)
            self.assertEqual(read(self.path("kept.jpg")), read(self.path("asked.jpg")), q)

    def test_file_functions_and_chain(self):
        custom = bytearray(read(self.jpeg(70)))
        at = custom.index(b"\xff\xdb") + 5 + 20
        custom[at] += 1  # one entry: tables of no quality
        with open(self.path("custom.jpg"), "wb") as file:
            file.write(custom)
        for source, quality, notes in ((self.jpeg(63), 63, []), (self.path("custom.jpg"), 70, [NEAREST % 70]),
                                       (self.png, 92, [NOT_JPEG])):
            with self.subTest(source):
                said = [source + ": " + note for note in notes]
                self.assertEqual(self.notes_of(lambda: pixtune.sepia(source, self.path("k.jpg"), quality="keep")),
                                 said)
                pixtune.sepia(source, self.path("a.jpg"), quality=quality)
                self.assertEqual(read(self.path("k.jpg")), read(self.path("a.jpg")))
                self.assertEqual(self.notes_of(lambda: pixtune.chain(source, self.path("k.jpg"),
                                                                     [("sepia",), ("invert",)], quality="keep")),
                                 said)
                pixtune.chain(source, self.path("a.jpg"), [("sepia",), ("invert",)], quality=quality)
                self.assertEqual(read(self.path("k.jpg")), read(self.path("a.jpg")))
                self.assertEqual(self.notes_of(lambda: pixtune.sepia(source, self.path("k.png"), quality="keep")), [])

    def test_encode_keeps_a_decoded_jpegs_own(self):
        decoded = pixtune.decode(read(self.jpeg(44)))
        self.assertEqual(pixtune.encode(decoded, "jpeg", quality="keep"), pixtune.encode(decoded, "jpeg", quality=44))
        notes = self.notes_of(lambda: pixtune.encode(self.image, "jpeg", quality="keep"))
        self.assertEqual(notes, ["encode: " + NOT_JPEG])
        raw = bytearray(self.image.tobytes())
        pixels = memoryview(raw).cast("B", (16, 24, 4))
        self.assertEqual(self.notes_of(lambda: pixtune.encode(pixels, "jpeg", quality="keep")),
                         ["encode: quality: no JPEG quality to keep (the input is not a JPEG); written at 92"])

    def test_other_words_are_refused(self):
        with self.assertRaisesRegex(TypeError, "^invert: quality must be an int or 'keep', not str$"):
            pixtune.invert(self.png, self.path("x.jpg"), quality="best")
        with self.assertRaisesRegex(TypeError, "^encode: quality must be an int or 'keep', not str$"):
            pixtune.encode(self.image, "jpeg", quality="Keep")
        self.assertFalse(os.path.exists(self.path("x.jpg")))


if __name__ == "__main__":
    unittest.main()
