# SPDX-License-Identifier: MIT
"""The planning rules of pixtune/_plan.py against the built tool's.

Each case builds a small tree in a fresh directory, plans it with _plan (which
touches nothing), then runs the tool's batch mode on the same words there,
and compares: refused or not, the refusal's lines, and the files the tool
wrote against the planned results. Then the command-line words: the
module's first line and exit code against the tool's for words both refuse.
"""

import os
import unittest

import support
from pixtune import _plan

IMAGE = support.bmp_bytes(3, 2, 7)


def files(*names):
    """A setup writing an image at each name (directories made as needed)."""
    def setup():
        for name in names:
            if os.path.dirname(name):
                os.makedirs(os.path.dirname(name), exist_ok=True)
            with open(name, "wb") as file:
                file.write(IMAGE)
    return setup


def both(*steps):
    def setup():
        for step in steps:
            step()
    return setup


def symlink(target, name):
    return lambda: os.symlink(target, name)


def directory(name):
    return lambda: os.makedirs(name, exist_ok=True)


# (what it shows, setup, the words after "invert")
CASES = [
    ("distinct names", files("a.png", "b.bmp", "c.jpg"), ["-o", "out", "a.png", "b.bmp", "c.jpg"]),
    # An unknown option is named with the nearest one, as the tool names it.
    ("a misspelt option", files("a.png"), ["-o", "out", "--overwite", "a.png"]),
    ("a misspelt option with its value", files("a.png"), ["-o", "out", "--fromat=png", "a.png"]),
    ("an option near none", files("a.png"), ["-o", "out", "--fast", "a.png"]),
    ("one base name in two directories", files("d1/a.png", "d2/a.png"), ["-o", "out", "d1/a.png", "d2/a.png"]),
    ("three inputs on one result", files("d1/a.png", "d2/a.png", "d3/a.png"),
     ["--out-dir", "out", "d1/a.png", "d2/a.png", "d3/a.png"]),
    ("--format makes two names one", files("a.png", "a.bmp"), ["-o", "out", "--format", "jpg", "a.png", "a.bmp"]),
    ("--format jpeg keeps its spelling", files("a.png", "a.jpg"), ["-o", "out", "--format", "jpeg", "a.png", "a.jpg"]),
    ("--format in capitals", files("a.png", "b.jpeg"), ["-o", "out", "--format=JPG", "a.png", "b.jpeg"]),
    ("--format jpg against an input .jpeg", files("x/a.jpeg", "a.jpg"),
     ["-o", "x", "--format", "jpg", "x/a.jpeg", "a.jpg"]),
    ("no extension, kept", files("noext", "d/noext.png"), ["-o", "out", "noext", "d/noext.png"]),
    ("no extension, given one", files("noext", "d/noext.png"), ["-o", "out", "--format", "png", "noext", "d/noext.png"]),
    ("a leading dot is no extension", files(".hidden", "many.dots.png"),
     ["-o", "out", "--format", "bmp", ".hidden", "many.dots.png"]),
    ("./a.png and a.png", files("a.png"), ["-o", "out", "./a.png", "a.png"]),
    ("the result is its own input", files("a.png", "b.png"), ["-o", ".", "a.png", "b.png"]),
    ("its own input, --overwrite", files("a.png", "b.png"), ["-o", ".", "--overwrite", "a.png", "b.png"]),
    ("its own input through ./", files("a.png"), ["-o", "./", "./a.png"]),
    ("the result is another input", files("src/a.png", "out/a.bmp"),
     ["-o", "out", "--format", "bmp", "src/a.png", "out/a.bmp"]),
    ("another input even with --overwrite", files("x/a.png", "o/a.png"),
     ["-o", "o", "--overwrite", "x/a.png", "o/a.png"]),
    ("out dir a link to the inputs' directory", both(files("src/a.png"), symlink("src", "link")),
     ["-o", "link", "src/a.png"]),
    ("out dir a link, --overwrite", both(files("src/a.png"), symlink("src", "link")),
     ["-o", "link", "--overwrite", "src/a.png"]),
    ("input through a linked directory", both(files("src/a.png"), symlink("src", "link")),
     ["-o", "src/", "link/a.png"]),
    ("a result name that links to another input",
     both(files("c.png", "in/b.png"), directory("out"), symlink("../c.png", "out/b.png")),
     ["-o", "out", "in/b.png", "c.png"]),
    ("a directory as an input", both(files("a.png"), directory("sub")), ["-o", "out", "a.png", "sub"]),
    ("an input ending in /", both(files("a.png"), directory("sub")), ["-o", "out", "a.png", "sub/"]),
    ("a clash, then an input that names no file", files("d1/a.png", "d2/a.png"),
     ["-o", "out", "d1/a.png", "d2/a.png", "d1/."]),
    ("an input that does not exist", files("a.png"), ["-o", "out", "a.png", "missing.png"]),
    ("control characters in clashing names", files("d1/a\nb\x1b.png", "d2/a\nb\x1b.png"),
     ["-o", "o\tut", "d1/a\nb\x1b.png", "d2/a\nb\x1b.png"]),
    ("a number that is a file", files("12"), ["-o", "out", "12"]),
    ("out dir made with its parents", files("a.png"), ["-o", "deep/er/out", "a.png"]),
]


