#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""pixtune side by side with stb alone, libvips, Pillow and ImageMagick: the
same job (brightness +20 %, a shift of 51 levels on red, green and blue,
file to file) on the 12 MP photograph, JPEG to JPEG and PNG to PNG, one
thread, pinned to one CPU, the median of --runs runs of every case.

Every case is one process per run, started from here: its wall time from
the start of the process to its end is the "process" figure; where the
process times its own file-to-file work (the stb program, the library's
export, Pillow) that is the "in process" figure. The runs go in rounds, each
round every case once in a new random order, after one warm-up round (which
also fills the page cache) whose outputs are checked first: every output
decodes to the input's size, every PNG holds pixtune's pixels, every JPEG
is close to pixtune's, and the stb program's files are pixtune's bytes (the
library's codecs must write stb's bytes). A failed check is a failure of the
run. Prints a Markdown section, with the issue's targets as met / not met;
writes the raw figures to --json. Run with Debian's /usr/bin/python3 (it
needs python3-pil)."""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import PIL
from PIL import Image, ImageChops, ImageStat

PERCENT = 20
SHIFT = PERCENT * 255 // 100  # pixtune's brightness: 20 % is 51 levels
FORMATS = ["jpg", "png"]
# Debian's own programs, by path: a program of the same name earlier on PATH
# is not the peer this measures.
VIPS = "/usr/bin/vips"
CONVERT_CANDIDATES = ["/usr/bin/convert-im6.q16", "/usr/bin/magick", "/usr/bin/convert"]
PYTHON = "/usr/bin/python3"
# How far a peer's JPEG may lie from pixtune's, as the mean absolute
# difference of the decoded red, green and blue bytes: different decoders
# and encoders at the same quality differ by about a level; a missing or
# doubled shift differs by tens.
JPEG_TOLERANCE = 4.0


class Case:
    """One row of the table: how to run it on a format, and what it was told."""

    def __init__(self, key, label, timed_inside, formats, told, command, env=None):
        self.key, self.label, self.timed_inside = key, label, timed_inside
        self.formats, self.told, self.command, self.env = formats, told, command, env or {}


def make_cases(args):
    convert = next((c for c in CONVERT_CANDIDATES if os.access(c, os.X_OK)), None)
    pillow = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer_pillow.py")
    vips_job = {"jpg": ["1", str(SHIFT)], "png": ["1 1 1 1", "%d %d %d 0" % (SHIFT, SHIFT, SHIFT)]}

    def vips(i, o, f):
        return [VIPS, "linear", i, o + ("[Q=92]" if f == "jpg" else ""), *vips_job[f], "--uchar"]

    def magick(i, o, f):
        quality = ["-quality", "92"] if f == "jpg" else []
        return [convert, "-limit", "thread", "1", i, "-evaluate", "add", "%d%%" % PERCENT, *quality, o]

    both = FORMATS
    return [
        Case("stb", "stb (the bench's C program)", True, both,
             "`pixtune_peer_stb IN OUT %d`: read whole, `stbi_load_from_memory` to RGBA, table +%d on RGB, "
             "`stbi_write_jpg` quality 92 / `stbi_write_png` stride width × 4" % (SHIFT, SHIFT),
             lambda i, o, f: [args.stb, i, o, str(SHIFT)]),
        Case("export", "pixtune, the export", True, both,
             "`pixtune_brightness(IN, OUT, %d)` from a C program linking the shared library" % PERCENT,
             lambda i, o, f: [args.export, i, o, str(PERCENT)]),
        Case("tool", "pixtune, the tool", False, both,
             "`pixtune brightness IN OUT %d`" % PERCENT,
             lambda i, o, f: [args.tool, "brightness", i, o, str(PERCENT)]),
        Case("vips", "libvips", False, both,
             "`VIPS_CONCURRENCY=1 vips linear IN OUT[Q=92] 1 %d --uchar` (PNG: `OUT \"1 1 1 1\" \"%d %d %d 0\" "
             "--uchar`, alpha kept; default PNG compression)" % (SHIFT, SHIFT, SHIFT, SHIFT),
             vips, {"VIPS_CONCURRENCY": "1"}),
        Case("pillow", "Pillow", True, both,
             "`Image.open`, `point` with a table +%d on R, G, B (identity on alpha), "
             "`save(OUT, quality=92)` / `save(OUT)` (`peer_pillow.py`)" % SHIFT,
             lambda i, o, f: [PYTHON, pillow, i, o, str(SHIFT)]),
        Case("pillow444", "Pillow, 4:4:4", True, ["jpg"],
             "as Pillow, `save(OUT, quality=92, subsampling=0)`: the others' chroma sampling at this quality",
             lambda i, o, f: [PYTHON, pillow, i, o, str(SHIFT), "0"]),
        Case("magick", "ImageMagick", False, both,
             "`MAGICK_THREAD_LIMIT=1 convert -limit thread 1 IN -evaluate add %d%% -quality 92 OUT` "
             "(PNG: no -quality, the default compression); %d %% of the Q16 range is 13107 = %d × 257"
             % (PERCENT, PERCENT, SHIFT),
             magick, {"MAGICK_THREAD_LIMIT": "1", "MAGICK_TMPDIR": args.work}),
    ], convert


class Failure(Exception):
    """A run that failed or wrote what it should not: the benchmark fails."""


def run_once(case, fmt, args):
    """One run: (wall ms of the process, its system CPU ms, the ms it printed or None, the output)."""
    source = os.path.join(args.inputs, "photo-12mp." + fmt)
    target = os.path.join(args.work, "%s.%s" % (case.key, fmt))
    command = case.command(source, target, fmt)
    env = dict(os.environ, **case.env)
    if os.path.exists(target):
        os.unlink(target)  # so that what is checked is what this run wrote
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        start = time.perf_counter()
        child = subprocess.Popen(command, env=env, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        process_ms = (time.perf_counter() - start) * 1e3
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        printed, complaint = out.read(), err.read()
    if child.returncode != 0:
        raise Failure("%s %s→%s: %s exited %d: %s" % (case.label, fmt, fmt, " ".join(command), child.returncode,
                                                      complaint.strip()))
    inside_ms = None
    if case.timed_inside:
        try:
            inside_ms = float(printed.split()[-1])
        except (IndexError, ValueError):
            raise Failure("%s %s→%s printed no time: %r" % (case.label, fmt, fmt, printed))
    return process_ms, usage.ru_stime * 1e3, inside_ms, target


def sampling(image):
    """The JPEG's chroma sampling as 4:4:4 or 4:2:0 (from its frame header)."""
    layers = getattr(image, "layer", None)
    if not layers or len(layers) < 3:
        return "?"
    h, v = layers[0][1], layers[0][2]
    return {(1, 1): "4:4:4", (2, 1): "4:2:2", (2, 2): "4:2:0"}.get((h, v), "%dx%d" % (h, v))


