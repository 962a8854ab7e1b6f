#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The distributed batch's throughput against the tool's batch mode, by hand.

    PIXTUNE_LIBRARY=build/d/libpixtune.so PIXTUNE_NATIVE=build/d/python/pixtune/_native....so \\
        PIXTUNE_TOOL=build/d/pixtune PYTHONPATH=python \\
        /usr/bin/python3 bench/dask_batch.py --tool build/d/pixtune --work /dev/shm/pixtune-dask-bench \\
        --cpus 0-7 --workers 8

Files per second of `pixtune levels 16 235 1.1 --out-dir W -j N` and of
`python3 -m pixtune batch levels 16 235 1.1 --out-dir W --workers N` (a
local cluster started and stopped by the run, as a user gets it), and of
pixtune.distributed.run_batch on a cluster already running (the batch
alone), given its scheduler's address (run_batch connects a client of its
own) and given a client of the caller's, for each N; then the start and stop of a local cluster of N
workers on its own. The inputs are symbolic links to one small JPEG
(320 x 240, made here) and to a 12 MP JPEG (--photo, by default the one
scripts/bench.sh makes); the outputs go to --work, best a tmpfs. Each
figure is the median of --repetitions runs, with the spread (lowest and
highest) after it; the two sides of a row run one after the other in each
repetition, so that a change of the machine's load falls on both. --cpus
pins this process, and so the tool, the command and every worker of the
clusters, to the same CPUs. The load average is printed before and after.
The last column is what the command adds to run_batch on a running
cluster: the start and the stop of its own local cluster, and its import.
Needs Debian's python3-distributed, hence /usr/bin/python3.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WORDS = ["levels", "16", "235", "1.1"]


def small_photo(tool, directory):
    """A 320 x 240 JPEG with some detail, made from a BMP written here."""
    width, height = 320, 240
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes(((x * 3 + y) % 256, (y * 2 + x // 3) % 256, (x * y // 7) % 256, 255))
        rows.append(bytes(row))
    data = b"".join(reversed(rows))
    bmp = os.path.join(directory, "small.bmp")
    with open(bmp, "wb") as file:
        file.write(b"BM" + (54 + len(data)).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little")
                   + (40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little")
                   + (1).to_bytes(2, "little") + (32).to_bytes(2, "little") + bytes(4)
                   + len(data).to_bytes(4, "little") + bytes(16) + data)
    jpeg = os.path.join(directory, "small.jpg")
    subprocess.run([tool, "invert", bmp, jpeg], check=True)
    return jpeg


def links(source, directory, count):
    os.makedirs(directory)
    paths = []
    for k in range(count):
        path = os.path.join(directory, "p%04d.jpg" % k)
        os.symlink(source, path)
        paths.append(path)
    return paths


def timed(command, out):
    shutil.rmtree(out, ignore_errors=True)
    started = time.perf_counter()
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True, help="scratch directory, emptied and removed")
    parser.add_argument("--photo", default=os.path.join(HERE, "..", "build", "bench", "inputs", "photo-12mp.jpg"))
    parser.add_argument("--small", type=int, default=400, help="small files")
    parser.add_argument("--large", type=int, default=32, help="12 MP files")
    parser.add_argument("--workers", default="2,8")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--cpus", help="pin everything to these CPUs, like 0-7 or 0,2,4")
    args = parser.parse_args()
    if args.cpus:
        cpus = set()
        for part in args.cpus.split(","):
            first, _, last = part.partition("-")
            cpus.update(range(int(first), int(last or first) + 1))
        os.sched_setaffinity(0, cpus)
    print("CPUs: %s; load average before: %.1f %.1f %.1f" % ((sorted(os.sched_getaffinity(0)),) + os.getloadavg()))

    import distributed
    from pixtune import distributed as batch

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    try:
        sets = [("320x240 JPEG", links(small_photo(args.tool, args.work), os.path.join(args.work, "small"),
                                       args.small))]
        if os.path.exists(args.photo):
            sets.append(("12 MP JPEG", links(os.path.abspath(args.photo), os.path.join(args.work, "large"),
                                             args.large)))
        else:
            print("no %s: the 12 MP case is left out (scripts/bench.sh makes it)" % args.photo, file=sys.stderr)
        out = os.path.join(args.work, "out")
        print("| files | N | tool -j N | python3 -m pixtune batch --workers N | run_batch on a running cluster "
              "| running cluster / tool | with a client of the caller's | / tool | the command's own cluster adds |")
        print("|---|---|---|---|---|---|---|---|---|")
        starts = {}
        for n in [int(w) for w in args.workers.split(",")]:
            cluster_times = []
            for name, inputs in sets:
                tool, module, running, with_client = [], [], [], []
                cluster = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                                   dashboard_address=":0", silence_logs=50)
                client = distributed.Client(cluster, set_as_default=False)
                try:
                    for _ in range(args.repetitions):
                        tool.append(timed([args.tool] + WORDS + ["-o", out, "-j", str(n), "-q"] + inputs, out))
                        module.append(timed([sys.executable, "-m", "pixtune", "batch"] + WORDS
                                            + ["-o", out, "--workers", str(n), "-q"] + inputs, out))
                        shutil.rmtree(out, ignore_errors=True)
                        started = time.perf_counter()
                        results = batch.run_batch([("levels", 16, 235, 1.1)], inputs, out,
                                                  scheduler=cluster.scheduler_address)
                        running.append(time.perf_counter() - started)
                        assert all(r.ok for r in results)
                        shutil.rmtree(out, ignore_errors=True)
                        started = time.perf_counter()
                        results = batch.run_batch([("levels", 16, 235, 1.1)], inputs, out, client=client)
                        with_client.append(time.perf_counter() - started)
                        assert all(r.ok for r in results)
                finally:
                    client.close()
                    cluster.close()
                def rate(times):
                    return "%.1f files/s (%.1f-%.1f)" % (len(inputs) / statistics.median(times),
                                                         len(inputs) / max(times), len(inputs) / min(times))
                def ratio(times):
                    ratios = [t / r for t, r in zip(tool, times)]
                    return "%.2f (%.2f-%.2f)" % (statistics.median(ratios), min(ratios), max(ratios))
                added = [m - r for m, r in zip(module, running)]
                print("| %d %s | %d | %s | %s | %s | %s | %s | %s | %.2f s (%.2f-%.2f) |"
                      % (len(inputs), name, n, rate(tool), rate(module), rate(running), ratio(running),
                         rate(with_client), ratio(with_client), statistics.median(added), min(added), max(added)))
                sys.stdout.flush()
            for _ in range(args.repetitions):
                started = time.perf_counter()
                cluster = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                                   dashboard_address=":0", silence_logs=50)
                client = distributed.Client(cluster, set_as_default=False)
                up = time.perf_counter() - started
                client.close()
                cluster.close()
                cluster_times.append((up, time.perf_counter() - started - up))
            starts[n] = cluster_times
        for n, times in starts.items():
            print("local cluster of %d workers: start %.2f s, stop %.2f s (medians of %d)"
                  % (n, statistics.median(t[0] for t in times), statistics.median(t[1] for t in times),
                     len(times)))
        print("load average after: %.1f %.1f %.1f" % os.getloadavg())
    finally:
        shutil.rmtree(args.work, ignore_errors=True)


if __name__ == "__main__":
    main()
