#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compares two builds of pixtune byte for byte: the twenty exports (through
ctypes) and the tool's one-file, standard input/output, batch and chain
forms, over every adjustment, every input and output format, edge values and
every refused parameter. For each case it records the result (return value
or exit code), the error text or standard error, standard output and the
bytes of every file written, and prints the cases where the builds differ.

    compare-builds.py OLD_BUILD_DIR NEW_BUILD_DIR

A build directory holds libpixtune.so.0 and the pixtune tool (the top of a
CMake build tree). Each build runs in a process of its own, in a directory
of its own laid out alike, so that paths in messages are the same. Exit
status 0 when every case agrees, 1 when any differs.
"""

import ctypes
import hashlib
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

FORMATS = ["png", "jpg", "bmp"]
OUT_NAMES = ["out.png", "out.jpg", "out.bmp", "out", "out.JPEG"]

# (export, [parameter lists]): typical values, both ends of each range, and
# each refusal, in the order of the export's parameters. "f" marks a float.
NAN = float("nan")
EXPORT_CASES = {
    "brightness": ("i", [[25], [0], [-100], [100], [101], [-101]]),
    "contrast": ("i", [[40], [0], [-100], [100], [101], [-101]]),
    "invert": ("", [[]]),
    "gamma": ("f", [[0.6], [1.0], [0.1], [5.0], [0.09], [5.01], [0.0], [-1.0], [NAN], [9.0]]),
    "levels": ("iif", [[20, 220, 1.4], [0, 255, 1.0], [254, 255, 0.1], [0, 1, 5.0], [300, 10, 9.0], [-1, 200, 1.0],
                       [100, 100, 1.0], [200, 100, 9.0], [0, 255, 5.5], [0, 255, NAN]]),
    "auto_levels": ("", [[]]),
    "vignette": ("ii", [[70, 30], [0, 50], [100, 100], [100, 1], [101, 0], [-1, 50], [50, 0], [50, 101]]),
    "grayscale": ("", [[]]),
    "sepia": ("", [[]]),
    "replace": ("iiiiiii", [[128, 128, 128, 255, 0, 0, 60], [0, 0, 0, 255, 255, 255, 0],
                            [255, 255, 255, 0, 0, 0, 255], [256, 0, 0, 0, 0, 0, 256], [0, 0, 0, 0, 0, -1, 10],
                            [0, 0, 0, 0, 0, 0, 256], [0, 0, 0, 0, 0, 0, -1]]),
    "white_balance": ("i", [[35], [0], [-50], [50], [25], [-25], [51], [-51]]),
    "colorize": ("iiii", [[30, 200, 90, 55], [0, 0, 0, 0], [255, 255, 255, 100], [300, 0, 0, 101], [0, 0, 0, 101],
                          [0, -1, 0, 50], [0, 0, 0, -1]]),
    "saturation": ("i", [[45], [0], [-100], [100], [-99], [101], [-101]]),
    "hue": ("i", [[-75], [0], [360], [720], [-2147483647 - 1], [2147483647], [120]]),
    "selective": ("iiiiiiiii", [[200, 100, 180, -100, -100, 50, 50, 100, 100], [0, 0, 1, 10, 0, 0, 0, -10, 0],
                                [30, 20, 60, 20, 10, -10, 0, -20, 5], [0, 500, 0, 500, 0, 0, 0, 0, 0],
                                [0, 0, 181, 0, 0, 0, 0, 0, 0], [0, 101, 90, 0, 0, 0, 0, 0, 0],
                                [0, -1, 90, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0, 0],
                                [-400, 0, 90, 0, 0, 0, 0, 0, 101]]),
    "color_balance": ("iiiiiiiii", [[100, -100, 0, 0, 50, -50, -100, 0, 100], [0] * 9, [101] + [0] * 8,
                                    [0] * 8 + [-101], [10, -10, 5, 0, 10, -5, -5, 0, 10]]),
}

# curves: (count, xs, ys, per_channel); None is a NULL pointer.
CURVE_CASES = [
    (3, [0, 80, 255], [10, 140, 240], 0),
    (2, [0, 255], [255, 0], 0),
    (4, [0, 100, 110, 255], [0, 200, 50, 255], 0),
    (3, [0, 10, 255], [0, 100, 110], 0),
    (2, [0, 255, 0, 255, 0, 255], [0, 255, 30, 230, 10, 250], 3),
    (3, [0, 128, 255, 0, 64, 255, 0, 200, 255], [0, 160, 255, 30, 64, 230, 10, 180, 255], 3),
    (2, None, [0, 255], 0),
    (2, [0, 255], None, 0),
    (1, [0], [0], 0),
    (65, list(range(65)), list(range(65)), 0),
    (1, [0], [0], 5),
    (3, [0, 128, 255], [0, 128, 255], 1),
    (2, [0, 256], [0, 255], 0),
    (2, [-1, 255], [0, 255], 0),
    (2, [0, 255], [0, 256], 0),
    (4, [0, 128, 128, 255], [0, 1, 2, 3], 0),
    (3, [0, 300, 200], [0, 1, 2], 0),
    (2, [0, 255, 0, 300, 0, 255], [0, 255, 0, 255, 0, 255], 3),
    (2, [0, 255, 10, 5, 0, 255], [0, 255, 0, 255, 0, 255], 3),
]

# The tool's words for each adjustment: valid, edge, refused, and usage
# errors (missing, extra, not a number).
TOOL_CASES = {
    "brightness": [["20"], ["-100"], ["101"], [], ["1", "2"], ["x"], ["1.5"], ["99999999999"]],
    "contrast": [["30"], ["-101"]],
    "invert": [[], ["1"]],
    "gamma": [["1.8"], ["0.1"], ["nan"], ["inf"], ["0x1p0"], ["1e99"], ["9"], []],
    "levels": [["16", "235", "1.0"], ["300", "10", "9"], ["16", "235"], ["16", "235", "x"], ["a", "1", "1"]],
    "auto-levels": [[]],
    "curves": [["0:0,128:160,255:255"], ["--red", "0:0,255:230", "--green", "0:0,255:255", "--blue", "0:30,255:255"],
               ["0:0"], ["0:0,256:0"], ["--red", "0:0,255:255"], ["--red", "0:0,255:255", "--red", "0:0,255:255"],
               ["x"], [], ["--red", "0:0,255:230", "--green", "0:0,128:128,255:255", "--blue", "0:30,255:255"],
               ["0:0,128:128,128:200"], ["--purple", "0:0,255:255"]],
    "vignette": [["40", "80"], ["0", "1"], ["101", "0"], ["50"]],
    "grayscale": [[]],
    "sepia": [[]],
    "replace": [["200", "100", "50", "0", "0", "255", "10"], ["256", "0", "0", "0", "0", "0", "0"], ["1"]],
    "white-balance": [["10"], ["-51"], ["1.0"]],
    "colorize": [["255", "0", "0", "50"], ["0", "0", "0", "101"], ["0", "0", "0"]],
    "saturation": [["30"], ["-100"], ["101"]],
    "hue": [["120"], ["-2147483648"], ["2147483648"]],
    "selective": [["0", "20", "30", "10", "0", "0", "0", "-10", "0"], ["0", "20", "0", "10", "0", "0", "0", "-10", "0"],
                  ["0"] * 10],
    "color-balance": [["0", "0", "10", "0", "0", "0", "10", "0", "0"], ["101"] + ["0"] * 8, ["0"] * 8],
}

CHAIN_CASES = [
    ["levels", "16", "235", "1.1", "saturation", "20", "vignette", "40", "80"],
    ["curves", "--red", "0:0,255:230", "--green", "0:0,255:255", "--blue", "0:30,255:255", "hue", "90", "invert"],
    ["brightness", "18", "contrast", "-35", "invert", "gamma", "1.7", "levels", "16", "235", "1.1", "auto-levels",
     "curves", "0:20,90:150,255:235", "vignette", "40", "80", "grayscale", "sepia", "replace", "150", "90", "60",
     "0", "40", "250", "120", "white-balance", "-30", "colorize", "30", "200", "90", "35", "saturation", "20",
     "hue", "100", "selective", "30", "10", "60", "40", "-20", "-30", "0", "10", "25", "color-balance", "10", "0",
     "-10", "-5", "15", "0", "0", "-10", "20"],
    ["levels", "16", "235", "1.1", "saturation", "101"],
    ["curves", "0:0", "invert"],
    ["levels", "16", "235", "saturation"],
    ["levels", "16", "235", "1.1", "1"],
    ["white_balance", "10"],
    ["chain"],
    [],
]


def png_rgba(width, height, pixel):
    """A PNG of RGBA pixels, written by hand: pixel(x, y) -> (r, g, b, a)."""
    raw = b"".join(b"\0" + bytes(v for x in range(width) for v in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def varied(x, y):
    n = (x * 7919 + y * 104729) % 251
    return ((x * 11 + n % 16) % 256, (y * 13 + n % 24) % 256, (x * y + n) % 256, (40 + n * 3) % 256)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def snapshot(directory):
    """{relative path: sha256} of every file under directory."""
    files = {}
    for top, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(top, name)
            files[os.path.relpath(path, directory)] = digest(path)
    return files


def make_inputs(build, work):
    """in.png (half-transparent, varied), in.jpg and in.bmp from it by the
    build's own tool, and the malformed inputs."""
    with open(os.path.join(work, "in.png"), "wb") as f:
        f.write(png_rgba(37, 23, varied))
    for ext in ("jpg", "bmp"):
        subprocess.run([os.path.join(build, "pixtune"), "brightness", "in.png", "in." + ext, "0"], cwd=work,
                       check=True)
    with open(os.path.join(work, "text.png"), "wb") as f:
        f.write(b"text\n")
    with open(os.path.join(work, "sig.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
    with open(os.path.join(work, "gif.gif"), "wb") as f:
        f.write(b"GIF89a" + bytes(20))


def run_exports(build, work, results):
    lib = ctypes.CDLL(os.path.join(build, "libpixtune.so.0"))
    lib.pixtune_last_error.restype = ctypes.c_char_p
    ctype = {"i": ctypes.c_int, "f": ctypes.c_float}

    def record(key, call):
        out_dir = os.path.join(work, "x")
        os.makedirs(out_dir)
        ok = call(out_dir)
        results["export " + key] = {"ok": ok, "error": lib.pixtune_last_error().decode("utf-8", "replace"),
                                    "files": snapshot(out_dir)}
        shutil.rmtree(out_dir)

    inputs = ["in." + f for f in FORMATS]
    for name, (kinds, cases) in EXPORT_CASES.items():
        fn = getattr(lib, "pixtune_" + name)
        fn.argtypes = [ctypes.c_char_p, ctypes.c_char_p] + [ctype[k] for k in kinds]
        fn.restype = ctypes.c_int
        for values in cases:
            for inp in inputs:
                for out in OUT_NAMES:
                    key = "%s %r %s -> %s" % (name, values, inp, out)
                    record(key, lambda d: fn(os.path.join(work, inp).encode(),
                                             os.path.join(d, out).encode(), *values))
            # The file failures, with the same values: reported before any parameter.
            for inp, out in (("none.png", "out.png"), ("text.png", "out.png"), ("sig.png", "out.png"),
                             ("gif.gif", "out.png"), ("in.png", "no/such/out.png"), ("in.png", "")):
                key = "%s %r %s -> %s" % (name, values, inp, out)
                record(key, lambda d: fn(os.path.join(work, inp).encode(), os.path.join(d, out).encode(), *values))
            key = "%s %r NULL paths" % (name, values)
            record(key, lambda d: (fn(None, b"out.png", *values), fn(b"in.png", None, *values)))

    fn = lib.pixtune_curves
    fn.restype = ctypes.c_int
    array = lambda v: None if v is None else (ctypes.c_int * len(v))(*v)
    for count, xs, ys, mode in CURVE_CASES:
        for inp in inputs + ["none.png", "text.png"]:
            for out in OUT_NAMES[:3]:
                key = "curves %r %r %r %r %s -> %s" % (count, xs, ys, mode, inp, out)
                record(key, lambda d: fn(os.path.join(work, inp).encode(), os.path.join(d, out).encode(), count,
                                         array(xs), array(ys), mode))
        key = "curves %r %r %r %r NULL path" % (count, xs, ys, mode)
        record(key, lambda d: fn(None, b"out.png", count, array(xs), array(ys), mode))
    results["export init"] = lib.pixtune_init()
    lib.pixtune_cleanup()
    results["export error after cleanup"] = lib.pixtune_last_error().decode()


def run_tool(build, work, results):
    tool = os.path.join(build, "pixtune")

    def record(key, args, stdin=b""):
        out_dir = os.path.join(work, "t")
        os.makedirs(out_dir)
        for f in FORMATS:
            shutil.copy(os.path.join(work, "in." + f), out_dir)
        before = snapshot(out_dir)
        done = subprocess.run([tool] + args, cwd=out_dir, input=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=work))
        files = {k: v for k, v in snapshot(out_dir).items() if before.get(k) != v}
        results["tool " + key] = {"rc": done.returncode, "stdout": hashlib.sha256(done.stdout).hexdigest(),
                                  "stderr": done.stderr.decode("utf-8", "replace"), "files": files}
        shutil.rmtree(out_dir)

    with open(os.path.join(work, "in.png"), "rb") as f:
        png = f.read()
    for name, cases in TOOL_CASES.items():
        for words in cases:
            for inp in ("in.png", "in.jpg", "in.bmp"):
                for out in ("out.png", "out.jpg", "out.bmp", "out.webp"):
                    record("%s %s %s %r" % (name, inp, out, words), [name, inp, out] + words)
            record("%s none.png %r" % (name, words), [name, "none.png", "out.png"] + words)
            record("%s stdio %r" % (name, words), [name, "-", "-", "--format", "png"] + words, png)
            record("%s batch %r" % (name, words), [name] + words + ["--out-dir", "res", "-j", "2", "--format", "bmp",
                                                                    "in.png", "in.jpg", "none.png"])
            record("%s batch jpg %r" % (name, words), [name] + words + ["-o", "res", "-j1", "in.bmp", "in.jpg"])
        record("%s --help" % name, [name, "--help"])
        record("help %s" % name, ["help", name])
    for words in CHAIN_CASES:
        for inp, out in (("in.png", "out.png"), ("in.jpg", "out.bmp"), ("in.bmp", "out.jpg"), ("none.png", "o.png")):
            record("chain %s %s %r" % (inp, out, words), ["chain", inp, out] + words)
        record("chain stdio %r" % words, ["chain", "-", "-", "--format", "jpg"] + words, png)
        record("chain batch %r" % words, ["chain"] + words + ["--out-dir", "res", "-j", "2", "in.png", "in.bmp"])
    for args in (["--help"], ["--version"], ["help"], ["help", "chain"], [], ["nope"], ["white_balance", "a", "b"]):
        record("misc %r" % args, args)


def worker(build, work, out_json):
    results = {}
    make_inputs(build, work)
    run_exports(build, work, results)
    run_tool(build, work, results)
    with open(out_json, "w") as f:
        json.dump(results, f, sort_keys=True)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--worker":
        worker(*sys.argv[2:])
        return 0
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    builds = [os.path.abspath(b) for b in sys.argv[1:]]
    scratch = tempfile.mkdtemp(prefix="pixtune-compare-")
    try:
        outputs = []
        for k, build in enumerate(builds):
            # The same path for both builds, one after the other, so that
            # every message names the same files.
            work = os.path.join(scratch, "work")
            os.mkdir(work)
            out_json = os.path.join(scratch, "results%d.json" % k)
            subprocess.run([sys.executable, os.path.abspath(__file__), "--worker", build, work, out_json], check=True)
            shutil.rmtree(work)
            with open(out_json) as f:
                outputs.append(json.load(f))
        old, new = outputs
        differ = sorted(k for k in set(old) | set(new) if old.get(k) != new.get(k))
        for key in differ:
            print("DIFFERS: %s\n  old: %s\n  new: %s" % (key, old.get(key), new.get(key)))
        print("%d cases compared, %d differ" % (len(old), len(differ)))
        return 1 if differ else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