def check_outputs(cases, outputs, size):
    """What the warm-up round wrote: raises Failure on the first wrong output;
    returns the lines that say what was checked."""
    notes = {}
    for fmt in FORMATS:
        with open(outputs[("stb", fmt)], "rb") as f:
            stb_bytes = f.read()
        for key in ("export", "tool"):
            with open(outputs[(key, fmt)], "rb") as f:
                if f.read() != stb_bytes:
                    raise Failure("the stb program's %s bytes differ from pixtune's (%s): pixtune no longer writes "
                                  "stb's bytes" % (fmt.upper(), key))
        reference = Image.open(outputs[("tool", fmt)]).convert("RGB")
        for case in cases:
            if fmt not in case.formats:
                continue
            path = outputs[(case.key, fmt)]
            try:
                image = Image.open(path)
                image.load()
            except Exception as error:  # any decoder complaint is a failed check
                raise Failure("%s wrote an undecodable %s: %s" % (case.label, path, error))
            if image.size != size:
                raise Failure("%s wrote %s at %d x %d, not %d x %d" % ((case.label, path) + image.size + size))
            rgb = image.convert("RGB")
            if fmt == "png":
                if rgb.tobytes() != reference.tobytes():
                    raise Failure("%s's PNG pixels differ from pixtune's: not the same job" % case.label)
                notes.setdefault(case.key, {})[fmt] = "same pixels"
            else:
                difference = sum(ImageStat.Stat(ImageChops.difference(rgb, reference)).mean) / 3
                if difference > JPEG_TOLERANCE:
                    raise Failure("%s's JPEG differs from pixtune's by %.1f levels on average (at most %.1f): "
                                  "not the same job" % (case.label, difference, JPEG_TOLERANCE))
                notes.setdefault(case.key, {})[fmt] = "%s, %.2f from pixtune's" % (sampling(image), difference)
    return notes


