#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Batch mode's throughput: files per second for 1, 2, 4, ... workers up to
the CPUs this process may use, on 1 MP and 12 MP photographs, through the
built tool (`pixtune brightness 20 --out-dir ... -j N`).

Each worker count gets the same number of files per worker, so that every
count ends on full rounds and the figures compare. The inputs are symbolic
links to one file per size (the page cache holds it either way); the outputs
go to --work, best a tmpfs. Writes one JSON object to --json."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time


def worker_counts(cpus):
    counts, n = [], 1
    while n < cpus:
        counts.append(n)
        n *= 2
    counts.append(cpus)
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--inputs", required=True, help="directory of photo-1mp.jpg and photo-12mp.jpg")
    parser.add_argument("--work", required=True, help="scratch directory, emptied and removed")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--per-worker-1mp", type=int, default=12)
    parser.add_argument("--per-worker-12mp", type=int, default=3)
    parser.add_argument("--json", required=True)
    args = parser.parse_args()

    cpus = len(os.sched_getaffinity(0))
    counts = worker_counts(cpus)
    results = {"cpus": cpus, "sizes": []}
    for size, per_worker in (("1mp", args.per_worker_1mp), ("12mp", args.per_worker_12mp)):
        source = os.path.abspath(os.path.join(args.inputs, "photo-%s.jpg" % size))
        in_dir = os.path.join(args.work, "in-" + size)
        out_dir = os.path.join(args.work, "out-" + size)
        os.makedirs(in_dir, exist_ok=True)
        files = []
        for k in range(per_worker * cpus):
            link = os.path.join(in_dir, "f%04d.jpg" % k)
            if not os.path.lexists(link):
                os.symlink(source, link)
            files.append(link)
        runs = []
        for n in counts:
            chosen = files[: per_worker * n]
            command = [args.tool, "brightness", "20", "--out-dir", out_dir, "-j", str(n), "--quiet", "--"] + chosen
            seconds = []
            for _ in range(args.repetitions):
                start = time.perf_counter()
                done = subprocess.run(command, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
                elapsed = time.perf_counter() - start
                if done.returncode != 0:
                    sys.stderr.write(done.stderr.decode(errors="replace"))
                    sys.exit("batch.py: %s failed with %d" % (" ".join(command[:8]), done.returncode))
                seconds.append(elapsed)
            rates = [len(chosen) / s for s in seconds]
            runs.append({"workers": n, "files": len(chosen), "files_per_second": rates})
            sys.stderr.write("batch %s: %2d workers, %3d files: %.1f files/s (median of %d)\n"
                             % (size, n, len(chosen), statistics.median(rates), len(rates)))
        results["sizes"].append({"size": size, "runs": runs})
        shutil.rmtree(out_dir, ignore_errors=True)
    shutil.rmtree(args.work, ignore_errors=True)
    with open(args.json, "w") as out:
        json.dump(results, out, indent=1)


if __name__ == "__main__":
    main()
