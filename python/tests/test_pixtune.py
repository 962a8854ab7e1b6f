# SPDX-License-Identifier: MIT
"""Tests of the pixtune Python module against the built library.

Run from the repository with the library's path in PIXTUNE_LIBRARY:

    PIXTUNE_LIBRARY=build/release/libpixtune.so PYTHONPATH=python \\
        python3 -m unittest discover -s python/tests
"""

import collections.abc
import os
import pathlib
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

import pixtune


def write_png(path, width, height, pixels):
    """Writes 8-bit RGBA pixels (a list of (r, g, b, a), rows from the top)."""
    rows = b""
    for y in range(height):
        rows += b"\0" + b"".join(bytes(p) for p in pixels[y * width:(y + 1) * width])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows)))
        f.write(chunk(b"IEND", b""))


def read_bmp(path):
    """Reads the 32-bit BMP the library writes: (width, height, pixels)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"BM", data[:2]
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    assert bits == 32, bits
    masks = struct.unpack_from("<IIII", data, 54)
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    top_down = height < 0
    height = abs(height)
    pixels = []
    for y in range(height):
        row = y if top_down else height - 1 - y
        for x in range(width):
            value = struct.unpack_from("<I", data, offset + (row * width + x) * 4)[0]
            pixels.append(tuple((value & m) >> s for m, s in zip(masks, shifts)))
    return width, height, pixels


# A half-transparent fixture: every adjustment must leave alpha as it was.
FIXTURE = [(100, 100, 100, 128), (200, 100, 50, 7), (255, 0, 0, 255), (0, 0, 255, 0),
           (32, 32, 32, 90), (64, 64, 64, 200), (128, 128, 128, 1), (255, 255, 255, 254)]
WIDTH, HEIGHT = 4, 2


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pixtune-python-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.input = os.path.join(self.dir, "in.png")
        write_png(self.input, WIDTH, HEIGHT, FIXTURE)
        self.output = os.path.join(self.dir, "out.bmp")

    def result(self):
        width, height, pixels = read_bmp(self.output)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        return pixels


class Adjustments(Files):
    # Every adjustment, called as a user would, with a few pixels known exactly.
    CASES = [
        ("brightness", (20,), {}, {0: (151, 151, 151)}),
        ("contrast", (0,), {}, {1: (200, 100, 50)}),
        ("invert", (), {}, {1: (55, 155, 205)}),
        ("gamma", (1.0,), {}, {1: (200, 100, 50)}),
        ("levels", (0, 255, 1.0), {}, {1: (200, 100, 50)}),
        ("auto_levels", (), {}, {7: (255, 255, 255)}),
        ("curves", ([(0, 0), (128, 160), (255, 255)],), {}, {4: (41, 41, 41), 5: (84, 84, 84), 6: (160, 160, 160)}),
        ("curves", (), {"red": [(0, 255), (255, 0)], "green": [(0, 0), (255, 255)], "blue": [(0, 0), (255, 0)]},
         {1: (55, 100, 0), 7: (0, 255, 0)}),
        ("vignette", (0, 50), {}, {1: (200, 100, 50)}),
        ("grayscale", (), {}, {1: (124, 124, 124), 2: (76, 76, 76)}),
        ("sepia", (), {}, {0: (135, 120, 94), 1: (165, 147, 114)}),
        ("replace", ((200, 100, 50), (0, 0, 255), 10), {}, {1: (0, 0, 255), 0: (100, 100, 100)}),
        ("white_balance", (10,), {}, {0: (140, 100, 60)}),
        ("colorize", ((255, 0, 0), 50), {}, {3: (128, 0, 128)}),
        ("color_balance", (), {"midtones": (20, 0, 0)}, {6: (179, 77, 77)}),
        ("saturation", (0,), {}, {1: (200, 100, 50)}),
        ("hue", (360,), {}, {1: (200, 100, 50)}),
        ("selective", (0, 0, 30), {"red": (10, 0)}, {2: (255, 0, 0), 3: (0, 0, 255)}),
    ]

    def test_every_adjustment_writes_its_result_and_keeps_alpha(self):
        names = set()
        for name, args, kwargs, expected in self.CASES:
            with self.subTest(name=name, kwargs=kwargs):
                if os.path.exists(self.output):
                    os.remove(self.output)
                getattr(pixtune, name)(self.input, self.output, *args, **kwargs)
                pixels = self.result()
                self.assertEqual([p[3] for p in pixels], [p[3] for p in FIXTURE])
                for index, rgb in expected.items():
                    self.assertEqual(pixels[index][:3], rgb, "pixel %d" % index)
                names.add(name)
        self.assertEqual(names, {name for name, _, _ in pixtune._PROTOTYPES})

    def test_parameters_may_be_given_by_the_header_s_names(self):
        pixtune.levels(self.input, self.output, black=0, white=255, gamma=1.0)
        self.assertEqual(self.result()[1][:3], (200, 100, 50))
        os.remove(self.output)
        # In the other order: a keyword taken by its position would ask for radius 0.
        pixtune.Library(os.environ["PIXTUNE_LIBRARY"]).vignette(
            in_path=self.input, out_path=self.output, radius=50, strength=0)
        self.assertEqual(self.result()[1][:3], (200, 100, 50))
        os.remove(self.output)
        pixtune.brightness(self.input, self.output, value=20)
        self.assertEqual(self.result()[0][:3], (151, 151, 151))

    def test_paths_may_be_str_bytes_or_path_objects(self):
        for inp, out in ((pathlib.Path(self.input), pathlib.Path(self.output)),
                         (os.fsencode(self.input), os.fsencode(self.output))):
            os.remove(self.output) if os.path.exists(self.output) else None
            pixtune.invert(inp, out)
            self.assertEqual(self.result()[2], (0, 255, 255, 255))

    def test_a_library_object_of_an_explicit_path(self):
        library = pixtune.Library(os.environ["PIXTUNE_LIBRARY"])
        library.hue(self.input, self.output, 120)
        self.assertEqual(self.result()[2], (0, 255, 0, 255))


class Failures(Files):
    def assertFails(self, message, function, call, *args, **kwargs):
        with self.assertRaises(pixtune.PixtuneError) as caught:
            call(*args, **kwargs)
        self.assertEqual(str(caught.exception), message)
        self.assertEqual(caught.exception.message, message)
        self.assertEqual(caught.exception.function, function)
        self.assertFalse(os.path.exists(self.output))

    def test_the_library_message_is_raised(self):
        missing = os.path.join(self.dir, "missing.png")
        self.assertFails("brightness: value 101 out of range -100..+100", "brightness",
                         pixtune.brightness, self.input, self.output, 101)
        self.assertFails("invert: cannot read " + missing, "invert", pixtune.invert, missing, self.output)
        self.assertFails("white_balance: temperature -51 out of range -50..+50", "white_balance",
                         pixtune.white_balance, self.input, self.output, -51)
        self.assertFails("gamma: 6 out of range 0.1..5.0", "gamma", pixtune.gamma, self.input, self.output, 6)
        self.assertFails("levels: white point must be > black point", "levels",
                         pixtune.levels, self.input, self.output, 100, 100, 1.0)
        self.assertFails("color_balance: values must be in -100..100", "color_balance",
                         pixtune.color_balance, self.input, self.output, highlights=(0, 0, 101))
        self.assertFails("replace: tolerance 256 out of range 0..255", "replace",
                         pixtune.replace, self.input, self.output, (0, 0, 0), (1, 1, 1), 256)
        self.assertFails("selective: hue_range must be 1..180", "selective",
                         pixtune.selective, self.input, self.output, 0, 0, 181)
        self.assertFails("invert: NULL input/output", "invert", pixtune.invert, None, self.output)

    def test_a_none_path_is_the_library_s_to_refuse_in_every_function(self):
        # As the README and every docstring say: NULL reaches the library,
        # whose message names the function; not a TypeError of the module's.
        for name, args, kwargs, _ in Adjustments.CASES:
            for paths in ((None, self.output), (self.input, None), (None, None)):
                with self.subTest(name=name, paths=paths):
                    self.assertFails("%s: NULL input/output" % name, name,
                                     getattr(pixtune, name), *paths, *args, **kwargs)
            self.assertIn('"%s: NULL input/output"' % name, getattr(pixtune, name).__doc__)
        self.assertIn("NULL input/output", pixtune.__doc__)
        self.assertIn("NULL input/output", pixtune.PixtuneError.__doc__)

    def test_curve_shapes_are_the_library_s_to_refuse(self):
        self.assertFails("curves: need 2..64 control points, got 1", "curves",
                         pixtune.curves, self.input, self.output, [(0, 0)])
        self.assertFails("curves: need 2..64 control points, got 0", "curves",
                         pixtune.curves, self.input, self.output, [])
        self.assertFails("curves: need 2..64 control points, got 65", "curves",
                         pixtune.curves, self.input, self.output, [(x, x) for x in range(65)])
        self.assertFails("curves: x points must be strictly increasing", "curves",
                         pixtune.curves, self.input, self.output, [(0, 0), (128, 9), (128, 9), (255, 255)])
        self.assertFails("curves: points must be in 0..255", "curves",
                         pixtune.curves, self.input, self.output, [(0, 0), (256, 255)])
        self.assertFails("curves: x points must be strictly increasing", "curves", pixtune.curves,
                         self.input, self.output, red=[(0, 0), (255, 255)], green=[(9, 0), (9, 255)],
                         blue=[(0, 0), (255, 255)])

    def test_python_mistakes_raise_before_the_call(self):
        cases = [
            (TypeError, pixtune.brightness, (self.input, self.output, 1.5), {}),
            (TypeError, pixtune.brightness, (self.input, self.output, "10"), {}),
            (TypeError, pixtune.brightness, (self.input, self.output, True), {}),
            (TypeError, pixtune.brightness, (self.input, self.output), {}),
            (TypeError, pixtune.brightness, (self.input, self.output, 1, 2), {}),
            (TypeError, pixtune.brightness, (self.input, self.output, 1), {"value": 1}),
            (TypeError, pixtune.levels, (self.input, self.output, 0, 255), {}),
            (TypeError, pixtune.vignette, (self.input, self.output, 0), {"size": 50}),
            (TypeError, pixtune.invert, (self.input, self.output, 0), {}),
            (TypeError, pixtune.invert, (42, self.output), {}),
            (TypeError, pixtune.gamma, (self.input, self.output, "2.2"), {}),
            (ValueError, pixtune.brightness, (self.input, self.output, 2 ** 31), {}),
            (ValueError, pixtune.hue, (self.input, self.output, -2 ** 31 - 1), {}),
            (ValueError, pixtune.gamma, (self.input, self.output, 10 ** 400), {}),
            (TypeError, pixtune.curves, (self.input, self.output, [(0, 0, 0), (255, 255, 255)]), {}),
            (TypeError, pixtune.curves, (self.input, self.output, [0, 255]), {}),
            (TypeError, pixtune.curves, (self.input, self.output), {}),
            (TypeError, pixtune.curves, (self.input, self.output, [(0, 0), (255, 255)]),
             {"red": [(0, 0), (255, 255)]}),
            (TypeError, pixtune.curves, (self.input, self.output), {"red": [(0, 0), (255, 255)]}),
            (ValueError, pixtune.curves, (self.input, self.output),
             {"red": [(0, 0), (255, 255)], "green": [(0, 0), (255, 255)], "blue": [(0, 0), (9, 9), (255, 255)]}),
            (TypeError, pixtune.colorize, (self.input, self.output, (1, 2), 50), {}),
            (TypeError, pixtune.selective, (self.input, self.output, 0, 0, 30), {"red": 5}),
        ]
        for error, call, args, kwargs in cases:
            with self.subTest(call=call.__name__, args=args[2:], kwargs=kwargs):
                with self.assertRaises(error):
                    call(*args, **kwargs)
                self.assertFalse(os.path.exists(self.output))

    def test_a_colour_must_be_an_ordered_sequence_of_three(self):
        # A set has no order and a dict gives its keys; bytes and iterators
        # would be taken apart silently. All of these are refused up front.
        def gen():
            yield from (255, 0, 0)

        bad = [({2: 0, 1: 0, 0: 255}, "dict"), ({255, 0, 7}, "set"), (frozenset((255, 0, 7)), "frozenset"),
               ("abc", "str"), (b"\xff\x00\x00", "bytes"), (bytearray(b"\xff\x00\x00"), "bytearray"),
               (memoryview(b"\xff\x00\x00"), "memoryview"), (iter([255, 0, 0]), "list_iterator"),
               (gen(), "generator"), (255, "int"), (None, "NoneType")]
        for value, type_name in bad:
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as caught:
                    pixtune.colorize(self.input, self.output, value, 50)
                self.assertEqual(str(caught.exception),
                                 "colorize: color must be a sequence of 3 ints, not " + type_name)
                self.assertFalse(os.path.exists(self.output))
        with self.assertRaises(TypeError) as caught:
            pixtune.replace(self.input, self.output, (0, 0, 0), {0: 1, 1: 1, 2: 1}, 0)
        self.assertEqual(str(caught.exception), "replace: to_color must be a sequence of 3 ints, not dict")
        with self.assertRaises(TypeError) as caught:
            pixtune.color_balance(self.input, self.output, midtones={20, 0, 5})
        self.assertEqual(str(caught.exception), "color_balance: midtones must be a sequence of 3 ints, not set")
        self.assertFalse(os.path.exists(self.output))

    def test_pairs_and_point_lists_follow_the_same_rule(self):
        two = [(0, 0), (255, 255)]
        cases = [
            ("selective: red must be a sequence of 2 ints, not set", pixtune.selective, (0, 0, 30), {"red": {10, 0}}),
            ("selective: blue must be a sequence of 2 ints, not dict", pixtune.selective, (0, 0, 30),
             {"blue": {10: 1, 0: 1}}),
            ("selective: green must be a sequence of 2 ints, not bytes", pixtune.selective, (0, 0, 30),
             {"green": b"\x0a\x00"}),
            ("curves: points must be a sequence of (x, y) pairs, not set", pixtune.curves,
             ({(0, 0), (128, 160), (255, 255)},), {}),
            ("curves: points must be a sequence of (x, y) pairs, not dict", pixtune.curves,
             ({(0, 0): 1, (255, 255): 1},), {}),
            ("curves: points must be a sequence of (x, y) pairs, not generator", pixtune.curves,
             ((p for p in two),), {}),
            ("curves: points[1] is not an (x, y) pair: {0, 255}", pixtune.curves, ([(0, 0), {255, 0}],), {}),
            ("curves: points[0] is not an (x, y) pair: {0: 0, 1: 0}", pixtune.curves, ([{0: 0, 1: 0}, (255, 255)],), {}),
            ("curves: points[0] is not an (x, y) pair: b'\\x00\\x00'", pixtune.curves, ([b"\0\0", (255, 255)],), {}),
            ("curves: blue must be a sequence of (x, y) pairs, not set", pixtune.curves, (),
             {"red": two, "green": two, "blue": set(two)}),
        ]
        for message, call, args, kwargs in cases:
            with self.subTest(message=message):
                with self.assertRaises(TypeError) as caught:
                    call(self.input, self.output, *args, **kwargs)
                self.assertEqual(str(caught.exception), message)
                self.assertFalse(os.path.exists(self.output))

    def test_any_ordered_sequence_is_a_colour_pair_or_point_list(self):
        class Triple(collections.abc.Sequence):
            def __init__(self, *values):
                self.values = values

            def __getitem__(self, index):
                return self.values[index]

            def __len__(self):
                return len(self.values)

        pixtune.colorize(self.input, self.output, Triple(255, 0, 0), 50)
        self.assertEqual(self.result()[3][:3], (128, 0, 128))
        os.remove(self.output)
        pixtune.replace(self.input, self.output, [200, 100, 50], Triple(0, 0, 255), 10)
        self.assertEqual(self.result()[1][:3], (0, 0, 255))
        os.remove(self.output)
        pixtune.selective(self.input, self.output, 0, 0, 30, red=[10, 0], green=Triple(0, 0))
        self.assertEqual(self.result()[2][:3], (255, 0, 0))
        os.remove(self.output)
        pixtune.curves(self.input, self.output, Triple([0, 0], Triple(128, 160), (255, 255)))
        self.assertEqual(self.result()[4][:3], (41, 41, 41))


class Paths(Files):
    def test_a_null_byte_in_a_path_is_refused_before_the_call(self):
        # The library takes C strings: everything after a NUL would be cut
        # off silently, so "out.png\0.jpg" would write out.png.
        class Fspath:
            def __init__(self, path):
                self.path = path

            def __fspath__(self):
                return self.path

        kinds = [("str", str), ("bytes", os.fsencode), ("Path", pathlib.Path), ("PathLike of bytes",
                 lambda p: Fspath(os.fsencode(p)))]
        for kind, make in kinds:
            for which in ("in_path", "out_path"):
                with self.subTest(kind=kind, which=which):
                    if which == "in_path":
                        paths = (make(self.input + "\0.jpg"), make(self.output))
                    else:
                        paths = (make(self.input), make(os.path.join(self.dir, "out.png\0.jpg")))
                    with self.assertRaises(ValueError) as caught:
                        pixtune.invert(*paths)
                    self.assertEqual(str(caught.exception), "invert: %s contains an embedded null byte" % which)
                    self.assertEqual(os.listdir(self.dir), ["in.png"])
        with self.assertRaises(ValueError):
            pixtune.curves(self.input, self.output + "\0", [(0, 0), (255, 255)])
        self.assertEqual(os.listdir(self.dir), ["in.png"])

    def message_for(self, name):
        missing = os.fsencode(self.dir) + b"/" + name
        with self.assertRaises(pixtune.PixtuneError) as caught:
            pixtune.invert(missing, self.output)
        return caught.exception, b"invert: cannot read " + missing

    def test_a_message_always_prints_as_utf8(self):
        # The library gives bytes: a path that is not UTF-8 may be in them,
        # and the cut at 511 bytes may split a character. str(error) must
        # still print to a strict UTF-8 stream; the bytes stay in raw_message.
        prefix = "invert: cannot read " + self.dir + "/"
        odd = "" if (511 - len(prefix.encode())) % 2 else "x"
        room = 511 - len((prefix + odd).encode())  # odd: the cut falls inside a two-byte e-acute
        cases = [
            (b"caf\xe9.png", prefix + "caf\ufffd.png"),
            (b"\xed\xa0\x80-\xff\xfe.png", prefix + "\ufffd\ufffd\ufffd-\ufffd\ufffd.png"),
            ((odd + "\u00e9" * 300).encode(), prefix + odd + "\u00e9" * (room // 2) + "\ufffd"),
        ]
        for name, text in cases:
            with self.subTest(name=name[:20]):
                error, raw = self.message_for(name)
                self.assertEqual(str(error), text)
                self.assertEqual(error.message, text)
                str(error).encode("utf-8", "strict")
                self.assertEqual(error.raw_message, raw[:511])
                self.assertFalse(os.path.exists(self.output))

    def test_a_utf8_message_is_kept_exactly(self):
        name = "caf\u00e9 \u2713 \u65e5\u672c \U0001f600.png"
        error, raw = self.message_for(name.encode())
        self.assertEqual(str(error), "invert: cannot read " + self.dir + "/" + name)
        self.assertEqual(error.raw_message, raw)


class Threads(Files):
    def test_each_thread_gets_its_own_message(self):
        # Without the module's lock another thread's call would replace or
        # empty the one error text between a failure and its reading.
        problems = []

        def work(k):
            missing = os.path.join(self.dir, "missing-%d.png" % k)
            out = os.path.join(self.dir, "out-%d.png" % k)
            for i in range(40):
                try:
                    if i % 2:
                        pixtune.brightness(self.input, out, 10)
                    else:
                        pixtune.brightness(missing, out, 10)
                        problems.append("thread %d: a missing file succeeded" % k)
                except pixtune.PixtuneError as error:
                    if i % 2 or str(error) != "brightness: cannot read " + missing:
                        problems.append("thread %d call %d: %s" % (k, i, error))

        threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(problems, [])


    def test_a_process_forked_during_a_call_can_call(self):
        # A thread held inside a call: its result goes into a FIFO whose
        # reader never reads, and the write blocks once the pipe is full.
        # The process forked then calls at once; the inherited lock used to
        # hold it for ever (an alarm ends it here).
        big = os.path.join(self.dir, "big.png")
        write_png(big, 200, 100, [(x % 256, x // 256, 7, 255) for x in range(200 * 100)])
        fifo = os.path.join(self.dir, "held.bmp")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        failures = []

        def held():
            try:
                pixtune.invert(big, fifo)
            except pixtune.PixtuneError as error:
                failures.append(error)

        thread = threading.Thread(target=held)
        thread.start()
        try:
            # Held once the pipe has bytes: the call is under way.
            while not select.select([reader], [], [], 0.05)[0] and thread.is_alive():
                pass
            self.assertTrue(pixtune._call_lock.locked())
            pid = os.fork()
            if pid == 0:
                signal.alarm(60)
                try:
                    pixtune.invert(self.input, self.output)
                    os._exit(0)
                except BaseException:
                    os._exit(3)
        finally:
            os.close(reader)  # the held write fails, and the call ends
            thread.join()
        _, status = os.waitpid(pid, 0)
        self.assertTrue(os.WIFEXITED(status), "the forked process was killed by signal %d" % os.WTERMSIG(status))
        self.assertEqual(os.WEXITSTATUS(status), 0)
        self.assertEqual(len(self.result()), WIDTH * HEIGHT)
        self.assertEqual(len(failures), 1)


class Loading(Files):
    """Where the library is looked for: an explicit path, PIXTUNE_LIBRARY,
    the package's own directory, then the system's search path. Each case
    runs in a fresh interpreter, which loads the library on first use."""

    PROBE = ("import pixtune, sys\n"
             "pixtune.invert(sys.argv[1], sys.argv[2])\n"
             "print(pixtune._library().path)\n")

    NO_SYSTEM_LIBRARY = (
        "import ctypes, ctypes.util\n"
        "real_cdll, real_find = ctypes.CDLL, ctypes.util.find_library\n"
        "class NoSystemLibrary(real_cdll):\n"
        "    def __init__(self, name, *args, **kwargs):\n"
        "        if isinstance(name, str) and '/' not in name and name.startswith('libpixtune'):\n"
        "            raise OSError(name + ': cannot open shared object file: No such file or directory')\n"
        "        super().__init__(name, *args, **kwargs)\n"
        "ctypes.CDLL = NoSystemLibrary\n"
        "ctypes.util.find_library = lambda name: None if name == 'pixtune' else real_find(name)\n")

    def setUp(self):
        super().setUp()
        self.built = os.path.realpath(os.environ["PIXTUNE_LIBRARY"])
        self.missing = os.path.join(self.dir, "no-such-library.so")

    def base_env(self, package_parent=None):
        env = dict(os.environ)
        env.pop("PIXTUNE_LIBRARY", None)
        env.pop("LD_LIBRARY_PATH", None)
        # How the library is found through ctypes: without the extension.
        env.pop("PIXTUNE_NATIVE", None)
        # The directory that holds the package, not the package's own.
        env["PYTHONPATH"] = package_parent or os.path.dirname(os.path.dirname(os.path.abspath(pixtune.__file__)))
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        return env

    def bundled_package(self):
        """A copy of the package with the library inside it, as pip installs it."""
        parent = os.path.join(self.dir, "site")
        package = os.path.join(parent, "pixtune")
        os.makedirs(package)
        shutil.copy(pixtune.__file__, package)
        bundled = os.path.join(package, "libpixtune.so.0")
        shutil.copy(self.built, bundled)
        return parent, bundled

    def run_python(self, code, env, *args):
        return subprocess.run([sys.executable, "-c", code] + list(args), env=env, capture_output=True,
                              text=True, timeout=60)

    def loaded(self, env, code=PROBE, *args):
        """The path of the library the module's functions loaded, having
        checked that they work with it."""
        done = self.run_python(code, env, self.input, self.output, *args)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.result()[2], (0, 255, 255, 255))
        os.remove(self.output)
        return done.stdout.strip()

    def test_the_system_search_path_is_the_last_resort(self):
        env = self.base_env()
        env["LD_LIBRARY_PATH"] = os.path.dirname(self.built)
        self.assertEqual(self.loaded(env), "libpixtune.so.0")

    def test_the_package_s_own_copy_comes_before_the_system_s(self):
        parent, bundled = self.bundled_package()
        env = self.base_env(parent)
        self.assertEqual(self.loaded(env), bundled)
        env["LD_LIBRARY_PATH"] = os.path.dirname(self.built)
        self.assertEqual(self.loaded(env), bundled)

    def test_the_environment_variable_comes_before_the_package_s_copy(self):
        parent, _ = self.bundled_package()
        env = self.base_env(parent)
        env["PIXTUNE_LIBRARY"] = self.built
        self.assertEqual(self.loaded(env), self.built)
        # Set but unloadable, it is an error, not a reason to look further.
        env["PIXTUNE_LIBRARY"] = self.missing
        done = self.run_python(self.PROBE, env, self.input, self.output)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("OSError", done.stderr)
        self.assertFalse(os.path.exists(self.output))

    def test_an_explicit_path_comes_before_everything(self):
        parent, _ = self.bundled_package()
        env = self.base_env(parent)
        env["PIXTUNE_LIBRARY"] = self.missing
        code = ("import pixtune, sys\n"
                "assert pixtune.Library(sys.argv[3]).path == sys.argv[3]\n"
                "pixtune.load(sys.argv[3])\n" + self.PROBE.split("\n", 1)[1])
        self.assertEqual(self.loaded(env, code, self.built), self.built)

    def test_a_library_that_cannot_be_found_is_an_os_error(self):
        env = self.base_env()
        env["PIXTUNE_LIBRARY"] = self.missing
        done = self.run_python("import pixtune\n"
                               "try:\n    pixtune.invert('a.png', 'b.png')\n"
                               "except OSError as e:\n    print('OSError')\n", env)
        self.assertEqual(done.stdout.strip(), "OSError", done.stderr)
        # Nowhere to be found: the message says where it was looked for.
        # The system's search path may hold an installed libpixtune.so.0, so
        # the lookups by name are made to find nothing, as on a system
        # without it; paths (the package's own copy) are looked up as ever.
        env = self.base_env()
        done = self.run_python(self.NO_SYSTEM_LIBRARY + "import pixtune\n"
                               "try:\n    pixtune.Library()\n"
                               "except OSError as e:\n    print(e)\n", env)
        self.assertIn("cannot load the pixtune library", done.stdout, done.stderr)
        self.assertIn("PIXTUNE_LIBRARY", done.stdout)
        with self.assertRaises(OSError):
            pixtune.Library(self.missing)

    def test_load_chooses_the_library_of_the_module_functions(self):
        library = pixtune.load(os.environ["PIXTUNE_LIBRARY"])
        self.assertIsInstance(library, pixtune.Library)
        pixtune.invert(self.input, self.output)
        self.assertEqual(self.result()[2], (0, 255, 255, 255))


if __name__ == "__main__":
    unittest.main()