class Figure:
    def __init__(self, values):
        self.values = values

    @property
    def median(self):
        return statistics.median(self.values)

    @property
    def spread(self):
        return (max(self.values) - min(self.values)) / self.median * 100.0 if len(self.values) > 1 else 0.0


def versions(convert):
    def package(name):
        done = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
        return done.stdout.strip() or "not installed"

    def first_line(command):
        try:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            return done.stdout.strip().splitlines()[0]
        except (OSError, IndexError):
            return "?"

    def header(name):
        try:
            with open("/usr/include/stb/%s.h" % name) as f:
                words = f.readline().split()
            return next(w for w in words if w.startswith("v"))
        except (OSError, StopIteration):
            return "?"

    return [
        "stb: stb_image %s, stb_image_write %s (libstb-dev %s), the bench's own unit at -O3"
        % (header("stb_image"), header("stb_image_write"), package("libstb-dev")),
        "libvips: %s (libvips-tools %s)" % (first_line([VIPS, "--version"]), package("libvips-tools")),
        "Pillow: %s (python3-pil %s), %s" % (PIL.__version__, package("python3-pil"), first_line([PYTHON, "--version"])),
        "ImageMagick: %s (%s; imagemagick %s)" % (first_line([convert, "-version"]).replace("Version: ", ""),
                                                  convert, package("imagemagick")),
        "codec libraries the peers link: libjpeg62-turbo %s, libpng16-16 %s, zlib1g %s"
        % (package("libjpeg62-turbo"), package("libpng16-16"), package("zlib1g")),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the built pixtune tool")
    parser.add_argument("--stb", required=True, help="the built pixtune_peer_stb")
    parser.add_argument("--export", required=True, help="the built pixtune_peer_export")
    parser.add_argument("--inputs", required=True, help="directory of photo-12mp.jpg and photo-12mp.png")
    parser.add_argument("--work", required=True, help="scratch directory for the outputs (best a tmpfs), removed")
    parser.add_argument("--cpu", type=int, help="the CPU every run is pinned to (default: the last one allowed)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of every case (default 5)")
    parser.add_argument("--json", help="file for the raw figures")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})  # every process started from here inherits it
    if os.geteuid() == 0:
        os.nice(-10)  # as root, a higher priority too: other work moves off this CPU
    os.makedirs(args.work, exist_ok=True)
    cases, convert = make_cases(args)
    missing = [p for p in (args.tool, args.stb, args.export, VIPS, PYTHON) if not os.access(p, os.X_OK)]
    if not convert or missing:
        print("peers.py: missing %s" % ", ".join(missing + ([] if convert else ["ImageMagick's convert"])),
              file=sys.stderr)
        return 2
    with Image.open(os.path.join(args.inputs, "photo-12mp.png")) as image:
        size = image.size
    jobs = [(case, fmt) for case in cases for fmt in case.formats]
    for fmt in FORMATS:  # into the page cache
        with open(os.path.join(args.inputs, "photo-12mp." + fmt), "rb") as f:
            while f.read(1 << 20):
                pass

    load_before = open("/proc/loadavg").read().split()[:3]
    started = time.time()
    try:
        outputs = {}
        for case, fmt in jobs:
            outputs[(case.key, fmt)] = run_once(case, fmt, args)[3]
        notes = check_outputs(cases, outputs, size)
        process = {(c.key, f): [] for c, f in jobs}
        system = {(c.key, f): [] for c, f in jobs}
        inside = {(c.key, f): [] for c, f in jobs if c.timed_inside}
        order = random.Random(21)
        for _ in range(args.runs):
            order.shuffle(jobs)
            for case, fmt in jobs:
                process_ms, system_ms, inside_ms, _ = run_once(case, fmt, args)
                process[(case.key, fmt)].append(process_ms)
                system[(case.key, fmt)].append(system_ms)
                if inside_ms is not None:
                    inside[(case.key, fmt)].append(inside_ms)
    except Failure as failure:
        print("peers.py: FAILED: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(args.work, ignore_errors=True)
    seconds = time.time() - started
    load_after = open("/proc/loadavg").read().split()[:3]

    if args.json:
        with open(args.json, "w") as f:
            json.dump({"cpu": cpu, "runs": args.runs, "shift": SHIFT,
                       "process_ms": {"%s/%s" % k: v for k, v in process.items()},
                       "inside_ms": {"%s/%s" % k: v for k, v in inside.items()},
                       "system_ms": {"%s/%s" % k: v for k, v in system.items()}}, f, indent=1)

    rows = []  # (case, how it was timed, its figures, the pixtune case it is compared with)
    for case in cases:
        if case.timed_inside:
            rows.append((case, "in process", inside, "export"))
        if case.key != "export":
            rows.append((case, "process", process, "tool"))
    print("### Side by side: brightness +%d %% on the 12 MP photograph, file to file, one thread\n" % PERCENT)
    print("- pinned to CPU %d (nice -10 as root), median of %d runs of every case after one warm-up run, "
          "the runs in rounds of every case in random order, %d s; load average before: %s, after: %s"
          % (cpu, args.runs, seconds, " ".join(load_before), " ".join(load_after)))
    for line in versions(convert):
        print("- " + line)
    print("\nprocess: the wall time of the process, from its start to its end; in process: the time the "
          "process measured around its own file-to-file work. × pixtune: a process against pixtune's tool, "
          "an in-process figure against the export's; spread: (slowest − fastest) / median; fastest: the "
          "fastest run, closer to the job's own cost on a busy machine; sys: the median system CPU time of "
          "the process (page faults, file writes).\n")
    print("| peer | timed | JPG→JPG ms | spread | fastest | × pixtune | sys ms "
          "| PNG→PNG ms | spread | fastest | × pixtune | sys ms |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for case, timed, figures, base_key in rows:
        line = "| %s | %s |" % (case.label, timed)
        for fmt in FORMATS:
            if fmt not in case.formats:
                line += " — | | | | |"
                continue
            figure, reference = Figure(figures[(case.key, fmt)]), Figure(figures[(base_key, fmt)])
            line += " %.1f | %.0f%% | %.1f | %.2f× | %s |" % (
                figure.median, figure.spread, min(figure.values), figure.median / reference.median,
                "%.0f" % Figure(system[(case.key, fmt)]).median if timed == "process" else "")
        print(line)
    print("\nWhat each was told, and what its output was checked to be (after the warm-up run; PNG against "
          "pixtune's pixels, JPEG its chroma sampling and mean absolute difference in levels to pixtune's):\n")
    for case in cases:
        checked = "; ".join("%s: %s" % (f.upper(), notes[case.key][f]) for f in case.formats)
        print("- %s: %s. %s" % (case.label, case.told, checked))
    print("- the stb program's JPEG and PNG bytes are those of pixtune's tool and export: checked, equal")
    print()

    def ratio(table, key, peer, fmt, pick):
        return pick(table[(key, fmt)]) / pick(table[(peer, fmt)])

    # (what, the pixtune and peer figures compared, the limit, whether it must be strictly below)
    goals = [("pixtune JPEG→JPEG against libvips", [(process, "tool", "vips")], "jpg", 0.80, False),
             ("pixtune JPEG→JPEG against Pillow, in process and as processes",
              [(inside, "export", "pillow"), (process, "tool", "pillow")], "jpg", 1.0, True),
             ("pixtune PNG→PNG against libvips", [(process, "tool", "vips")], "png", 0.85, False)]
    print("The targets, judged on the medians (the fastest runs' ratios beside them):\n")
    for what, pairs, fmt, limit, strict in goals:
        medians = [ratio(table, key, peer, fmt, statistics.median) for table, key, peer in pairs]
        fastest = [ratio(table, key, peer, fmt, min) for table, key, peer in pairs]
        met = all(r < limit if strict else r <= limit for r in medians)
        print("- %s: %s (fastest %s; target %s %.2f×): %s"
              % (what, ", ".join("%.2f×" % r for r in medians), ", ".join("%.2f×" % r for r in fastest),
                 "<" if strict else "≤", limit, "met" if met else "not met"))
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
