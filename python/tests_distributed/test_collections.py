# SPDX-License-Identifier: MIT
"""apply_array and apply_bag: Dask collections of images in memory, the
same bytes as the package's calls on each image alone."""

import unittest

import dask.array
import dask.bag
import numpy

import pixtune
from pixtune import distributed as batch

STEPS = [("levels", 16, 235, 1.1), ("saturation", 20), ("vignette", 30, 60)]


def frames(count, channels, seed=3):
    rng = numpy.random.default_rng(seed)
    return rng.integers(0, 256, (count, 9, 13, channels), dtype=numpy.uint8)


class ApplyArray(unittest.TestCase):
    def test_the_same_bytes_as_each_image_alone(self):
        # Uneven chunks (the last shorter), RGB and RGBA; each image of a
        # stack as if alone (a vignette's centre is each image's own).
        for channels in (3, 4):
            with self.subTest(channels=channels):
                given = frames(7, channels)
                stacks = dask.array.from_array(given, chunks=(3, -1, -1, -1))
                adjusted = batch.apply_array(stacks, STEPS)
                self.assertEqual(adjusted.chunks, stacks.chunks)
                self.assertEqual(adjusted.dtype, numpy.uint8)
                done = adjusted.compute(scheduler="synchronous")
                for k in range(len(given)):
                    numpy.testing.assert_array_equal(done[k], pixtune.apply(given[k].copy(), STEPS))
                numpy.testing.assert_array_equal(given, frames(7, channels))  # the input left as it was

    def test_refused_before_anything_is_computed(self):
        good = dask.array.from_array(frames(4, 4), chunks=(2, -1, -1, -1))
        with self.assertRaisesRegex(batch.PlanError, "saturation"):
            batch.apply_array(good, [("saturation", 101)])
        cases = [
            (good.astype(numpy.uint16), "uint8"),
            (good[0], "N x H x W"),
            (good[..., :2], "N x H x W"),
            (good.rechunk((2, 5, -1, -1)), "chunked along N only"),
        ]
        for array, said in cases:
            with self.subTest(said=said, shape=array.shape):
                with self.assertRaisesRegex(ValueError, said):
                    batch.apply_array(array, STEPS)


class ApplyBag(unittest.TestCase):
    def test_the_same_bytes_as_each_file_alone(self):
        # PNG and JPEG inputs, one with EXIF (carried, or not with strip),
        # into each format with the encode options.
        exif = b"Exif\0\0MM\0*\0\0\0\x08\0\0\0\0\0\0"
        data = [pixtune.encode(frames(1, 4, seed)[0], "png") for seed in range(3)]
        data.append(pixtune.encode(frames(1, 3, 9)[0], "jpg", metadata={"exif": exif}))
        cases = [dict(format="png"), dict(format="jpg", quality=70, compact=True), dict(format="BMP", strip=True),
                 dict(format="jpeg", auto_orient=True)]
        for options in cases:
            with self.subTest(**options):
                got = batch.apply_bag(dask.bag.from_sequence(data, npartitions=2), STEPS, **options)
                got = got.compute(scheduler="synchronous")
                self.assertEqual(len(got), len(data))
                for given, result in zip(data, got):
                    image = pixtune.decode(given, auto_orient=options.get("auto_orient", False))
                    pixtune.apply_inplace(image, STEPS)
                    expected = pixtune.encode(image, options["format"], quality=options.get("quality", 92),
                                              compact=options.get("compact", False),
                                              metadata={} if options.get("strip") else None)
                    self.assertEqual(result, expected)
                carried = exif[6:] in got[-1]
                self.assertEqual(carried, not options.get("strip") and options["format"].lower() != "bmp")

    def test_refused_before_anything_is_computed_and_a_bad_file_when_computed(self):
        files = dask.bag.from_sequence([b"not an image"], npartitions=1)
        with self.assertRaisesRegex(batch.PlanError, "saturation"):
            batch.apply_bag(files, [("saturation", 101)], format="png")
        for options, error in ((dict(format="webp"), ValueError), (dict(format="png", quality=0), ValueError),
                               (dict(format="png", strip=1), TypeError)):
            with self.subTest(**options):
                with self.assertRaises(error):
                    batch.apply_bag(files, STEPS, **options)
        with self.assertRaises(pixtune.DecodeError):
            batch.apply_bag(files, STEPS, format="png").compute(scheduler="synchronous")


if __name__ == "__main__":
    unittest.main()
