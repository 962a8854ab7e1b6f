#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times whole processes of the tool, one file at a time, pinned to one CPU.

    bench/whole_process.py [--runs N] [--cpu CPUS] [--out-dir DIR] [--batch FILES [--jobs J]]
        [--no-huge-pages] [--pause SECONDS] [--json FILE] -i INPUT [-i INPUT ...] NAME=TOOL ...

Each NAME=TOOL is a build of the tool (build/release/pixtune, or an older
build beside it); every round runs `TOOL brightness INPUT OUT 10` once for
every tool and input, in turn, so that the builds meet the same state of the
machine, pinned to CPUS (a taskset list: 13, or 13,14). OUT is on DIR
(default /dev/shm), which is memory. For each tool and input it prints the
median and 90th percentile of the wall time, their ratio, and the median
user and system times (from the process's own rusage, its workers
included), and the kernel's counters of huge-page faults and compaction
stalls over the whole run (the whole machine's: other work moves them too).

--batch runs a batch instead of one file: `TOOL brightness 10 --out-dir D
-j J --quiet -- FILES...`, FILES symbolic links to INPUT in DIR, and prints
the figures of the whole batch and its milliseconds per file.

--no-huge-pages starts every process with transparent huge pages disabled
(prctl PR_SET_THP_DISABLE, which the process keeps across exec): what the
tool costs where the system gives it none.

--pause rests before every run. Memory a process frees is, on some virtual
machines, handed back to the host after a delay (free page reporting, two
seconds by default); a process that starts after such a rest gets pages the
host must provide afresh, where one that follows another at once gets the
pages the last one freed.
"""
import argparse
import ctypes
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

PR_SET_THP_DISABLE = 41


def vmstat():
    counters = {}
    with open("/proc/vmstat") as f:
        for line in f:
            key, value = line.split()
            counters[key] = int(value)
    return counters


def percentile(values, p):
    ordered = sorted(values)
    k = (len(ordered) - 1) * p / 100.0
    low = int(k)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (k - low)


def no_thp():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_THP_DISABLE)")


def run_once(tool, cpus, input_path, out_path, thp_off, batch=None):
    if batch:
        links, jobs = batch
        os.mkdir(out_path)
        argv = ["taskset", "-c", cpus, tool, "brightness", "10", "--out-dir", out_path, "-j", str(jobs), "--quiet",
                "--"] + links
    else:
        argv = ["taskset", "-c", cpus, tool, "brightness", input_path, out_path, "10"]
    begin = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE if batch else None,
                            preexec_fn=no_thp if thp_off else None)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - begin
    said = proc.stderr.read().decode(errors="replace") if batch else ""  # the batch's summary line
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv[:8]), said))
    if batch and len(os.listdir(out_path)) != len(batch[0]):
        sys.exit("missing outputs: %s" % " ".join(argv[:8]))
    return wall * 1e3, usage.ru_utime * 1e3, usage.ru_stime * 1e3, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--cpu", default=os.environ.get("PIXTUNE_BENCH_CPU", "2"), help="CPUS, as taskset takes them")
    parser.add_argument("--out-dir", default="/dev/shm")
    parser.add_argument("--batch", type=int, default=0, help="a batch of this many files per run")
    parser.add_argument("--jobs", type=int, default=1, help="the batch's workers (-j)")
    parser.add_argument("--no-huge-pages", action="store_true")
    parser.add_argument("--pause", type=float, default=0.0,
                        help="seconds of rest before each run, as between calls a person makes")
    parser.add_argument("--json", help="also write the timings here")
    parser.add_argument("-i", "--input", action="append", required=True, help="an image to brighten")
    parser.add_argument("tools", nargs="+", metavar="NAME=TOOL")
    args = parser.parse_args()
    tools = [t.split("=", 1) for t in args.tools]
    inputs = args.input
    if any(len(t) != 2 for t in tools):
        parser.error("each tool as NAME=TOOL")

    times = {(name, path): [] for name, _ in tools for path in inputs}
    batches = {}
    if args.batch:
        for k, path in enumerate(inputs):
            links = []
            for n in range(args.batch):
                link = os.path.join(args.out_dir, "whole-process-%d-in%d-%03d%s" % (os.getpid(), k, n,
                                                                                os.path.splitext(path)[1]))
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink(os.path.abspath(path), link)
                links.append(link)
            batches[path] = (links, args.jobs)
    before = vmstat()
    for _ in range(args.runs):
        for path in inputs:
            for name, tool in tools:
                if args.pause:
                    time.sleep(args.pause)
                out = os.path.join(args.out_dir, "whole-process-%d.jpg" % os.getpid())
                if args.batch:
                    out = os.path.join(args.out_dir, "whole-process-%d-out" % os.getpid())
                times[(name, path)].append(run_once(tool, args.cpu, path, out, args.no_huge_pages, batches.get(path)))
                if args.batch:
                    shutil.rmtree(out)
                else:
                    os.unlink(out)
    after = vmstat()
    for links, _ in batches.values():
        for link in links:
            os.unlink(link)

    per_file = "  ms/file" if args.batch else ""
    print("%-10s %-28s %8s %8s %6s %8s %8s %8s%s" % ("build", "input", "median", "p90", "ratio", "user", "sys", "peak MB",
                                                       per_file))
    report = []
    for (name, path), runs in times.items():
        wall = [r[0] for r in runs]
        median, p90 = statistics.median(wall), percentile(wall, 90)
        user = statistics.median(r[1] for r in runs)
        system = statistics.median(r[2] for r in runs)
        peak = max(r[3] for r in runs)
        print("%-10s %-28s %8.1f %8.1f %6.2f %8.1f %8.1f %8.1f%s" % (name, os.path.basename(path), median, p90,
                                                                     p90 / median, user, system, peak,
                                                                     " %8.1f" % (median / args.batch) if args.batch
                                                                     else ""))
        report.append({"build": name, "input": path, "batch": args.batch, "jobs": args.jobs if args.batch else 1, "wall_ms": wall, "user_ms": [r[1] for r in runs], "sys_ms": [r[2] for r in runs], "peak_rss_mb": [r[3] for r in runs], "median": median, "p90": p90,
                       "user_median": user, "sys_median": system})
    moved = {k: after[k] - before.get(k, 0) for k in ("thp_fault_alloc", "thp_fault_fallback", "compact_stall",
                                                      "compact_fail", "compact_success", "pgfault")
             if k in after}
    print("kernel counters over the run: " + ", ".join("%s %d" % kv for kv in moved.items()))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": report, "vmstat": moved}, f, indent=1)


if __name__ == "__main__":
    main()
