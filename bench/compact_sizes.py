# SPDX-License-Identifier: MIT
"""--compact against the default output and ImageMagick, on photographs.

For each photograph (mate-backgrounds' nature set, or the paths given): its
pixels as a PNG, then from that PNG the tool's JPEG at quality 92 (4:4:4)
and 85 (4:2:0) with and without --compact, ImageMagick's JPEG at the same
quality and subsampling, the tool's PNG with and without --compact and
ImageMagick's default PNG; and the wall time of a PNG-to-PNG call with and
without --compact (the median of five). Run with the built tool:

    python3 bench/compact_sizes.py build/release/pixtune [PHOTO...]
"""

import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time


def size(path):
    return os.path.getsize(path)


def timed(command, rounds=5):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run(command, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    tool = sys.argv[1]
    photos = sys.argv[2:] or sorted(glob.glob("/usr/share/backgrounds/mate/nature/*.jpg"))
    print("| photo | JPEG q92 default | compact | ImageMagick 4:4:4 | q85 default | compact | ImageMagick 4:2:0 "
          "| PNG default | compact | ImageMagick | PNG call default ms | compact ms |")
    print("|" + "---|" * 13)
    with tempfile.TemporaryDirectory() as d:
        for photo in photos:
            p = lambda name: os.path.join(d, name)
            subprocess.run([tool, "invert", photo, p("i.png")], check=True)
            subprocess.run([tool, "invert", p("i.png"), p("src.png")], check=True)  # the photograph's pixels
            row = [os.path.basename(photo)]
            for quality, sampling in ((92, "1x1"), (85, "2x2")):
                subprocess.run([tool, "invert", "--quality", str(quality), p("i.png"), p("d.jpg")], check=True)
                subprocess.run([tool, "invert", "--quality", str(quality), "--compact", p("i.png"), p("c.jpg")],
                               check=True)
                subprocess.run(["convert", p("src.png"), "-quality", str(quality), "-sampling-factor", sampling,
                                p("m.jpg")], check=True)
                row += [size(p("d.jpg")), size(p("c.jpg")), size(p("m.jpg"))]
            subprocess.run([tool, "invert", p("i.png"), p("d.png")], check=True)
            subprocess.run([tool, "invert", "--compact", p("i.png"), p("c.png")], check=True)
            subprocess.run(["convert", p("src.png"), p("m.png")], check=True)
            row += [size(p("d.png")), size(p("c.png")), size(p("m.png"))]
            row.append("%.0f" % (1000 * timed([tool, "invert", p("src.png"), p("t.png")])))
            row.append("%.0f" % (1000 * timed([tool, "invert", "--compact", p("src.png"), p("t.png")])))
            print("| " + " | ".join(str(v) for v in row) + " |", flush=True)


if __name__ == "__main__":
    main()
