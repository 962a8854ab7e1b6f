#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The tables of bench/README.md from the JSON that bench/stalls.sh wrote.

    bench/stalls_table.py [DIR]        (default build/bench/stalls)

One row per state, rhythm and build for the one-file runs (median, 90th
percentile, their ratio, the median system time, at 12 and 24 MP), then one
per state, workers and build for the batches (milliseconds per file, from the
batch's wall time), with the largest peak memory of a process.
"""
import json
import os
import sys

SIZES = ("12mp", "24mp")


def load(path):
    with open(path) as f:
        return json.load(f)["runs"]


def cells(runs, build, per_file=1):
    out = []
    for size in SIZES:
        r = next(r for r in runs if r["build"] == build and size in os.path.basename(r["input"]))
        out += ["%.1f" % (r["median"] / per_file), "%.1f" % (r["p90"] / per_file), "%.2f" % (r["p90"] / r["median"]),
                "%.0f" % r["sys_median"] if per_file == 1 else "%.0f" % max(r.get("peak_rss_mb", [0]))]
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/bench/stalls"
    names = sorted(os.listdir(folder))
    print("| state | rhythm | build | 12 MP median | p90 | p90/median | sys | 24 MP median | p90 | p90/median | sys |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for load_name in ("quiet", "busy"):
        for cache in ("empty", "full"):
            for rhythm in ("back-to-back", "rested"):
                name = "%s-%s-%s.json" % (load_name, cache, rhythm)
                if name not in names:
                    continue
                runs = load(os.path.join(folder, name))
                for k, build in enumerate(sorted({r["build"] for r in runs}, key=lambda b: b != "old")):
                    state = "%s, cache %s" % (load_name, cache) if rhythm == "back-to-back" and k == 0 else ""
                    shown = rhythm.replace("-", " ") if k == 0 else ""
                    print("| " + " | ".join([state, shown, build] + cells(runs, build)) + " |")
    batches = [n for n in names if "-batch-j" in n]
    if not batches:
        return
    print()
    print("| state | workers | build | 12 MP ms/file | p90 | p90/median | peak MB | 24 MP ms/file | p90 | p90/median "
          "| peak MB |")
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name in batches:
        runs = load(os.path.join(folder, name))
        state, jobs = name[:-len(".json")].split("-batch-j")
        for k, build in enumerate(sorted({r["build"] for r in runs}, key=lambda b: b != "old")):
            per_file = runs[0]["batch"]
            print("| " + " | ".join([state.replace("-", ", cache ") if k == 0 else "", jobs if k == 0 else "", build]
                                    + cells(runs, build, per_file)) + " |")


if __name__ == "__main__":
    main()
