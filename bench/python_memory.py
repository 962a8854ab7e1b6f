# SPDX-License-Identifier: MIT
"""The Python package's work in memory, timed:

  small    pixtune.apply(array, [("saturation", 20)]) and apply_inplace on a
           224 x 224 RGB numpy array, beside Pillow's
           ImageEnhance.Color(image).enhance(1.2) on the same pixels as a PIL
           image (the conversion to PIL not timed)
  large    apply_inplace of saturation 20 on a 12 MP RGBA array, beside the
           same pass made by the extension with no Python around it (the
           C pass: its own loop over the same pixel_op, timed in C++)
  rgb      brightness 20 on a 12 MP RGB array: apply (a new array),
           apply_inplace, and apply of a PIL image in mode RGB, beside
           Pillow's image.point of the same table on that image (the
           conversion to PIL not timed); the three channels are worked as
           they are, with no widening to RGBA
  threads  4 Python threads each applying saturation to its own 1 MP array,
           against 1 thread doing the same work: the speed-up, beside the
           speed-up of the C pass alone on 4 threads (what the machine
           allows: memory bandwidth, other load)

    /usr/bin/python3 bench/python_memory.py [--repeat N] [--json FILE]

with the package on PYTHONPATH and PIXTUNE_NATIVE naming the built
extension (build/release/python/pixtune/_native*.so), as the tests run it.
Needs numpy and PIL (Debian's python3-numpy and python3-pil). Prints one
line per figure; medians of N repetitions (default 5).
"""

import argparse
import json
import statistics
import sys
import threading
import time

import numpy
from PIL import Image, ImageEnhance

import pixtune

STEPS = [("saturation", 20)]


def timed(function, calls):
    start = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - start) / calls


def median_of(repeat, function, calls):
    function()  # warm
    return statistics.median(timed(function, calls) for _ in range(repeat))


def pixels(height, width, channels, seed=7):
    generator = numpy.random.default_rng(seed)
    # Smooth colour ramps with some noise: every hue, most saturations.
    y, x = numpy.mgrid[0:height, 0:width]
    image = numpy.empty((height, width, channels), numpy.uint8)
    image[..., 0] = (x * 255 // max(width - 1, 1)).astype(numpy.uint8)
    image[..., 1] = (y * 255 // max(height - 1, 1)).astype(numpy.uint8)
    image[..., 2] = generator.integers(0, 256, (height, width), dtype=numpy.uint8)
    if channels == 4:
        image[..., 3] = 255
    return image


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--json", help="also write the figures here")
    args = parser.parse_args()
    if pixtune._native is None:
        sys.exit("python_memory: the extension pixtune._native is not built for " + sys.executable)
    results = {}

    # Small images, as a data loader sees them.
    small = pixels(224, 224, 3)
    image = Image.fromarray(small, "RGB")
    work = small.copy()
    results["small_apply_ms"] = 1e3 * median_of(args.repeat, lambda: pixtune.apply(small, STEPS), 500)
    results["small_apply_inplace_ms"] = 1e3 * median_of(args.repeat, lambda: pixtune.apply_inplace(work, STEPS), 500)
    results["small_pillow_color_ms"] = 1e3 * median_of(
        args.repeat, lambda: ImageEnhance.Color(image).enhance(1.2), 500)

    # A 12 MP photograph's worth of pixels, against the pass alone.
    large = pixels(3000, 4000, 4)
    results["large_apply_inplace_ms"] = 1e3 * median_of(args.repeat, lambda: pixtune.apply_inplace(large, STEPS), 3)
    results["large_c_pass_ms"] = 1e3 * statistics.median(
        pixtune._native.time_pass(large, [("saturation", (20,))], 3) for _ in range(args.repeat))

    # 12 MP of RGB: brightness, a table of each channel's level, against
    # Pillow's table op on the same pixels.
    rgb = pixels(3000, 4000, 3)
    rgb_work = rgb.copy()
    rgb_image = Image.fromarray(rgb, "RGB")
    brightness = [("brightness", 20)]
    offset = 20 * 255 // 100
    table = [min(255, level + offset) for level in range(256)] * 3
    if pixtune.apply(rgb, brightness).tobytes() != rgb_image.point(table).tobytes():
        sys.exit("python_memory: brightness and Pillow's point give other bytes")
    results["rgb_apply_ms"] = 1e3 * median_of(args.repeat, lambda: pixtune.apply(rgb, brightness), 3)
    results["rgb_apply_inplace_ms"] = 1e3 * median_of(
        args.repeat, lambda: pixtune.apply_inplace(rgb_work, brightness), 3)
    results["rgb_apply_pil_ms"] = 1e3 * median_of(args.repeat, lambda: pixtune.apply(rgb_image, brightness), 3)
    results["rgb_pillow_point_ms"] = 1e3 * median_of(args.repeat, lambda: rgb_image.point(table), 3)

    # Threads: the GIL is let go during the work.
    per_thread = [pixels(1000, 1000, 4, seed) for seed in range(4)]

    def apply(array):
        pixtune.apply_inplace(array, STEPS)

    def c_pass(array):
        pixtune._native.time_pass(array, [("saturation", (20,))], 1)

    def run(count, work=apply, calls=20):
        def worker(array):
            for _ in range(calls):
                work(array)

        threads = [threading.Thread(target=worker, args=(per_thread[k],)) for k in range(count)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return (time.perf_counter() - start) / (count * calls)

    one = statistics.median(run(1) for _ in range(args.repeat))
    four = statistics.median(run(4) for _ in range(args.repeat))
    results["threads_1_ms_per_call"] = 1e3 * one
    results["threads_4_ms_per_call"] = 1e3 * four
    results["threads_speedup"] = one / four
    # What the machine gives the C pass alone on 4 threads: the ceiling.
    results["threads_c_pass_speedup"] = (statistics.median(run(1, c_pass) for _ in range(args.repeat))
                                         / statistics.median(run(4, c_pass) for _ in range(args.repeat)))

    print("224 x 224 saturation: apply %.3f ms, apply_inplace %.3f ms, Pillow ImageEnhance.Color %.3f ms (%.2f x)"
          % (results["small_apply_ms"], results["small_apply_inplace_ms"], results["small_pillow_color_ms"],
             results["small_pillow_color_ms"] / results["small_apply_ms"]))
    print("12 MP saturation: apply_inplace %.1f ms, the C pass %.1f ms (%.3f x)"
          % (results["large_apply_inplace_ms"], results["large_c_pass_ms"],
             results["large_apply_inplace_ms"] / results["large_c_pass_ms"]))
    print("12 MP RGB brightness: apply %.1f ms, apply_inplace %.1f ms, apply of a PIL image %.1f ms, "
          "Pillow point %.1f ms (apply %.2f x Pillow)"
          % (results["rgb_apply_ms"], results["rgb_apply_inplace_ms"], results["rgb_apply_pil_ms"],
             results["rgb_pillow_point_ms"], results["rgb_apply_ms"] / results["rgb_pillow_point_ms"]))
    print("1 MP saturation, per call: 1 thread %.2f ms, 4 threads %.2f ms (%.2f x; the C pass alone %.2f x)"
          % (results["threads_1_ms_per_call"], results["threads_4_ms_per_call"], results["threads_speedup"],
             results["threads_c_pass_speedup"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
