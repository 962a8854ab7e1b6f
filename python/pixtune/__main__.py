# SPDX-License-Identifier: MIT
"""python3 -m pixtune batch: the tool's batch mode on a Dask cluster.

    python3 -m pixtune batch ADJUSTMENT [PARAMETERS...] --out-dir DIR [OPTIONS] [--] IN...
    python3 -m pixtune batch chain STEP... --out-dir DIR [OPTIONS] [--] IN...

The words, result names, refusals, messages, summary and exit codes are the
tool's batch mode's. Its options: --out-dir/-o, --format, --overwrite,
--quiet/-q and --, plus --scheduler ADDRESS (a running cluster) and
--workers N (the local cluster's worker processes; -j/--jobs are the same
option). --max-memory and --timeout are refused: a Dask worker is a
long-lived process that runs many files, not one process per file.
A thin layer over pixtune.distributed.run_batch.
"""

import os
import signal
import sys

from pixtune import _plan

USAGE = """usage: python3 -m pixtune batch ADJUSTMENT [PARAMETERS...] --out-dir DIR [OPTIONS] [--] IN...
       python3 -m pixtune batch chain STEP... --out-dir DIR [OPTIONS] [--] IN...

The pixtune tool's batch mode, run on a Dask cluster: the same words,
result names, refusals, messages and exit codes ('pixtune --help' and
'pixtune help ADJUSTMENT' give the adjustments and their parameters).

options:
  -o DIR, --out-dir DIR    where the results go (created when missing)
  --format png|jpg|bmp     the format and extension of every result
  --overwrite              allow a result to replace its own input
  -q, --quiet              no progress line
  --scheduler ADDRESS      run on that cluster (tcp://host:8786); its workers
                           need pixtune and must see the same paths
  --workers N, -j N        worker processes of the local cluster started
                           without --scheduler (default: one per core)
  --                       ends the options
"""

EXIT_OK, EXIT_FAILED, EXIT_USAGE = 0, 1, 2


def _write(text):
    """Writes a line to standard error as bytes: names that are not UTF-8
    come out as they were given."""
    sys.stderr.flush()
    sys.stderr.buffer.write(os.fsencode(text) if isinstance(text, str) else text)
    sys.stderr.buffer.flush()


class _Stopped(BaseException):
    """SIGTERM, raised in the main thread as KeyboardInterrupt is for SIGINT."""

    def __init__(self, signo):
        super().__init__(signo)
        self.signo = signo


class _Report:
    """The failures as they come, the progress line on a terminal, the summary."""

    def __init__(self, total, out_dir, quiet):
        self.total = total
        self.out_dir = out_dir
        self.shown = not quiet and sys.stderr.isatty()
        self.drawn = False
        self.done = self.failed = 0

    def _draw(self):
        if self.shown:
            _write("\r\033[Kpixtune: %d/%d done%s" % (self.done, self.total,
                                                      ", %d failed" % self.failed if self.failed else ""))
            self.drawn = True

    def _clear(self):
        if self.drawn:
            _write("\r\033[K")
            self.drawn = False

    def start(self):
        self._draw()

    def __call__(self, result, done, failed, total):
        self.done, self.failed = done, failed
        if not result.ok:
            self._clear()
            _write(b"pixtune: " + _plan.printable(os.fsencode(result.input)) + b": "
                   + _plan.printable(os.fsencode(result.message)) + b"\n")
        self._draw()

    def summary(self):
        self._clear()
        line = "pixtune: %d of %d files written to %s" % (self.done - self.failed, self.total,
                                                         _plan.printable(self.out_dir))
        if self.failed:
            line += ", %d failed" % self.failed
        if self.done < self.total:
            line += ", %d not done" % (self.total - self.done)
        _write(line + "\n")


def _batch(words):
    if words and words[0] in ("--help", "-h", "help"):
        sys.stdout.write(USAGE)
        return EXIT_OK
    try:
        batch = _plan.parse_command_line(words)
        if batch.scheduler is not None and batch.workers is not None:
            raise _plan.UsageError("pixtune %s: --workers is for the local cluster: a cluster given by "
                                   "--scheduler has its own workers" % batch.name, batch.usage)
    except _plan.UsageError as error:
        _write(error.text() + "\n")
        return EXIT_USAGE
    try:
        import distributed  # noqa: F401  (only to know that it is there)
    except ImportError:
        _write(
            "pixtune: the distributed batch needs Dask: apt install python3-distributed "
            "(or pip install distributed)\n")
        return EXIT_USAGE

    from pixtune import distributed as batch_run
    try:
        batch_run.check_steps(batch.steps)
        if batch.scheduler is not None:
            batch_run.check_scheduler(batch.scheduler)
        jobs = _plan.plan(batch.inputs, batch.out_dir, batch.format, batch.overwrite,
                          name=batch.name, usage=batch.usage)
    except _plan.UsageError as error:
        _write(error.text() + "\n")
        return EXIT_USAGE
    except _plan.PlanError as error:
        _write("".join(line + "\n" for line in error.lines))
        return EXIT_USAGE
    except OSError as error:  # the library cannot be loaded
        _write("pixtune: %s\n" % error)
        return EXIT_FAILED
    try:
        _plan.make_directories(batch.out_dir)
    except _plan.DirectoryError as error:
        _write(str(error) + "\n")
        return EXIT_FAILED

    report = _Report(len(jobs), batch.out_dir, batch.quiet)

    def stop(signo, frame):
        raise _Stopped(signo)

    if signal.getsignal(signal.SIGTERM) != signal.SIG_IGN:
        signal.signal(signal.SIGTERM, stop)
    batch_run._quiet_dask()
    report.start()
    stopped = 0
    try:
        batch_run.run_batch(batch.steps, batch.inputs, batch.out_dir, format=batch.format,
                            overwrite=batch.overwrite, scheduler=batch.scheduler, workers=batch.workers,
                            progress=report, chain=batch.name == "chain")
    except KeyboardInterrupt:
        stopped = signal.SIGINT
    except _Stopped as error:
        stopped = error.signo
    except OSError as error:  # the cluster cannot be reached or started
        report._clear()
        _write("pixtune: %s\n" % _plan.printable(str(error)))
        return EXIT_FAILED
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
    report.summary()
    if stopped:
        return 128 + stopped
    return EXIT_FAILED if report.failed else EXIT_OK


def main(argv=None):
    """The command line's words after the program's name; returns the exit code."""
    words = list(sys.argv[1:] if argv is None else argv)
    if not words or words[0] in ("--help", "-h", "help"):
        (sys.stdout if words else sys.stderr).write(USAGE)
        return EXIT_OK if words else EXIT_USAGE
    if words[0] != "batch":
        _write("pixtune: unknown command '%s': the one command is batch\n%s"
               % (_plan.printable(words[0]), USAGE.split("\n\n")[0] + "\n"))
        return EXIT_USAGE
    return _batch(words[1:])


if __name__ == "__main__":
    sys.exit(main())
