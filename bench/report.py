#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the one table of a benchmark run (Markdown) from the JSON files of
pixtune_bench_pass, pixtune_bench_calls (Google Benchmark, with repetitions)
and batch.py. Every figure is the median of the repetitions; "spread" is
(slowest - fastest) / median over them, the measure of how noisy the run
was. Ratios are taken between medians of the same run; "met" judges the
median."""

import argparse
import json
import os
import statistics
import sys

TABLE_OPS = ["brightness", "contrast", "invert", "gamma", "levels", "auto_levels", "curves"]
CHANNEL_TABLES = ["white_balance", "colorize", "color_balance"]
SIMPLE = ["grayscale", "sepia", "replace", "vignette"]
HSV = ["saturation", "hue", "selective"]
ORDER = TABLE_OPS + ["vignette", "grayscale", "sepia", "replace"] + CHANNEL_TABLES + HSV
FORMATS = ["jpg", "png", "bmp"]


class Figure:
    def __init__(self, values, error=None):
        self.values = values
        self.error = error

    @property
    def median(self):
        return statistics.median(self.values) if self.values else float("nan")

    @property
    def spread(self):
        if len(self.values) < 2:
            return float("nan")
        return (max(self.values) - min(self.values)) / self.median * 100.0


def load_benchmarks(path):
    """name -> Figure of per-repetition times in milliseconds."""
    if not path or not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    figures = {}
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    for run in data.get("benchmarks", []):
        if run.get("run_type", "iteration") != "iteration":
            continue
        name = run.get("run_name", run["name"]).replace("/real_time", "")
        figure = figures.setdefault(name, Figure([]))
        if run.get("error_occurred"):
            figure.error = run.get("error_message", "error")
            continue
        figure.values.append(run["real_time"] * scale[run.get("time_unit", "ns")])
    return figures


def ms(figure):
    if figure is None:
        return "—"
    if figure.error:
        return "error: " + figure.error
    return "%.1f" % figure.median


def spread(figure):
    if figure is None or figure.error or figure.spread != figure.spread:
        return "—"
    return "%.0f%%" % figure.spread


def ratio(a, b, digits=2):
    if a is None or b is None or a.error or b.error or not a.values or not b.values:
        return "—"
    return "%.*f×" % (digits, a.median / b.median)


def pass_goal(name, figure, copy, pixels):
    if figure is None or figure.error or not figure.values:
        return "", ""
    ns = figure.median * 1e6 / pixels
    if name in TABLE_OPS or name in CHANNEL_TABLES:
        limit = 2.0 * copy.median * 1e6 / pixels if copy and copy.values else None
        goal = "≤ 2 × copy"
        if name == "auto_levels":
            return "≤ 2 × copy (the mapping; the pass adds its histogram)", ""
    elif name in SIMPLE:
        limit, goal = 1.5, "≤ 1.5 ns/px"
    elif name in HSV:
        limit, goal = 4.0, "≤ 4 ns/px"
    else:
        return "", ""
    if limit is None:
        return goal, ""
    return goal, "yes" if ns <= limit else "no (%.1f×)" % (ns / limit)


def print_passes(passes, pixels):
    if not passes:
        print("(no pass figures: pixtune_bench_pass did not run)\n")
        return
    copy = passes.get("pass/photo/memcpy")
    print("### Pixel passes, in memory, %.0f MP, one core\n" % (pixels / 1e6))
    print("| pass | image | ms | ns/px | × copy | spread | fastest ns/px | goal | met |")
    print("|---|---|---:|---:|---:|---:|---:|---|---|")
    rows = [("memcpy", "photo", "memory copy of the block"), ("table_scalar", "photo", "scalar 256-entry table")]
    rows += [(name, "photo", name) for name in ORDER]
    rows += [(name, "random", name) for name in HSV]
    for key, image, label in rows:
        figure = passes.get("pass/%s/%s" % (image, key))
        if figure is None:
            continue
        measured = bool(figure.values) and not figure.error
        ns = "%.2f" % (figure.median * 1e6 / pixels) if measured else "—"
        fastest = "%.2f" % (min(figure.values) * 1e6 / pixels) if measured else "—"
        goal, met = pass_goal(key, figure, copy, pixels) if key in ORDER else ("", "")
        print("| %s | %s | %s | %s | %s | %s | %s | %s | %s |"
              % (label, image, ms(figure), ns, ratio(figure, copy), spread(figure), fastest, goal, met))
    print()


def print_calls(calls):
    if not calls:
        print("(no whole-call figures: pixtune_bench_calls did not run)\n")
        return
    print("### Whole calls on the 12 MP photograph, one core\n")
    print("× floor: against the floor program (read, decode, encode with the distribution's stb, "
          "no adjustment) on the same file; × bright.: against brightness's call on the same file.\n")
    header = "| adjustment |"
    rule = "|---|"
    for fmt in FORMATS:
        up = fmt.upper()
        header += " %s→%s ms | spread | × floor | × bright. |" % (up, up)
        rule += "---:|---:|---:|---:|"
    print(header)
    print(rule)
    for name in ["floor"] + ORDER:
        line = "| %s |" % ("floor program" if name == "floor" else name)
        for fmt in FORMATS:
            figure = calls.get("call/%s/%s" % (fmt, name))
            floor = calls.get("call/%s/floor" % fmt)
            bright = calls.get("call/%s/brightness" % fmt)
            line += " %s | %s | %s | %s |" % (ms(figure), spread(figure), ratio(figure, floor),
                                              ratio(figure, bright) if name != "floor" else "")
        print(line)
    print()
    notes = []
    for fmt, limit in (("jpg", 0.90), ("png", 0.70)):
        bright, floor = calls.get("call/%s/brightness" % fmt), calls.get("call/%s/floor" % fmt)
        if bright and floor and bright.values and floor.values:
            r = bright.median / floor.median
            notes.append("brightness %s→%s %.2f× the floor (goal ≤ %.2f×): %s"
                         % (fmt.upper(), fmt.upper(), r, limit, "met" if r <= limit else "not met"))
    over = []
    for fmt in FORMATS:
        bright = calls.get("call/%s/brightness" % fmt)
        for name in ORDER:
            figure = calls.get("call/%s/%s" % (fmt, name))
            if figure and bright and figure.values and bright.values and figure.median > 1.05 * bright.median:
                over.append("%s %s %.2f×" % (name, fmt.upper(), figure.median / bright.median))
    notes.append("calls more than 5%% over brightness's on the same file: %s"
                 % (", ".join(over) if over else "none"))
    for note in notes:
        print("- " + note)
    print()


def print_batch(path):
    if not path or not os.path.exists(path):
        print("(no batch figures: batch.py did not run)\n")
        return
    with open(path) as f:
        data = json.load(f)
    print("### Batch mode, `pixtune brightness 20 --out-dir DIR -j N`, JPEG→JPEG, %d CPUs\n" % data["cpus"])
    print("| photo | workers | files | files/s | spread | × one worker | ÷ workers (goal ≥ 0.80) |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for size in data["sizes"]:
        one = None
        for run in size["runs"]:
            figure = Figure(run["files_per_second"])
            if one is None:
                one = figure.median
            speedup = figure.median / one
            print("| %s | %d | %d | %.1f | %s | %.2f× | %.2f |"
                  % (size["size"].replace("mp", " MP"), run["workers"], run["files"], figure.median,
                     spread(figure), speedup, speedup / run["workers"]))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pass-json")
    parser.add_argument("--calls-json")
    parser.add_argument("--batch-json")
    parser.add_argument("--pixels", type=float, default=12e6)
    parser.add_argument("--title", default="pixtune benchmarks")
    parser.add_argument("--machine", default="", help="lines about the machine and the run, ';'-separated")
    args = parser.parse_args()
    print("## %s\n" % args.title)
    for line in filter(None, (part.strip() for part in args.machine.split(";"))):
        print("- " + line)
    print()
    print_passes(load_benchmarks(args.pass_json), args.pixels)
    print_calls(load_benchmarks(args.calls_json))
    print_batch(args.batch_json)


if __name__ == "__main__":
    sys.exit(main())
