#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What carrying the metadata costs batch mode: the tool's batch over
wallpaper photographs (`pixtune saturation 10 --out-dir ... -j 8`), with
the metadata carried (the default) and with --strip, in alternating runs;
then a check that every output carries its input's orientation, colour
profile, camera make and XMP rating.

The inputs are the photographs given, and copies of the first two made
the way phones and editors leave photos: one with EXIF Orientation 6 and
an XMP rating, one with a colour profile of several APP2 parts (made here,
about 600 KB) as well. Each input is linked several times under other
names, so that every worker has several files. Writes one JSON object to
--json and prints one summary line."""

import argparse
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

TAGS = ["Orientation", "ProfileDescription", "Make", "Rating"]


def icc_profile(description, padding):
    """A small ICC v2 display profile with a description and a private
    tag of padding, as the tests make it."""
    desc = b"desc" + bytes(4) + struct.pack(">I", len(description) + 1) + description.encode() + b"\0"
    desc += bytes(8) + bytes(3) + bytes(67)
    desc += bytes(-len(desc) % 4)
    pad = b"zzzz" + bytes(4) + bytes((k * 7) & 0xFF for k in range(padding))
    pad += bytes(-len(pad) % 4)
    tags_at = 128 + 4 + 2 * 12
    header = struct.pack(">I", tags_at + len(desc) + len(pad)) + b"none" + struct.pack(">I", 0x02100000)
    header += b"mntrRGB XYZ " + struct.pack(">6H", 2024, 1, 1, 1, 1, 1) + b"acsp"
    header += bytes(68 - len(header)) + struct.pack(">3I", 0xF6D6, 0x10000, 0xD32D)
    header += bytes(128 - len(header))
    table = struct.pack(">I", 2) + b"desc" + struct.pack(">II", tags_at, len(desc))
    table += b"zzzz" + struct.pack(">II", tags_at + len(desc), len(pad))
    return header + table + desc + pad


def exiftool(*args):
    return subprocess.run(["exiftool", *args], check=True, capture_output=True, text=True).stdout


def tags_of(paths):
    out = json.loads(exiftool("-j", "-n", *["-" + t for t in TAGS], *paths))
    return {os.path.basename(entry["SourceFile"]): tuple(entry.get(t) for t in TAGS) for entry in out}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True, help="scratch directory, emptied and removed")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--copies", type=int, default=4, help="links to each input")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--json", required=True)
    parser.add_argument("photos", nargs="+")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    sources = os.path.join(args.work, "sources")
    inputs = os.path.join(args.work, "inputs")
    os.makedirs(sources)
    os.makedirs(inputs)
    originals = []
    for photo in args.photos:
        target = os.path.join(sources, os.path.basename(photo))
        shutil.copyfile(photo, target)
        originals.append(target)
    turned = os.path.join(sources, "phone-turned.jpg")
    profiled = os.path.join(sources, "phone-profiled.jpg")
    shutil.copyfile(originals[0], turned)
    shutil.copyfile(originals[1 % len(originals)], profiled)
    profile = os.path.join(args.work, "profile.icc")
    with open(profile, "wb") as f:
        f.write(icc_profile("Adobe RGB (1998) bench", 600000))
    exiftool("-q", "-overwrite_original", "-Orientation#=6", "-XMP:Rating=4", "-Make=Bench", turned)
    exiftool("-q", "-overwrite_original", "-ICC_Profile<=" + profile, "-Orientation#=8", "-Make=Bench", profiled)
    sources_list = originals + [turned, profiled]
    for source in sources_list:
        stem, ext = os.path.splitext(os.path.basename(source))
        for k in range(args.copies):
            os.symlink(source, os.path.join(inputs, "%s-%d%s" % (stem, k, ext)))
    names = sorted(os.listdir(inputs))
    paths = [os.path.join(inputs, n) for n in names]

    def run(strip, out):
        shutil.rmtree(out, ignore_errors=True)
        words = [args.tool, "saturation", "10", "--out-dir", out, "-j", str(args.jobs), "--quiet"]
        if strip:
            words.append("--strip")
        start = time.perf_counter()
        done = subprocess.run(words + ["--"] + paths, capture_output=True, text=True)
        took = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("metadata_batch.py: the batch failed: " + done.stderr)
        return took

    keep_dir, strip_dir = os.path.join(args.work, "keep"), os.path.join(args.work, "strip")
    run(False, keep_dir)  # a first run each, for the page cache
    run(True, strip_dir)
    keep, strip = [], []
    for r in range(args.repetitions):
        # Alternating, the order changing each round, so a slow spell of
        # the machine weighs on both.
        for stripped in ((False, True) if r % 2 == 0 else (True, False)):
            (strip if stripped else keep).append(run(stripped, strip_dir if stripped else keep_dir))

    wanted = tags_of(paths)
    got = tags_of([os.path.join(keep_dir, n) for n in names])
    stripped = tags_of([os.path.join(strip_dir, n) for n in names])
    lost = [n for n in names if got.get(n) != wanted[n]]
    left = [n for n in names if any(v is not None for v in stripped.get(n, ()))]

    keep_s, strip_s = statistics.median(keep), statistics.median(strip)
    overhead = (keep_s / strip_s - 1.0) * 100.0
    result = {
        "files": len(names),
        "jobs": args.jobs,
        "repetitions": args.repetitions,
        "keep_seconds": keep,
        "strip_seconds": strip,
        "keep_median": keep_s,
        "strip_median": strip_s,
        "overhead_percent": overhead,
        "metadata_lost": lost,
        "metadata_left_by_strip": left,
    }
    with open(args.json, "w") as f:
        json.dump(result, f, indent=1)
    shutil.rmtree(args.work, ignore_errors=True)
    print("metadata carried in batch mode: %d files, -j %d, median of %d runs: %.3f s with metadata, "
          "%.3f s with --strip, %+.1f %%; every output keeps its metadata: %s"
          % (len(names), args.jobs, args.repetitions, keep_s, strip_s, overhead,
             "yes" if not lost and not left else "NO (%s)" % ", ".join(lost + left)))
    return 1 if lost or left else 0


if __name__ == "__main__":
    sys.exit(main())