def snapshot(root):
    """{path: identity} of every regular file under root."""
    seen = {}
    for top, dirs, names in os.walk(root):
        for name in names:
            path = os.path.join(top, name)
            if os.path.islink(path):
                continue
            st = os.stat(path)
            seen[os.path.realpath(path)] = (st.st_ino, st.st_mtime_ns, st.st_size)
    return seen


def python_outcome(words):
    """(refused, [message lines]) and the planned (input, output) pairs."""
    try:
        batch = _plan.parse_command_line(["invert"] + words)
        return False, [], _plan.plan(batch.inputs, batch.out_dir, batch.format, batch.overwrite,
                                     name=batch.name, usage=batch.usage)
    except _plan.UsageError as error:
        return True, [error.line], []
    except _plan.PlanError as error:
        lines = "\n".join(error.lines).split("\n")
        return True, [line for line in lines if not line.startswith("usage: ")], []


class PlanAgainstTool(unittest.TestCase):
    def test_cases(self):
        for what, setup, words in CASES:
            with self.subTest(what):
                root = support.temporary_directory(self)
                before = os.getcwd()
                os.chdir(root)
                try:
                    setup()
                    refused, lines, jobs = python_outcome(words)
                    expected = {os.path.realpath(output) for input_path, output in jobs
                                if os.path.isfile(input_path)}
                    old = snapshot(root)
                    tool = support.run_tool(["invert"] + words, cwd=root)
                    new = snapshot(root)
                finally:
                    os.chdir(before)
                tool_lines = [line for line in tool.stderr.decode("utf-8", "surrogateescape").split("\n")
                              if line and not line.startswith("usage: ")]
                if refused:
                    self.assertEqual(tool.returncode, 2, tool.stderr)
                    self.assertEqual([os.fsencode(line) for line in lines],
                                     [os.fsencode(line) for line in tool_lines])
                    self.assertEqual(old, new, "a refused plan touched files")
                else:
                    self.assertIn(tool.returncode, (0, 1), tool.stderr)
                    written = {path for path, identity in new.items() if old.get(path) != identity}
                    self.assertEqual(written, expected)


