# SPDX-License-Identifier: MIT
"""Tests of what the work in memory carries: decode's Image and its
metadata, encode carrying it (or a PIL image's info) as the tool carries an
input's, apply keeping a PIL image's info, stacks of images, and calls on
many threads at once.

Needs the extension; the metadata fixtures need PIL (Debian's python3-pil),
the stacks numpy, the comparisons with the tool PIXTUNE_TOOL.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import warnings

import pixtune
from test_memory import STEPS, TOOL, read, tool_name

try:
    import numpy
except ImportError:
    numpy = None
try:
    from PIL import Image, ImageCms
except ImportError:
    Image = ImageCms = None

# A chain whose result depends on the whole image (auto_levels, vignette)
# and on its shape, so that a turn or a mix-up of images shows.
CHAIN = [STEPS[k] for k in (5, 7, 13, 6)]


def needs(*modules):
    missing = [name for name, module in modules if module is None]
    if pixtune._native is None:
        missing.append("pixtune._native")
    return unittest.skipIf(missing, "needs %s for %s" % (", ".join(missing), sys.executable))


def tool_chain(source, target, steps, *options):
    command = [TOOL, "chain", source, target]
    for step, words in steps:
        command += [tool_name(step[0])] + words
    done = subprocess.run(command + list(options), capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return done.stderr.splitlines()


@needs(("PIL", Image))
class Carried(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pixtune-carried-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
        exif = Image.Exif()
        exif[0x0112] = 6  # turn 90 degrees clockwise to show
        exif[0x010F] = "pixtune test"
        self.exif = exif.tobytes()
        picture = Image.frombytes("RGB", (7, 4), bytes((x * 37 + y * 11 + c * 80) % 256
                                                       for y in range(4) for x in range(7) for c in range(3)))
        self.inputs = {}
        for name, format in (("in.jpg", "JPEG"), ("in.png", "PNG")):
            self.inputs[name] = os.path.join(self.dir, name)
            picture.save(self.inputs[name], format, exif=self.exif, icc_profile=self.profile)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_decode_apply_encode_gives_the_tool_s_chain(self):
        if not TOOL:
            self.skipTest("PIXTUNE_TOOL is not set")
        steps = [step for step, _ in CHAIN]
        # The tool's options, and encode's for them.
        choices = [([], {}), (["--quality", "75", "--compact"], {"quality": 75, "compact": True})]
        for name, source in self.inputs.items():
            for format in ("jpeg", "png", "bmp"):
                for orient, (words, choice) in ((False, choices[0]), (True, choices[0]), (False, choices[1])):
                    with self.subTest(input=name, format=format, auto_orient=orient, options=words):
                        target = self.path("tool." + format)
                        notes = tool_chain(source, target, CHAIN, *(["--auto-orient"] if orient else []), *words)
                        expected = read(target)
                        with warnings.catch_warnings(record=True) as said:
                            warnings.simplefilter("always")
                            image = pixtune.decode(read(source), auto_orient=orient)
                            pixtune.apply_inplace(image, steps)
                            self.assertEqual(pixtune.encode(image, format, **choice), expected)
                        # The notes are the tool's, each once.
                        self.assertEqual(["pixtune: %s: %s" % (source, str(w.message).split(": ", 1)[1])
                                          for w in said], notes)
                        self.assertTrue(all(w.category is pixtune.MetadataWarning for w in said))
                        # apply gives the pixels alone; the metadata is handed over.
                        image = pixtune.decode(read(source), auto_orient=orient)
                        adjusted = pixtune.apply(image, steps)
                        with warnings.catch_warnings():
                            warnings.simplefilter("ignore", pixtune.MetadataWarning)
                            self.assertEqual(pixtune.encode(adjusted, format, metadata=image.metadata, **choice),
                                             expected)
                            # Without it, the library's bytes alone.
                            self.assertEqual(pixtune.encode(image, format, metadata={}, **choice),
                                             pixtune.encode(image.pixels, format, **choice))
                        stripped = self.path("stripped." + format)
                        tool_chain(source, stripped, CHAIN, "--strip", *(["--auto-orient"] if orient else []), *words)
                        self.assertEqual(pixtune.encode(adjusted, format, **choice), read(stripped))

    def test_the_image_and_its_metadata(self):
        data = read(self.inputs["in.jpg"])
        image = pixtune.decode(data)
        self.assertIsInstance(image, pixtune.Image)
        self.assertEqual((image.width, image.height, image.shape, image.format), (7, 4, (4, 7, 4), "B"))
        self.assertEqual((len(image), bytes(image), image.tobytes()), (4, bytes(image.pixels), bytes(image.pixels)))
        self.assertEqual((image[0, 1, 2], image.tolist()), (image.pixels[0, 1, 2], image.pixels.tolist()))
        md = image.metadata
        self.assertEqual((image.orientation, md.icc_profile, md.xmp), (6, self.profile, None))
        self.assertEqual(md.exif[:6], b"Exif\0\0")
        with Image.open(self.inputs["in.jpg"]) as pil:
            self.assertEqual(md.exif, pil.info["exif"])
        upright = pixtune.decode(data, auto_orient=True)
        self.assertEqual((upright.width, upright.height, upright.orientation), (4, 7, 1))
        self.assertEqual(Image.frombytes("RGBA", (4, 7), bytes(upright)).tobytes(),
                         Image.frombytes("RGBA", (7, 4), bytes(image)).transpose(Image.Transpose.ROTATE_270).tobytes())
        if numpy is not None:
            array = numpy.asarray(image)
            self.assertEqual((array.shape, array.dtype), ((4, 7, 4), numpy.uint8))
            array[0, 0, 0] ^= 0xFF  # the Image's own bytes, writable
            self.assertNotEqual(bytes(image)[:1], bytes(pixtune.decode(data))[:1])
        with self.assertRaises(TypeError):
            pixtune.decode(data, auto_orient=1)

    def test_pil_info_is_kept_and_carried(self):
        steps = [("saturation", 40), ("hue", 30)]
        # The library's pixels (PIL's JPEG decoder gives others), with the
        # info PIL reads from the file.
        pil = Image.frombytes("RGBA", (7, 4), bytes(pixtune.decode(read(self.inputs["in.jpg"]))))
        with Image.open(self.inputs["in.jpg"]) as opened:
            pil.info = dict(opened.info)
        out = pixtune.apply(pil, steps)
        self.assertEqual(out.info, pil.info)
        self.assertIsNot(out.info, pil.info)
        # encode carries the info's EXIF and profile: the same file as
        # from the JPEG's own record, and as the Metadata made of them.
        image = pixtune.decode(read(self.inputs["in.jpg"]))
        pixtune.apply_inplace(image, steps)
        for format in ("jpeg", "png"):
            with self.subTest(format=format):
                from_record = pixtune.encode(image, format)
                self.assertEqual(pixtune.encode(out, format), from_record)
                self.assertEqual(pixtune.encode(image.pixels, format, metadata=pil.info), from_record)
                made = pixtune.Metadata(exif=self.exif[6:], icc_profile=self.profile)  # without "Exif\0\0"
                self.assertEqual(pixtune.encode(image.pixels, format, metadata=made), from_record)
                carried = pixtune.decode(from_record)
                self.assertEqual((carried.metadata.icc_profile, carried.orientation), (self.profile, 6))
        # A PIL image with nothing in its info: the library's bytes alone.
        bare = Image.frombytes("RGBA", (7, 4), out.tobytes())
        self.assertEqual(pixtune.encode(bare, "png"), pixtune.encode(memoryview(out.tobytes()).cast("B", (4, 7, 4)), "png"))

    def test_what_cannot_be_carried_is_said_and_bad_metadata_refused(self):
        image = pixtune.decode(read(self.inputs["in.png"]))
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            pixtune.encode(image, "bmp")
        self.assertEqual([w.category for w in said], [pixtune.MetadataWarning])
        self.assertTrue(str(said[0].message).startswith("encode: "), said[0].message)
        cases = [
            (lambda: pixtune.Metadata(exif=b"Exif\0\0not a tiff"), ValueError, "metadata: "),
            (lambda: pixtune.Metadata(icc_profile=b"no profile"), ValueError, "metadata: "),
            (lambda: pixtune.encode(image, "png", metadata={"icc_profile": b"no profile"}), ValueError, "encode: metadata: "),
            (lambda: pixtune.encode(image, "png", metadata={"exif": "text"}), TypeError, "encode: metadata['exif']"),
            (lambda: pixtune.encode(image, "png", metadata=42), TypeError, "encode: metadata must be"),
            (lambda: pixtune.Metadata(b"x"), TypeError, ""),
        ]
        for call, error, start in cases:
            with self.subTest(start=start):
                with self.assertRaises(error) as caught:
                    call()
                self.assertTrue(str(caught.exception).startswith(start), str(caught.exception))


@needs(("numpy", numpy))
class Stacks(unittest.TestCase):
    def test_a_stack_is_each_image_adjusted_alone(self):
        steps = [step for step, _ in CHAIN]
        for channels in (4, 3):
            with self.subTest(channels=channels):
                rng = numpy.random.default_rng(channels)
                stack = rng.integers(0, 256, (3, 9, 13, channels), dtype=numpy.uint8)
                stack[1] //= 3  # auto_levels stretches this one
                each = numpy.stack([pixtune.apply(image, steps) for image in stack])
                got = pixtune.apply(stack, steps)
                self.assertIsInstance(got, numpy.ndarray)
                self.assertEqual(got.shape, stack.shape)
                self.assertEqual(got.tobytes(), each.tobytes())
                view = pixtune.apply(memoryview(stack.tobytes()).cast("B", stack.shape), steps)
                self.assertEqual((view.shape, bytes(view)), (stack.shape, each.tobytes()))
                in_place = stack.copy()
                pixtune.apply_inplace(in_place, steps)
                self.assertEqual(in_place.tobytes(), each.tobytes())
                # A refused step: no image changed.
                with self.assertRaises(pixtune.ParameterError):
                    pixtune.apply_inplace(in_place, steps + [("brightness", 101)])
                self.assertEqual(in_place.tobytes(), each.tobytes())
        with self.assertRaisesRegex(ValueError, "apply: the stack holds no image"):
            pixtune.apply(numpy.zeros((0, 2, 2, 4), numpy.uint8), [("invert",)])


@needs()
class SideBySide(unittest.TestCase):
    def test_calls_on_many_threads_each_get_their_own_message(self):
        # Every thread's calls fail with messages of their own (its value,
        # its path) between calls that pass; with one error text shared, a
        # message would come out another thread's. Threads start together
        # and run until each is done: nothing waits on time.
        work = tempfile.mkdtemp(prefix="pixtune-threads-test-")
        self.addCleanup(shutil.rmtree, work)
        image = pixtune.encode(memoryview(bytes(range(48))).cast("B", (3, 4, 4)), "png")
        source = os.path.join(work, "in.png")
        with open(source, "wb") as f:
            f.write(image)
        count, rounds = 16, 40
        start = threading.Barrier(count)
        wrong = []

        def calls(k):
            value = 101 + k
            missing = os.path.join(work, "missing-%d.png" % k)
            view = memoryview(bytearray(48)).cast("B", (3, 4, 4))
            start.wait()
            for round in range(rounds):
                expected = [
                    (lambda: pixtune.apply(view, [("brightness", value)]),
                     "brightness: value %d out of range -100..+100" % value),
                    (lambda: pixtune.chain(missing, os.path.join(work, "out-%d.png" % k), [("invert",)]),
                     "chain: cannot read " + missing),
                    (lambda: pixtune.contrast(source, os.path.join(work, "c-%d.png" % k), -value),
                     "contrast: value %d out of range -100..+100" % -value),
                ]
                for call, message in expected:
                    try:
                        call()
                        wrong.append((k, round, "passed"))
                    except pixtune.PixtuneError as error:
                        if str(error) != message:
                            wrong.append((k, round, str(error)))
                pixtune.apply_inplace(view, [("invert",)])
                pixtune.hue(source, os.path.join(work, "h-%d.png" % k), value)
                if bytes(pixtune.decode(image)) != bytes(pixtune.decode(read(source))):
                    wrong.append((k, round, "decode"))

        threads = [threading.Thread(target=calls, args=(k,)) for k in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()
