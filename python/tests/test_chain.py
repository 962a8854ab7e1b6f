# SPDX-License-Identifier: MIT
"""Tests of pixtune.chain: several adjustments from one file to another.

A chain must give the bytes its functions give when called one at a time
through BMP files, check every step before touching a file, and leave
nothing of its own behind, whatever happens. Through the extension it is
the library's own chain (one decode, one encode, the tool's messages);
through a Library loaded with ctypes it goes through BMP files.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import pixtune
from test_pixtune import write_png

WIDTH, HEIGHT = 24, 16
# Varied colours, greys among them, and every kind of alpha.
PIXELS = [((x * 11) % 256, (y * 17) % 256, (x * y * 7 + 40) % 256, (x * 13 + y * 29) % 256)
          for y in range(HEIGHT) for x in range(WIDTH)]
PIXELS[0:4] = [(128, 128, 128, 255), (255, 0, 0, 255), (0, 0, 0, 0), (255, 255, 255, 9)]

THREE_CURVES = {"red": [(0, 0), (128, 100), (255, 255)], "green": [(0, 20), (128, 128), (255, 235)],
                "blue": [(0, 0), (64, 90), (255, 255)]}

# Chains that together run all seventeen adjustments, into each format.
CHAINS = [
    ("out.png", [("brightness", 10), ("contrast", 20), ("invert",), ("gamma", 1.2),
                 ("levels", 16, 235, 1.1), ("auto_levels",)]),
    ("out.jpg", [("curves", [(0, 0), (128, 160), (255, 255)]), ("curves", THREE_CURVES),
                 ("vignette", 40, 80), ("grayscale",), ("sepia",)]),
    ("out.bmp", [("replace", (128, 128, 128), (0, 0, 255), 30), ("white_balance", -10),
                 ("colorize", (255, 0, 0), 30), ("color_balance", {"shadows": (10, 0, -10), "highlights": (0, 5, 0)}),
                 ("saturation", 20), ("hue", 90),
                 ("selective", 0, 10, 45, {"red": (30, 0), "green": (-30, 0)})]),
    ("out.JPEG", [("levels", 10, 200, 0.9), ("hue", -30)]),
]


def one_at_a_time(in_path, out_path, steps, scratch):
    """The chain by hand: each function, through BMP files, the last
    writing out_path."""
    source = in_path
    for number, (name, *args) in enumerate(steps, 1):
        kwargs = args.pop() if args and isinstance(args[-1], dict) else {}
        target = out_path if number == len(steps) else os.path.join(scratch, "step-%d.bmp" % number)
        getattr(pixtune, name.replace("-", "_"))(source, target, *args, **kwargs)
        source = target


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Chains(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pixtune-chain-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        # The private directories go here, where the tests can see them.
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        patch = mock.patch.object(tempfile, "tempdir", self.tmp)
        patch.start()
        self.addCleanup(patch.stop)
        self.addCleanup(lambda: self.assertEqual(os.listdir(self.tmp), [], "a chain left files behind"))
        self.input = os.path.join(self.dir, "in.png")
        write_png(self.input, WIDTH, HEIGHT, PIXELS)
        self.output = os.path.join(self.dir, "out.png")

    def path(self, name):
        return os.path.join(self.dir, name)

    def assertSameAsOneAtATime(self, in_path, out_name, steps):
        scratch = self.path("by-hand-" + out_name.replace("/", "-"))
        os.makedirs(scratch)
        expected, got = self.path("expected-" + out_name), self.path(out_name)
        one_at_a_time(in_path, expected, steps, scratch)
        pixtune.chain(in_path, got, steps)
        self.assertEqual(read(got), read(expected))
        return read(got)


class Results(Chains):
    def test_a_chain_gives_its_functions_bytes(self):
        names = set()
        for out_name, steps in CHAINS:
            with self.subTest(out=out_name):
                data = self.assertSameAsOneAtATime(self.input, out_name, steps)
                self.assertNotEqual(data, read(self.input))
                names |= {step[0] for step in steps}
        self.assertEqual(names, set(pixtune.__all__) & {name for name, _, _ in pixtune._PROTOTYPES})
        # The JPEG's format comes from its name, the input's from its bytes.
        self.assertEqual(read(self.path("out.jpg"))[:2], b"\xff\xd8")
        self.assertEqual(read(self.path("out.bmp"))[:2], b"BM")

    def test_from_a_jpeg_or_bmp_input(self):
        jpeg, bmp = self.path("in.jpg"), self.path("in.bmp")
        pixtune.invert(self.input, jpeg)
        pixtune.invert(self.input, bmp)
        for source in (jpeg, bmp):
            with self.subTest(source=source):
                self.assertSameAsOneAtATime(source, "from-%s.png" % source[-3:],
                                            [("saturation", -40), ("vignette", 30, 60), ("invert",)])

    def test_a_one_step_chain_gives_the_function_s_bytes(self):
        for step in [("invert",), ("levels", 16, 235, 1.1), ("curves", THREE_CURVES),
                     ("color_balance", {"midtones": (20, 0, 0)})]:
            with self.subTest(step=step[0]):
                with mock.patch.object(tempfile, "mkdtemp", side_effect=AssertionError("no files needed")):
                    self.assertSameAsOneAtATime(self.input, "one-%s.png" % step[0], [step])
        # A chain checks its steps before it reads, as the tool's does.
        missing = self.path("missing.png")
        with self.assertRaises(pixtune.ParameterError) as caught:
            pixtune.chain(missing, self.output, [("brightness", 101)])
        self.assertEqual(str(caught.exception), "brightness: value 101 out of range -100..+100")

    def test_steps_as_lists_and_the_tool_s_names(self):
        steps = [("white_balance", 10), ("color_balance", {"shadows": (10, 0, -10)}), ("auto_levels",),
                 ("curves", THREE_CURVES)]
        listed = [["white-balance", 10], ["color-balance", {"shadows": [10, 0, -10]}], ["auto-levels"],
                  ["curves", {k: [list(p) for p in v] for k, v in THREE_CURVES.items()}]]
        expected = self.assertSameAsOneAtATime(self.input, "tuples.png", steps)
        pixtune.chain(self.input, self.output, listed)
        self.assertEqual(read(self.output), expected)
        pixtune.Library(os.environ["PIXTUNE_LIBRARY"]).chain(self.input, self.output, tuple(steps))
        self.assertEqual(read(self.output), expected)

    def test_a_name_without_a_format_keeps_the_input_s_as_one_call_does(self):
        steps = [("levels", 16, 235, 1.1), ("saturation", 20), ("vignette", 40, 80)]
        bmp = self.path("in.bmp")
        pixtune.invert(self.input, bmp)
        for source, named in ((self.input, "named.png"), (bmp, "named.bmp")):
            expected = self.assertSameAsOneAtATime(source, named, steps)
            # No extension, a dot only in a directory's name: each keeps
            # the input's format.
            os.makedirs(self.path("dir.d"), exist_ok=True)
            for name in ("result", "dir.d/result"):
                with self.subTest(source=source, name=name):
                    pixtune.chain(source, self.path(name), steps)
                    self.assertEqual(read(self.path(name)), expected)
                    # ...as one call does.
                    pixtune.invert(source, self.path(name))
                    self.assertEqual(read(self.path(name))[:2], read(source)[:2])

    def test_a_fully_transparent_image_stays_transparent(self):
        # The decoder reads a BMP with a plain 40-byte header and alpha zero
        # everywhere as opaque; the files in between must not be such BMPs
        # (the library writes its own with an alpha mask, which keeps alpha).
        clear = [(r, g, b, 0) for r, g, b, _ in PIXELS]
        source = self.path("clear.png")
        write_png(source, WIDTH, HEIGHT, clear)
        steps = [("levels", 16, 235, 1.1), ("saturation", 20), ("invert",)]
        for out_name in ("clear-out.png", "clear-out"):
            pixtune.chain(source, self.path(out_name), steps)
            scratch = self.path("by-hand-" + out_name)
            os.makedirs(scratch)
            by_hand = self.path(out_name + "-by-hand.png")
            source_step = source
            for number, (name, *args) in enumerate(steps, 1):
                target = by_hand if number == len(steps) else os.path.join(scratch, "step-%d.png" % number)
                getattr(pixtune, name)(source_step, target, *args)
                source_step = target
            self.assertEqual(read(self.path(out_name)), read(by_hand), out_name)

    def test_a_jpeg_input_keeps_its_format_for_a_name_without_one(self):
        jpeg = self.path("in.jpg")
        pixtune.invert(self.input, jpeg)
        target = self.path("result")
        steps = [("invert",), ("saturation", 30)]
        pixtune.chain(jpeg, target, steps)
        # One decode, the passes, one JPEG encode: what the same work in
        # memory gives.
        self.assertEqual(read(target), pixtune.encode(pixtune.apply(pixtune.decode(read(jpeg)), steps), "jpeg"))

    def test_an_extension_that_names_no_format_is_refused(self):
        for name in ("result.tiff", "result.webp", "result.", "dir.d/result.JPG2"):
            with self.subTest(name=name):
                with self.assertRaises(pixtune.ParameterError) as caught:
                    pixtune.chain(self.input, self.path(name), [("invert",), ("invert",)])
                self.assertIn("unknown output extension", str(caught.exception))
                self.assertFalse(os.path.exists(self.path(name)))


DEFAULT = object()


class Refusals(Chains):
    def setUp(self):
        super().setUp()
        # A file already at out_path must come through every failure as it was.
        with open(self.output, "wb") as f:
            f.write(b"the old output")
        self.input_bytes = read(self.input)

    def assertUntouched(self):
        self.assertEqual(read(self.output), b"the old output")
        self.assertEqual(read(self.input), self.input_bytes)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.png", "out.png", "tmp"])

    def fails(self, error, steps, in_path=DEFAULT, out_path=DEFAULT, library=pixtune):
        with self.assertRaises(error) as caught:
            library.chain(self.input if in_path is DEFAULT else in_path,
                          self.output if out_path is DEFAULT else out_path, steps)
        self.assertUntouched()
        return caught.exception

    def test_a_refused_step_first_in_the_middle_or_last(self):
        good = [("brightness", 10), ("invert",), ("hue", 30)]
        refused = [(("saturation", 101), "saturation: value 101 out of range -100..+100"),
                   (("curves", [(0, 0)]), "curves: need 2..64 control points, got 1"),
                   (("levels", 100, 100, 1.0), "levels: white point must be > black point"),
                   (("white-balance", 51), "white_balance: temperature 51 out of range -50..+50")]
        for step, message in refused:
            for position in range(len(good) + 1):
                steps = good[:position] + [step] + good[position:]
                with self.subTest(step=step, position=position):
                    error = self.fails(pixtune.PixtuneError, steps)
                    self.assertEqual(str(error), message)
                    self.assertEqual(error.function, message.split(":")[0])
        # Checked before the input is read: a missing one is not reached.
        error = self.fails(pixtune.PixtuneError, good + [("saturation", 101)], in_path=self.path("missing.png"))
        self.assertEqual(str(error), "saturation: value 101 out of range -100..+100")

    def test_a_malformed_step_raises_what_its_function_raises(self):
        calls = [("brightness",), ("brightness", 1, 2), ("brightness", "10"), ("brightness", 2 ** 31),
                 ("brightness", {"amount": 3}), ("levels", 0, 255), ("gamma", "2.2"),
                 ("colorize", (1, 2), 50), ("curves",), ("curves", {"red": [(0, 0), (255, 255)]}),
                 ("selective", 0, 0, 30, {"red": 5}), ("invert", 0)]
        for call in calls:
            name, *args = call
            kwargs = args.pop() if args and isinstance(args[-1], dict) else {}
            with self.assertRaises((TypeError, ValueError)) as direct:
                getattr(pixtune, name)(self.input, self.path("direct.png"), *args, **kwargs)
            for position in range(3):
                steps = [("invert",), ("hue", 30)]
                steps.insert(position, call)
                with self.subTest(call=call, position=position):
                    error = self.fails(type(direct.exception), steps)
                    self.assertEqual(str(error), str(direct.exception))

    def test_a_malformed_chain(self):
        cases = [
            (ValueError, [("invert",), ("sharpen", 3)], "chain: step 2: unknown adjustment 'sharpen'"),
            (ValueError, [("white balance", 3)], "chain: step 1: unknown adjustment 'white balance'"),
            (TypeError, [("invert",), "invert"], "chain: step 2 must be a tuple of an adjustment's name "
                                                 "and its parameters, not 'invert'"),
            (TypeError, [(), ("invert",)], "chain: step 1 must be a tuple of an adjustment's name "
                                           "and its parameters, not ()"),
            (TypeError, [("invert",), {"invert"}], None),
            (TypeError, [("invert",), (pixtune.invert,)], "chain: step 2: the adjustment's name must be a str, "
                                                          "not function"),
            (ValueError, [], "chain: steps is empty: give at least one step"),
            (TypeError, "invert", "chain: steps must be a sequence of steps, not str"),
            (TypeError, (s for s in [("invert",)]), "chain: steps must be a sequence of steps, not generator"),
            (TypeError, None, "chain: steps must be a sequence of steps, not NoneType"),
        ]
        for error_type, steps, message in cases:
            with self.subTest(steps=steps):
                error = self.fails(error_type, steps)
                if message is not None:
                    self.assertEqual(str(error), message)

    def test_paths_are_checked_as_the_functions_check_them(self):
        steps = [("invert",), ("invert",)]
        self.assertEqual(str(self.fails(pixtune.PixtuneError, steps, in_path=None, out_path=None)),
                         "chain: NULL input/output")
        for in_path, out_path in ((None, self.output), (self.input, None)):
            with self.assertRaises(pixtune.PixtuneError) as caught:
                pixtune.chain(in_path, out_path, [("levels", 0, 255, 1.0), ("invert",)])
            self.assertEqual(str(caught.exception), "chain: NULL input/output")
            self.assertUntouched()
        self.fails(TypeError, steps, in_path=42)
        self.fails(ValueError, steps, out_path=self.output + "\0.jpg")

    def test_failures_of_the_real_work_name_the_chain(self):
        missing, text = self.path("missing.png"), self.path("notes.txt")
        with open(text, "w") as f:
            f.write("not an image")
        steps = [("levels", 16, 235, 1.1), ("invert",), ("vignette", 40, 80)]
        no_dir = self.path("no/such/dir/out.png")
        cases = [(missing, self.output, "chain: cannot read " + missing, pixtune.FileMissingError, missing),
                 (text, self.output, "chain: unsupported image format: " + text, pixtune.DecodeError, text),
                 (self.input, no_dir, "chain: cannot write " + no_dir, pixtune.FileMissingError, no_dir),
                 (self.input, self.dir, "chain: cannot write " + self.dir, pixtune.FileError, self.dir)]
        for in_path, out_path, message, kind, filename in cases:
            with self.subTest(message=message):
                with self.assertRaises(kind) as caught:
                    pixtune.chain(in_path, out_path, steps)
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(caught.exception.filename, filename)
                self.assertIsInstance(caught.exception, OSError)
                os.remove(text)
                self.assertUntouched()
                with open(text, "w") as f:
                    f.write("not an image")

    def test_an_exception_midway_leaves_nothing_behind(self):
        library = pixtune.Library(os.environ["PIXTUNE_LIBRARY"])
        calls = []

        def interrupted(in_path, out_path):
            calls.append(in_path)
            if len(calls) == 2:  # the first is the check on the module's own pixel
                raise KeyboardInterrupt
            pixtune.Library.invert(library, in_path, out_path)

        library.invert = interrupted
        self.fails(KeyboardInterrupt, [("brightness", 10), ("invert",), ("hue", 30)], library=library)
        self.assertEqual(len(calls), 2)


class PrivateDirectory(unittest.TestCase):
    def test_the_private_files_are_in_tmpdir_and_go_away(self):
        work = tempfile.mkdtemp(prefix="pixtune-chain-test-")
        self.addCleanup(shutil.rmtree, work)
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        source, target = os.path.join(work, "in.png"), os.path.join(work, "out.png")
        write_png(source, 2, 2, PIXELS[:4])
        # Between the steps the intermediate is in a directory of its own in
        # $TMPDIR; after the chain, and after a failure, nothing is.
        # The ctypes route, which load() chooses; the extension's needs no files.
        code = ("import json, os, sys, pixtune\n"
                "pixtune.load(os.environ['PIXTUNE_LIBRARY'])\n"
                "tmp, seen = os.environ['TMPDIR'], []\n"
                "original = pixtune.Library.invert\n"
                "def invert(self, a, b):\n"
                "    seen.append(sorted(os.listdir(tmp)))\n"
                "    original(self, a, b)\n"
                "pixtune.Library.invert = invert\n"
                "pixtune.chain(sys.argv[1], sys.argv[2], [('hue', 10), ('invert',), ('hue', 20)])\n"
                "after = os.listdir(tmp)\n"
                "try:\n"
                "    pixtune.chain(sys.argv[1] + '.missing', sys.argv[2], [('invert',), ('hue', 20)])\n"
                "    failure = None\n"
                "except pixtune.PixtuneError as error:\n"
                "    failure = str(error)\n"
                "print(json.dumps([seen, after, failure, os.listdir(tmp)]))\n")
        env = dict(os.environ, TMPDIR=tmp)
        done = subprocess.run([sys.executable, "-c", code, source, target], env=env, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        seen, after, failure, after_failure = json.loads(done.stdout)
        self.assertEqual(len(seen), 4)  # in each chain, the check, then the step
        for listing in seen:
            self.assertEqual(len(listing), 1)
            self.assertTrue(listing[0].startswith("pixtune-chain-"), listing)
        self.assertEqual(after, [])
        self.assertEqual(failure, "invert: cannot read %s.missing" % source)
        self.assertEqual(after_failure, [])
        self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main()
