# SPDX-License-Identifier: MIT
"""--compact against the default output and ImageMagick, on photographs.

For each photograph (mate-backgrounds' nature set and the first ten JPEGs
of lomiri-wallpapers, or the paths given): its pixels as a PNG, then from
that PNG the tool's JPEG at quality 92 (4:4:4) and 85 (4:2:0) with and
without --compact, ImageMagick's JPEG at the same quality and subsampling,
the tool's PNG with and without --compact and ImageMagick's default PNG.
Every file is written without metadata (--strip, and ImageMagick's -strip),
so that the sizes compare the pixels' coding alone: a photograph's own
EXIF and XMP, which the tool carries, would otherwise count against it
alone.

Then the wall time of a PNG-to-PNG call with and without --compact on the
photograph's pixels, pinned to one CPU (--cpu, default 12), the two calls
alternating for --rounds rounds (default 7); the medians. Run with the
built tool:

    python3 bench/compact_sizes.py build/release/pixtune [--cpu N] [--rounds N] [PHOTO...]
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def default_photos():
    mate = sorted(glob.glob("/usr/share/backgrounds/mate/nature/*.jpg"))
    lomiri = sorted(glob.glob("/usr/share/backgrounds/*.jpg"))[:10]
    return mate + lomiri


def convert_program():
    # Debian's own ImageMagick 6, ahead of any other convert on PATH.
    for candidate in ("/usr/bin/convert-im6.q16", "/usr/bin/convert"):
        if os.path.exists(candidate):
            return candidate
    return shutil.which("convert")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("photos", nargs="*")
    parser.add_argument("--cpu", type=int, default=12)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    convert = convert_program()
    pinned = ["taskset", "-c", str(args.cpu)]
    print("| photo | JPEG q92 default | compact | ImageMagick 4:4:4 | q85 default | compact | ImageMagick 4:2:0 "
          "| PNG default | compact | ImageMagick | PNG call default ms | compact ms |")
    print("|---|" + "---:|" * 12)
    totals = [0] * 9
    with tempfile.TemporaryDirectory() as d:
        def p(name):
            return os.path.join(d, name)

        for photo in args.photos or default_photos():
            subprocess.run([tool, "invert", "--strip", photo, p("i.png")], check=True)
            subprocess.run([tool, "invert", "--strip", p("i.png"), p("src.png")], check=True)  # its pixels
            sizes = []
            for quality, sampling in ((92, "1x1"), (85, "2x2")):
                q = ["--quality", str(quality)]
                subprocess.run([tool, "invert", "--strip", *q, p("i.png"), p("d.jpg")], check=True)
                subprocess.run([tool, "invert", "--strip", "--compact", *q, p("i.png"), p("c.jpg")], check=True)
                subprocess.run([convert, p("src.png"), "-strip", "-quality", str(quality), "-sampling-factor",
                                sampling, p("m.jpg")], check=True)
                sizes += [os.path.getsize(p(n)) for n in ("d.jpg", "c.jpg", "m.jpg")]
            subprocess.run([tool, "invert", "--strip", p("i.png"), p("d.png")], check=True)
            subprocess.run([tool, "invert", "--strip", "--compact", p("i.png"), p("c.png")], check=True)
            subprocess.run([convert, p("src.png"), "-strip", p("m.png")], check=True)
            sizes += [os.path.getsize(p(n)) for n in ("d.png", "c.png", "m.png")]
            totals = [t + s for t, s in zip(totals, sizes)]
            # The two calls alternate, so that a slow spell of the machine
            # falls on both.
            times = {False: [], True: []}
            for _ in range(args.rounds):
                for compact in (False, True):
                    command = pinned + [tool, "invert", *(["--compact"] if compact else []), p("src.png"),
                                        p("t.png")]
                    start = time.perf_counter()
                    subprocess.run(command, check=True)
                    times[compact].append(time.perf_counter() - start)
            row = [os.path.basename(photo)] + sizes
            row += ["%.0f" % (1000 * statistics.median(times[c])) for c in (False, True)]
            print("| " + " | ".join(str(v) for v in row) + " |", flush=True)
    print("| total | " + " | ".join(str(v) for v in totals) + " | | |")


if __name__ == "__main__":
    main()
