# SPDX-License-Identifier: MIT
"""Tests of the package's work in memory (apply, apply_inplace, decode,
encode) and of its file functions through the extension: every way in
gives the bytes of the file path, and a bad buffer is refused with nothing
touched.

Needs the extension (PIXTUNE_NATIVE in a build tree) and, for the parts
that use them, numpy and PIL (Debian's python3-numpy and python3-pil) and
the tool (PIXTUNE_TOOL).
"""

import errno
import gc
import io
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import tracemalloc
import unittest
import warnings
import zlib

import pixtune
from test_pixtune import write_png

try:
    import numpy
except ImportError:
    numpy = None
try:
    from PIL import Image
except ImportError:
    Image = None

TOOL = os.environ.get("PIXTUNE_TOOL")
WIDTH, HEIGHT = 37, 23  # odd sizes: no pass may assume a multiple of its lanes

THREE_CURVES = {"red": [(0, 0), (128, 100), (255, 255)], "green": [(0, 20), (128, 128), (255, 235)],
                "blue": [(0, 0), (64, 90), (255, 255)]}

# Every adjustment once, as a chain's step, with the tool's words for it.
STEPS = [
    (("brightness", 20), ["20"]),
    (("contrast", -35), ["-35"]),
    (("invert",), []),
    (("gamma", 1.7), ["1.7"]),
    (("levels", 16, 235, 0.8), ["16", "235", "0.8"]),
    (("auto_levels",), []),
    (("curves", THREE_CURVES), ["--red", "0:0,128:100,255:255", "--green", "0:20,128:128,255:235",
                                "--blue", "0:0,64:90,255:255"]),
    (("vignette", 60, 50), ["60", "50"]),
    (("grayscale",), []),
    (("sepia",), []),
    (("replace", (200, 120, 40), (0, 0, 255), 200), ["200", "120", "40", "0", "0", "255", "200"]),
    (("white_balance", -30), ["-30"]),
    (("colorize", (255, 0, 0), 40), ["255", "0", "0", "40"]),
    (("saturation", 45), ["45"]),
    (("hue", 200), ["200"]),
    (("selective", 30, 10, 60, {"red": (20, -10), "blue": (0, 30)}),
     ["30", "10", "60", "20", "-10", "0", "0", "0", "30"]),
    (("color_balance", {"shadows": (10, 0, -10), "midtones": (0, 20, 0), "highlights": (-5, 0, 15)}),
     ["10", "0", "-10", "0", "20", "0", "-5", "0", "15"]),
]
SEVEN = [STEPS[k] for k in (4, 6, 13, 7, 16, 14, 11)]