class WordsAgainstTool(unittest.TestCase):
    """Words the tool refuses before any file is touched: the module's first
    line and exit code are the tool's (the usage lines name each program)."""

    WORDS = [
        ["levels", "16", "235", "--out-dir", "o", "a.png"],
        ["levels", "16", "235", "x", "--out-dir", "o", "a.png"],
        ["levels", "16", "235", "1.1", "2", "-o", "o", "a.png"],
        ["brightness", "1.5", "-o", "o", "a.png"],
        ["brightness", " 5", "-o", "o", "a.png"],
        ["brightness", "2147483648", "-o", "o", "a.png"],
        ["brightness", "-2147483649", "-o", "o", "a.png"],
        ["gamma", "1e39", "-o", "o", "a.png"],
        ["gamma", "0x1p3", "-o", "o", "a.png"],
        ["gamma", "1.5e", "-o", "o", "a.png"],
        ["gamma", "inf", "-o", "o", "a.png"],
        ["gamma", "nan", "-o", "o", "a.png"],
        ["saturation", "101", "-o", "o", "a.png"],
        ["curves", "0:0", "-o", "o", "a.png"],
        ["curves", "0:0,,255:255", "-o", "o", "a.png"],
        ["curves", "0:0,255:255:1", "-o", "o", "a.png"],
        ["curves", "--red", "0:0,255:255", "--green", "0:0,255:255", "-o", "o", "a.png"],
        ["curves", "--red", "0:0,255:255", "--red", "0:0,255:255", "-o", "o", "a.png"],
        ["curves", "--red", "0:0,255:255", "--green", "0:0,255:255", "--blue", "0:0,9:9,255:255",
         "-o", "o", "a.png"],
        ["curves", "--red", "0:0,255:255", "--green", "0:0,255:255", "--blue", "0:0,99:255,98:250",
         "-o", "o", "a.png"],
        ["replace", "1", "2", "3", "4", "5", "6", "-o", "o", "a.png"],
        ["replace", "1", "2", "3", "4", "5", "6", "256", "-o", "o", "a.png"],
        ["brightnes", "5", "-o", "o", "a.png"],
        ["white_balance", "5", "-o", "o", "a.png"],
        ["invert", "-o", "o", "-o", "p", "a.png"],
        ["invert", "--out-dir=", "a.png"],
        ["invert", "-o", "o", "--format", "gif", "a.png"],
        ["invert", "-o", "o", "--format="],
        ["invert", "-o", "o", "-j", "0", "a.png"],
        ["invert", "-o", "o", "-jam.png"],
        ["invert", "-o", "o", "--bogus", "a.png"],
        ["invert", "-o", "o", "a.png", "-5"],
        ["invert", "-o", "o", "a.png", "17"],
        ["invert", "-o", "o", "-"],
        ["invert", "-o", "o"],
        ["invert", "a.png", "-o"],
        ["invert", "-o", "o\x1b[31m", "--format", "x\x07", "a.png"],
        ["chain", "-o", "o", "a.png"],
        ["chain", "levels", "16", "235", "saturation", "20", "-o", "o", "a.png"],
        ["chain", "saturation", "20", "30", "-o", "o", "a.png"],
        ["chain", "chain", "invert", "-o", "o", "a.png"],
        ["chain", "sepia", "bogus", "-o", "o", "a.png"],
        ["chain", "invert", "white_balance", "5", "-o", "o", "a.png"],
        ["chain", "curves", "--red", "0:0,255:255", "-o", "o", "a.png"],
        ["chain", "curves", "--green", "-o", "o", "a.png"],
        ["chain", "levels", "16", "235", "1.1", "saturation", "101", "-o", "o", "a.png"],
        ["chain", "invert", "vignette", "40", "x", "-o", "o", "a.png"],
        ["chain", "colorize", "1", "2", "3", "400", "-o", "o", "a.png"],
        ["chain", "invert", "-o", "o", "--format", "tiff", "a.png"],
    ]

    def test_words(self):
        root = support.temporary_directory(self)
        with open(os.path.join(root, "a.png"), "wb") as file:
            file.write(IMAGE)
        for words in self.WORDS:
            with self.subTest(words=words):
                tool = support.run_tool(words, cwd=root)
                module = support.run_module(words, cwd=root)
                self.assertEqual(tool.returncode, 2, tool.stderr)
                self.assertEqual(module.returncode, 2, module.stderr)
                self.assertEqual(module.stderr.split(b"\n")[0], tool.stderr.split(b"\n")[0])
                self.assertEqual(sorted(os.listdir(root)), ["a.png"], "a refused command line wrote files")

    def test_number_words_parse_to_the_tools_values(self):
        # Exactly strtol's and strtof's answers, rounding of floats included.
        self.assertEqual(_plan.parse_int("+17"), 17)
        self.assertEqual(_plan.parse_int("-2147483648"), -2 ** 31)
        for word in ("1_0", "١٢", "0x10", "1e3", " 1", "1 ", "", "--1", "12\n"):
            self.assertIsNone(_plan.parse_int(word), word)
        self.assertEqual(_plan.parse_float("1.1"), 1.100000023841858)
        self.assertEqual(_plan.parse_float(".5"), 0.5)
        self.assertEqual(_plan.parse_float("1e-50"), 0.0)  # underflow is not refused
        self.assertEqual(_plan.parse_float("-INFINITY"), float("-inf"))
        for word in ("1e39", "1,5", "0x1p3", "e5", ".", "1.5f", "", "nan(x y)"):
            self.assertIsNone(_plan.parse_float(word), word)


class ModuleOnlyOptions(unittest.TestCase):
    def test_refused_options(self):
        root = support.temporary_directory(self)
        cases = [
            (["invert", "-o", "o", "--max-memory", "1G", "a.png"], b"pixtune invert: --max-memory is not"),
            (["invert", "-o", "o", "--timeout=3", "a.png"], b"pixtune invert: --timeout is not"),
            (["invert", "-o", "o", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1", "a.png"],
             b"pixtune invert: --workers is for the local cluster"),
            (["invert", "-o", "o", "--workers", "2", "-j", "3", "a.png"],
             b"pixtune invert: --workers/-j/--jobs given more than once"),
            (["invert", "-o", "o", "--workers=x", "a.png"],
             b"pixtune invert: --workers needs a whole number of workers, 1 or more: 'x'"),
            (["invert", "-o", "o", "--scheduler=", "a.png"], b"pixtune invert: --scheduler needs an address"),
            ([], b"pixtune: missing ADJUSTMENT"),
        ]
        for words, first in cases:
            with self.subTest(words=words):
                result = support.run_module(words, cwd=root)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(first), result.stderr)
                self.assertIn(b"\nusage: python3 -m pixtune batch ", result.stderr)
        self.assertEqual(os.listdir(root), [])


if __name__ == "__main__":
    unittest.main()
