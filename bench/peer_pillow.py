# SPDX-License-Identifier: MIT
"""The brightness job done with Pillow, for the side-by-side benchmark
(peers.py), run with Debian's /usr/bin/python3 (python3-pil):
    peer_pillow.py IN OUT SHIFT [SUBSAMPLING]
opens IN, adds SHIFT to red, green and blue through Image.point (a table per
band, clamped to 0..255; alpha, when there is one, through the identity),
saves OUT (JPEG at quality=92, Pillow's default chroma subsampling unless
SUBSAMPLING is given; PNG with Pillow's defaults) and prints the
milliseconds from the open to the end of the save. Only what the job needs
is imported, so that the process's time is Python's start, Pillow's import
and the job."""

import sys
import time

from PIL import Image


def main():
    source, target, shift = sys.argv[1], sys.argv[2], int(sys.argv[3])
    options = {"quality": 92} if target.endswith(".jpg") else {}
    if len(sys.argv) > 4:
        options["subsampling"] = int(sys.argv[4])
    start = time.perf_counter()
    image = Image.open(source)
    table = [min(255, max(0, v + shift)) for v in range(256)]
    bands = len(image.getbands())
    lut = table * 3 + list(range(256)) * (bands - 3)
    image.point(lut).save(target, **options)
    print("%.3f" % ((time.perf_counter() - start) * 1e3))


if __name__ == "__main__":
    main()