def tool_name(name):
    return name.replace("_", "-")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pixels_of(width, height):
    """Varied colours, greys among them, every kind of alpha."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            out += bytes(((x * 11 + y * 3) % 256, (y * 17 + x) % 256, (x * y * 7 + 40) % 256,
                          (x * 13 + y * 29) % 256))
    out[0:16] = bytes((128, 128, 128, 255, 255, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 9))
    return bytes(out)


def png_16_bit_grey(width, height):
    """A grey PNG of 16-bit zero samples, rows unfiltered, in a zlib stream
    built from one compressed piece of 256 rows repeated, so that a
    gigabyte of samples costs a megabyte and no compression of its own."""
    row_bytes, rows_per_piece = 1 + 2 * width, 256
    assert height % rows_per_piece == 0
    deflate = zlib.compressobj(9)
    piece = bytes(row_bytes * rows_per_piece)
    first = deflate.compress(piece) + deflate.flush(zlib.Z_FULL_FLUSH)
    again = deflate.compress(piece) + deflate.flush(zlib.Z_FULL_FLUSH)
    total = row_bytes * height
    # An empty last block of fixed codes, and Adler-32 of zeros: a = 1, b = total.
    stream = first + again * (height // rows_per_piece - 1) + b"\x03\x00" + struct.pack(
        ">I", ((total % 65521) << 16) | 1)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 0, 0, 0, 0)) +
            chunk(b"IDAT", stream) + chunk(b"IEND", b""))


@unittest.skipIf(pixtune._native is None, "the extension pixtune._native is not built for " + sys.executable)
class Memory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="pixtune-memory-test-")
        cls.rgba = pixels_of(WIDTH, HEIGHT)
        cls.input = os.path.join(cls.dir, "in.png")
        rows = [cls.rgba[k:k + 4] for k in range(0, len(cls.rgba), 4)]
        write_png(cls.input, WIDTH, HEIGHT, [tuple(p) for p in rows])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def view(self, data=None, channels=4):
        data = bytearray(self.rgba if data is None else data)
        return memoryview(data).cast("B", (HEIGHT, WIDTH, channels))

    def file_path_bmp(self, steps, name):
        """The file path: decode, adjust, encode as BMP, through the file
        functions one at a time."""
        source = self.input
        for number, (step, *args) in enumerate(steps):
            kwargs = args.pop() if args and isinstance(args[-1], dict) else {}
            target = self.path("%s-%d.bmp" % (name, number))
            getattr(pixtune, step)(source, target, *args, strip=True, **kwargs)
            source = target
        return read(source)

    def test_rgb_gives_the_bytes_of_the_image_widened_to_rgba(self):
        # Larger than the block the extension works RGB pixels in, in rows
        # that do not fit the blocks; every adjustment, the seven, a chain of
        # tables alone and one of tables and colour passes.
        width, height = 331, 211
        rgba = bytearray(pixels_of(width, height))
        rgba[3::4] = b"\xff" * (width * height)
        rgb = bytes(b for k, b in enumerate(rgba) if k % 4 != 3)
        tables = [STEPS[k][0] for k in (0, 1, 2, 3, 4, 6, 11, 12, 16)]
        mixed = [STEPS[k][0] for k in (4, 13, 0, 14, 15, 8, 6)]
        cases = [[step] for step, _ in STEPS] + [[s for s, _ in SEVEN], tables, mixed]
        for steps in cases:
            with self.subTest(steps=[s[0] for s in steps]):
                widened = bytes(pixtune.apply(memoryview(bytearray(rgba)).cast("B", (height, width, 4)), steps))
                expected = bytes(b for k, b in enumerate(widened) if k % 4 != 3)
                view = memoryview(bytearray(rgb)).cast("B", (height, width, 3))
                self.assertEqual(bytes(pixtune.apply(view, steps)), expected)
                self.assertEqual(bytes(view), rgb, "apply changed its input")
                pixtune.apply_inplace(view, steps)
                self.assertEqual(bytes(view), expected)
                if Image is not None:
                    image = Image.frombytes("RGB", (width, height), rgb)
                    self.assertEqual(pixtune.apply(image, steps).tobytes(), expected)

    def test_every_adjustment_and_a_chain_give_the_same_bytes_every_way(self):
        cases = [([step], [words]) for step, words in STEPS] + [([s for s, _ in SEVEN], [w for _, w in SEVEN])]
        for steps, words in cases:
            name = "-".join(s[0] for s in steps) if len(steps) == 1 else "seven"
            with self.subTest(steps=name):
                expected = self.file_path_bmp(steps, name)
                decoded = bytes(pixtune.decode(expected))
                # Each does something to these pixels (auto_levels finds
                # every channel already spans 0..255).
                self.assertTrue(decoded != self.rgba or steps == [("auto_levels",)])
                # In memory, through a memoryview, from decode, to encode.
                from_file = pixtune.decode(read(self.input))
                got = pixtune.apply(from_file, steps)
                self.assertIsInstance(got, memoryview)
                self.assertEqual((got.shape, got.format), ((HEIGHT, WIDTH, 4), "B"))
                self.assertEqual(bytes(got), decoded)
                self.assertEqual(pixtune.encode(got, "bmp"), expected)
                # In place.
                in_place = self.view()
                pixtune.apply_inplace(in_place, steps)
                self.assertEqual(bytes(in_place), decoded)
                # RGB: the same red, green and blue.
                rgb = bytes(b for k, b in enumerate(self.rgba) if k % 4 != 3)
                got_rgb = pixtune.apply(self.view(rgb, 3), steps)
                self.assertEqual(bytes(got_rgb), bytes(b for k, b in enumerate(decoded) if k % 4 != 3))
                if numpy is not None:
                    array = numpy.frombuffer(self.rgba, numpy.uint8).reshape(HEIGHT, WIDTH, 4)
                    out = pixtune.apply(array, steps)
                    self.assertIsInstance(out, numpy.ndarray)
                    self.assertEqual((out.shape, out.dtype), (array.shape, numpy.uint8))
                    self.assertEqual(out.tobytes(), decoded)
                    self.assertEqual(array.tobytes(), self.rgba, "apply changed its input")
                if Image is not None:
                    image = Image.frombytes("RGBA", (WIDTH, HEIGHT), self.rgba)
                    out = pixtune.apply(image, steps)
                    self.assertEqual((out.mode, out.size), ("RGBA", (WIDTH, HEIGHT)))
                    self.assertEqual(out.tobytes(), decoded)
                    pixtune.apply_inplace(image, steps)
                    self.assertEqual(image.tobytes(), decoded)
                # The file functions (a chain through the library's own),
                # and the tool.
                through_chain = self.path(name + "-chain.bmp")
                pixtune.chain(self.input, through_chain, steps, strip=True)
                self.assertEqual(read(through_chain), expected)
                if TOOL:
                    through_tool = self.path(name + "-tool.bmp")
                    if len(steps) == 1:
                        command = [TOOL, tool_name(steps[0][0]), self.input, through_tool] + words[0]
                    else:
                        command = [TOOL, "chain", self.input, through_tool]
                        for step, w in zip(steps, words):
                            command += [tool_name(step[0])] + w
                    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(read(through_tool), expected)

    def test_encode_and_decode_are_the_library_s_bytes(self):
        png, jpeg = self.path("enc.png"), self.path("enc.jpg")
        pixtune.invert(self.input, png, strip=True)
        pixtune.invert(self.input, jpeg, strip=True)
        inverted = pixtune.apply(pixtune.decode(read(self.input)), [("invert",)])
        self.assertEqual(pixtune.encode(inverted, "png"), read(png))
        self.assertEqual(pixtune.encode(inverted, "JPG"), read(jpeg))
        self.assertEqual(pixtune.encode(inverted, "jpeg", quality=92), read(jpeg))
        # Other qualities are the tool's --quality.
        if TOOL:
            for quality in (1, 50, 100):
                out = self.path("q%d.jpg" % quality)
                done = subprocess.run([TOOL, "invert", self.input, out, "--strip", "--quality", str(quality)],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(pixtune.encode(inverted, "jpeg", quality), read(out))
                pixtune.invert(self.input, out, strip=True, quality=quality)
                self.assertEqual(pixtune.encode(inverted, "jpeg", quality), read(out))
        # An RGB image is written as the library writes one: opaque RGBA.
        rgb = memoryview(bytes(b for k, b in enumerate(bytes(inverted)) if k % 4 != 3)).cast("B", (HEIGHT, WIDTH, 3))
        opaque = bytearray(bytes(inverted))
        opaque[3::4] = b"\xff" * (len(opaque) // 4)
        for format in ("png", "bmp", "jpeg"):
            self.assertEqual(pixtune.encode(rgb, format), pixtune.encode(memoryview(opaque).cast("B", rgb.shape[:2] + (4,)), format))
        # decode gives what the file holds, alpha included.
        self.assertEqual(bytes(pixtune.decode(read(self.input))), self.rgba)

    def test_refusals_and_bad_buffers_touch_nothing(self):
        original = bytes(self.rgba)
        cases = [
            # (what is passed, the error, a part of its message)
            (42, TypeError, "numpy array, a memoryview"),
            (memoryview(bytearray(original)).cast("I"), TypeError, "unsigned bytes"),
            (memoryview(bytearray(original)), ValueError, "1 dimension"),
            (memoryview(bytearray(HEIGHT * WIDTH * 2)).cast("B", (HEIGHT, WIDTH, 2)), ValueError, "channels, not 2"),
            (memoryview(bytearray(HEIGHT * WIDTH * 5)).cast("B", (HEIGHT, WIDTH, 5)), ValueError, "channels, not 5"),
            (memoryview(bytearray(32)).cast("B", (4, 2, 4))[::2], ValueError, "C-contiguous"),
        ]
        if numpy is not None:
            base = numpy.frombuffer(bytearray(original), numpy.uint8).reshape(HEIGHT, WIDTH, 4)
            huge = numpy.lib.stride_tricks.as_strided(numpy.zeros(4, numpy.uint8), shape=(2 ** 31, 2, 4),
                                                      strides=(0, 0, 1))
            cases += [
                (base.astype(numpy.uint16), TypeError, "unsigned bytes"),
                (base.astype(numpy.float32), TypeError, "unsigned bytes"),
                (base.astype(numpy.int8), TypeError, "unsigned bytes"),
                (base[:, :, :3].copy()[numpy.newaxis, numpy.newaxis], ValueError, "5 dimension"),
                (base[:, ::-1], ValueError, "C-contiguous"),
                (numpy.asfortranarray(base), ValueError, "C-contiguous"),
                (base[:, :0], ValueError, "empty"),
                (base[:0], ValueError, "empty"),
                (huge, ValueError, "too large"),
            ]
        for image, error, part in cases:
            with self.subTest(image=repr(image)[:60]):
                for apply, name in ((pixtune.apply, "apply"), (pixtune.apply_inplace, "apply_inplace")):
                    with self.assertRaises(error) as caught:
                        apply(image, [("invert",)])
                    self.assertIn(part, str(caught.exception))
                    self.assertTrue(str(caught.exception).startswith(name + ": "), str(caught.exception))
        if numpy is not None:
            self.assertEqual(base.tobytes(), original)
        # A refused step, in place: the image stays as it was.
        target = self.view()
        for steps, message in (([("invert",), ("saturation", 101)], "saturation: value 101 out of range -100..+100"),
                               ([("curves", [(0, 0)])], "curves: need 2..64 control points, got 1")):
            with self.assertRaises(pixtune.ParameterError) as caught:
                pixtune.apply_inplace(target, steps)
            self.assertEqual(str(caught.exception), message)
            self.assertIsInstance(caught.exception, ValueError)
            self.assertEqual(bytes(target), original)
        # Read-only with the in-place form.
        for image in [memoryview(original).cast("B", (HEIGHT, WIDTH, 4))] + (
                [numpy.frombuffer(original, numpy.uint8).reshape(HEIGHT, WIDTH, 4)] if numpy is not None else []):
            with self.assertRaises(ValueError) as caught:
                pixtune.apply_inplace(image, [("invert",)])
            self.assertIn("read-only", str(caught.exception))
        if Image is not None:
            with self.assertRaises(ValueError) as caught:
                pixtune.apply(Image.new("L", (4, 4)), [("invert",)])
            self.assertIn("mode RGB or RGBA", str(caught.exception))
        # Steps as chain() checks them.
        with self.assertRaises(ValueError) as caught:
            pixtune.apply(self.view(), [])
        self.assertEqual(str(caught.exception), "apply: steps is empty: give at least one step")
        with self.assertRaises(TypeError):
            pixtune.apply(self.view(), [("brightness", "10")])
        # decode and encode.
        for data in (b"", b"GIF89a........", b"\x89PNG\r\n\x1a\n" + b"\0" * 30, read(self.input)[:60]):
            with self.assertRaises(pixtune.DecodeError) as caught:
                pixtune.decode(data)
            self.assertTrue(str(caught.exception).startswith("decode: "), str(caught.exception))
            self.assertIsInstance(caught.exception, OSError)
        with self.assertRaises(TypeError):
            pixtune.decode("in.png")
        for args, error in (((self.view(), "webp"), ValueError), ((self.view(), 3), TypeError),
                            ((self.view(), "jpeg", 0), ValueError), ((self.view(), "jpeg", 101), ValueError),
                            ((self.view(), "jpeg", 9.5), TypeError), ((memoryview(original), "png"), ValueError)):
            with self.subTest(encode=args[1:]):
                with self.assertRaises(error):
                    pixtune.encode(*args)

    def test_many_calls_leak_nothing(self):
        view = self.view()
        data = read(self.input)
        steps = [("levels", 16, 235, 0.8), ("curves", THREE_CURVES), ("saturation", 30)]

        def round_trip():
            pixtune.apply_inplace(view, steps)
            out = pixtune.apply(view, steps)
            pixtune.encode(pixtune.decode(pixtune.encode(out, "png")), "bmp")
            try:
                pixtune.apply(view, [("saturation", 101)])
            except pixtune.ParameterError:
                pass
            try:
                pixtune.decode(data[:40])
            except pixtune.DecodeError:
                pass

        for _ in range(50):
            round_trip()
        gc.collect()
        counts = [sys.getrefcount(view), sys.getrefcount(data), len(gc.get_objects())]
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(500):
            round_trip()
        gc.collect()
        after = tracemalloc.get_traced_memory()[0]
        tracemalloc.stop()
        self.assertEqual([sys.getrefcount(view), sys.getrefcount(data)], counts[:2])
        self.assertLess(len(gc.get_objects()) - counts[2], 50)
        # Each call's result is some kilobytes: a leak of one per call would
        # show as megabytes.
        self.assertLess(after - before, 200 * 1024)
        # The view is still exported nowhere: it can be released.
        view.release()

    def test_threads_at_once_give_each_its_own_result_and_message(self):
        steps = [("saturation", 40), ("vignette", 30, 60)]
        expected = bytes(pixtune.apply(self.view(), steps))
        failures, results = [], []

        def work(k):
            try:
                for _ in range(20):
                    results.append(bytes(pixtune.apply(self.view(), steps)) == expected)
                    try:
                        pixtune.apply(self.view(), [("hue", 5), ("brightness", 101 + k)])
                    except pixtune.ParameterError as error:
                        results.append(str(error) == "brightness: value %d out of range -100..+100" % (101 + k))
                    try:
                        pixtune.saturation(self.path("missing-%d.png" % k), self.path("out-%d.png" % k), 10)
                    except pixtune.FileMissingError as error:
                        results.append(str(error) == "saturation: cannot read " + self.path("missing-%d.png" % k))
            except Exception as error:  # noqa: BLE001 - reported below
                failures.append(error)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertEqual(len(results), 4 * 20 * 3)
        self.assertTrue(all(results))


    def test_decode_reads_the_bytes_it_checked_while_another_process_writes_them(self):
        # A grey 16-bit PNG of 2^29 pixels, whose widening stb_image cannot
        # size (src/size_limits.h): its limits refuse it from the header.
        # Another process flips its bit depth between 16 and 15 in a shared
        # mapping while this one decodes the mapping again and again; a
        # header read as 15 passes the limits (the decoder refuses it
        # itself), and a decoder that read the bytes again after that check
        # would find 16 and widen a gigabyte past its block. Decoding what
        # was checked, every attempt ends in one of the two refusals. The
        # decodes run in a process of their own, so that a crash is this
        # test failing rather than the end of the test run.
        width, height, at = 16384, 32768, 24
        path = self.path("flipping.png")
        with open(path, "wb") as f:
            f.write(png_16_bit_grey(width, height) + b"\0")  # the last byte: the writer's stop
        writer_code = (
            "import mmap, sys\n"
            "with open(sys.argv[1], 'r+b') as f:\n"
            "    m = mmap.mmap(f.fileno(), 0)\n"
            "at, stop = int(sys.argv[2]), len(m) - 1\n"
            "m[at] = 15\n"
            "print('flipping', flush=True)\n"
            "for _ in range(200_000_000):\n"
            "    if m[stop]:\n"
            "        break\n"
            "    m[at] = 16\n"
            "    m[at] = 15\n"
            "m[at] = 16\n")
        decoder_code = (
            "import json, mmap, sys, pixtune\n"
            "with open(sys.argv[1], 'r+b') as f:\n"
            "    m = mmap.mmap(f.fileno(), 0)\n"
            "said = set()\n"
            "with memoryview(m) as data:\n"
            "    for _ in range(3000):\n"
            "        try:\n"
            "            pixtune.decode(data)\n"
            "            said.add('decoded')\n"
            "        except pixtune.DecodeError as error:\n"
            "            said.add(str(error))\n"
            "m[len(m) - 1] = 1\n"
            "print(json.dumps(sorted(said)))\n")
        writer = subprocess.Popen([sys.executable, "-c", writer_code, path, str(at)], stdout=subprocess.PIPE,
                                  text=True)
        try:
            self.assertEqual(writer.stdout.readline(), "flipping\n")
            done = subprocess.run([sys.executable, "-c", decoder_code, path], capture_output=True, text=True,
                                  timeout=300)
        finally:
            with open(path, "r+b") as f:
                f.seek(-1, os.SEEK_END)
                f.write(b"\1")
            writer.wait(timeout=60)
            writer.stdout.close()
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        refusals = {"decode: cannot decode the image (too large)",
                    "decode: cannot decode the image (1/2/4/8/16-bit only)"}
        self.assertLessEqual(set(json.loads(done.stdout)), refusals, done.stdout)


@unittest.skipIf(pixtune._native is None, "the extension pixtune._native is not built for " + sys.executable)
class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pixtune-files-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.input = os.path.join(self.dir, "in.png")
        write_png(self.input, 4, 3, [(10 * k, 20 * k, 5 * k, 255) for k in range(12)])

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_exceptions_say_what_failed(self):
        missing, text, out = self.path("missing.png"), self.path("notes.txt"), self.path("out.png")
        with open(text, "w") as f:
            f.write("not an image")
        os.mkdir(self.path("locked"))
        cases = [
            (lambda: pixtune.invert(missing, out), pixtune.FileMissingError, FileNotFoundError, missing,
             "invert: cannot read " + missing),
            (lambda: pixtune.invert(self.dir, out), pixtune.FileError, OSError, self.dir,
             "invert: cannot read " + self.dir),
            (lambda: pixtune.invert(text, out), pixtune.DecodeError, OSError, text,
             "invert: unsupported image format: " + text),
            (lambda: pixtune.invert(self.input, self.path("no/dir/out.png")), pixtune.FileMissingError,
             FileNotFoundError, self.path("no/dir/out.png"), "invert: cannot write " + self.path("no/dir/out.png")),
            (lambda: pixtune.brightness(self.input, out, 101), pixtune.ParameterError, ValueError, None,
             "brightness: value 101 out of range -100..+100"),
            (lambda: pixtune.saturation(self.input, self.path("b.webp"), 20), pixtune.ParameterError, ValueError,
             None, "saturation: %s: unknown output extension '.webp' (pixtune writes .jpg, .jpeg, .png, .bmp)"
             % self.path("b.webp")),
        ]
        for call, kind, python_kind, filename, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(kind) as caught:
                    call()
                error = caught.exception
                self.assertIsInstance(error, python_kind)
                self.assertIsInstance(error, pixtune.PixtuneError)
                self.assertEqual(str(error), message)
                if filename is not None:
                    self.assertEqual(error.filename, filename)
                self.assertFalse(os.path.exists(out))
        with self.assertRaises(pixtune.FileMissingError) as caught:
            pixtune.invert(missing, out)
        self.assertEqual(caught.exception.errno, 2)
        self.assertFalse(os.path.exists(self.path("b.webp")))

    def test_file_error_errno_is_the_failed_system_call_s(self):
        # Each case runs in a child, through the extension and through the
        # library alone (ctypes), so that a limit or a user of its own
        # applies: (what, child's limit or user, input, output, errno).
        locked, shut, read_only = self.path("locked.png"), self.path("shut"), self.path("read-only")
        shutil.copy(self.input, locked)
        os.chmod(locked, 0)
        os.mkdir(shut, 0o555)
        os.chmod(shut, 0o555)
        big = self.path("big.png")
        write_png(big, 64, 64, [(k % 251, k % 13, 7, 255) for k in range(64 * 64)])
        out = self.path("out.png")
        cases = [
            ("a missing input", None, self.path("missing.png"), out, errno.ENOENT),
            ("a missing directory", None, self.input, self.path("no/dir/out.png"), errno.ENOENT),
            ("a file as a directory", None, self.input + "/x.png", out, errno.ENOTDIR),
            ("a directory as the output", None, self.input, self.dir, errno.EISDIR),
            ("a full device", None, self.input, "/dev/full", errno.ENOSPC),
            ("past the file size limit", "fsize", big, self.path("big-out.bmp"), errno.EFBIG),
            ("an input the user may not read", "refused", locked, out, errno.EACCES),
            ("a directory the user may not write", "refused", self.input, shut + "/out.png", errno.EACCES),
        ]
        os.mkdir(read_only)
        mounted = os.geteuid() == 0 and subprocess.run(
            ["mount", "--bind", read_only, read_only], capture_output=True).returncode == 0
        if mounted:
            self.addCleanup(subprocess.run, ["umount", read_only], capture_output=True)
            if subprocess.run(["mount", "-o", "remount,bind,ro", read_only], capture_output=True).returncode == 0:
                cases.append(("a read-only file system", None, self.input, read_only + "/out.png", errno.EROFS))
        code = (
            "import json, os, resource, sys, pixtune\n"
            "in_path, out_path, limit = sys.argv[1:]\n"
            "if limit == 'fsize':\n"
            "    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))\n"
            "said = []\n"
            "for invert in (pixtune.invert, pixtune.Library(os.environ['PIXTUNE_LIBRARY']).invert):\n"
            "    try:\n"
            "        invert(in_path, out_path)\n"
            "        said.append('written')\n"
            "    except pixtune.FileError as error:\n"
            "        said.append([error.errno, error.strerror, type(error).__name__])\n"
            "print(json.dumps(said))\n")
        # Root reads and writes past any mode: its child gives up the
        # capabilities that let it, and meets the modes as their owner.
        drop = shutil.which("setpriv")
        for what, limit, in_path, out_path, number in cases:
            with self.subTest(what):
                command = [sys.executable, "-c", code, in_path, out_path, str(limit)]
                if limit == "refused" and os.geteuid() == 0:
                    if drop is None:
                        self.skipTest("setpriv is not installed: root cannot be refused")
                    command = [drop, "--bounding-set=-dac_override,-dac_read_search", "--"] + command
                done = subprocess.run(command, capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                kind = "FileMissingError" if number == errno.ENOENT else "FileError"
                expected = [number, os.strerror(number), kind]
                by_extension, by_library = json.loads(done.stdout)
                self.assertEqual(by_extension, expected)
                # The library alone: errno as the call left it, or None
                # where the refusal was the library's own.
                self.assertIn(by_library, (expected, [None, None, "FileError"]) if number == errno.EISDIR
                              else (expected,))

    def test_metadata_orientation_and_quality_through_the_library(self):
        if Image is None:
            self.skipTest("PIL is not installed for " + sys.executable)
        # A JPEG with EXIF orientation 6 (turn 90 degrees clockwise to show).
        jpeg = self.path("portrait.jpg")
        exif = Image.Exif()
        exif[0x0112] = 6
        Image.new("RGB", (6, 4), (200, 40, 40)).save(jpeg, exif=exif.tobytes())
        kept, stripped, upright = self.path("kept.jpg"), self.path("stripped.jpg"), self.path("upright.jpg")
        pixtune.saturation(jpeg, kept, 0)
        pixtune.saturation(jpeg, stripped, 0, strip=True)
        pixtune.saturation(jpeg, upright, 0, auto_orient=True)
        with Image.open(kept) as image:
            self.assertEqual(image.getexif().get(0x0112), 6)
        with Image.open(stripped) as image:
            self.assertIsNone(image.getexif().get(0x0112))
        with Image.open(upright) as image:
            self.assertEqual(image.size, (4, 6))
            self.assertEqual(image.getexif().get(0x0112), 1)
        # The pixels are the same with or without the metadata.
        self.assertEqual(bytes(pixtune.decode(read(kept))), bytes(pixtune.decode(read(stripped))))
        # What BMP cannot carry is said, as a warning.
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            pixtune.chain(jpeg, self.path("out.bmp"), [("invert",), ("invert",)])
        self.assertTrue(any(issubclass(w.category, pixtune.MetadataWarning) for w in said), said)
        with self.assertRaises(ValueError):
            pixtune.invert(jpeg, kept, quality=0)
        with self.assertRaises(TypeError):
            pixtune.invert(jpeg, kept, strip="yes")

    def test_a_process_forked_during_a_call_can_call(self):
        # A thread held inside a call, which holds the extension's lock: its
        # result goes into a FIFO whose reader never reads, and the write
        # blocks once the pipe is full. The process forked then calls at
        # once, and must not wait for a lock no thread of its own holds (an
        # alarm ends it if it does).
        big = self.path("big.png")
        write_png(big, 200, 100, [(x % 256, x // 256, 7, 255) for x in range(200 * 100)])
        fifo = self.path("held.bmp")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        failures = []

        def held():
            try:
                pixtune.invert(big, fifo, strip=True)
            except pixtune.PixtuneError as error:
                failures.append(error)

        thread = threading.Thread(target=held)
        thread.start()
        pid = None
        try:
            # Held once the pipe has bytes: the call is under way.
            while not select.select([reader], [], [], 0.05)[0] and thread.is_alive():
                pass
            self.assertTrue(thread.is_alive())
            pid = os.fork()
            if pid == 0:
                signal.alarm(120)
                try:
                    pixtune.invert(self.input, self.path("out.png"))
                    pixtune.apply(memoryview(bytearray(4)).cast("B", (1, 1, 4)), [("invert",)])
                    os._exit(0)
                except BaseException:
                    os._exit(3)
        finally:
            os.close(reader)  # the held write fails, and the call ends
            thread.join()
        _, status = os.waitpid(pid, 0)
        self.assertTrue(os.WIFEXITED(status), "the forked process was killed by signal %d" % os.WTERMSIG(status))
        self.assertEqual(os.WEXITSTATUS(status), 0)
        self.assertTrue(os.path.exists(self.path("out.png")))
        self.assertEqual(len(failures), 1)

    def test_pil_round_trip_is_exact(self):
        if Image is None:
            self.skipTest("PIL is not installed for " + sys.executable)
        image = Image.frombytes("RGB", (5, 3), bytes(range(45)))
        out = pixtune.apply(image, [("hue", 120)])
        self.assertEqual(out.mode, "RGB")
        buffer = io.BytesIO()
        out.save(buffer, "PNG")
        self.assertEqual(bytes(pixtune.decode(buffer.getvalue()))[:3], out.tobytes()[:3])


if __name__ == "__main__":
    unittest.main()
