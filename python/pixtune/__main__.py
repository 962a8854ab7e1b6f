# SPDX-License-Identifier: MIT
"""python3 -m pixtune batch: the tool's batch mode on a Dask cluster.

    python3 -m pixtune batch ADJUSTMENT [PARAMETERS...] --out-dir DIR [OPTIONS] [--] IN...
    python3 -m pixtune batch chain STEP... --out-dir DIR [OPTIONS] [--] IN...

The words, result names, refusals, messages, summary and exit codes are the
tool's batch mode's, parsed and planned by the tool's own code (the
package's extension carries it). Its options are the tool's, plus
--scheduler ADDRESS (a running cluster) and --workers N (the local
cluster's worker processes; -j/--jobs are the same option). With
--max-memory or --timeout each file runs through the installed tool, in a
process of its own under those limits. On a terminal the progress line is
the tool's, and the address of Dask's dashboard is shown once the cluster
is up (or, when the scheduler cannot serve it, what it needs). Dask's own
log lines are shown with -v/--verbose only.
A thin layer over pixtune.distributed.run_batch.
"""

import gc
import importlib.util
import os
import signal
import sys
import threading
import time

from pixtune import distributed as batch_run
from pixtune.distributed import printable


USAGE = """usage: python3 -m pixtune batch ADJUSTMENT [PARAMETERS...] --out-dir DIR [OPTIONS] [--] IN...
       python3 -m pixtune batch chain STEP... --out-dir DIR [OPTIONS] [--] IN...

The pixtune tool's batch mode, run on a Dask cluster: the same words,
result names, refusals, messages and exit codes ('pixtune --help' and
'pixtune help ADJUSTMENT' give the adjustments and their parameters).

options:
  -o DIR, --out-dir DIR    where the results go (created when missing)
  --format png|jpg|bmp     the format and extension of every result
  --overwrite              allow a result to replace its own input
  --strip, --auto-orient, --quality N|keep, --compact
                           as the tool's (metadata, orientation, JPEG quality,
                           the same pixels in fewer bytes)
  --max-memory SIZE, --timeout SECONDS
                           each file in a process of its own under these
                           limits, through the installed pixtune tool
  -q, --quiet              no progress line, no notes
  -v, --verbose            Dask's own log lines too (its workers', its
                           scheduler's), on standard error
  --scheduler ADDRESS      run on that cluster (tcp://host:8786); its workers
                           need pixtune, and local paths (made absolute) must
                           be the same there; URLs (s3://bucket/in/*.jpg,
                           an out dir s3://bucket/out) need no shared disk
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
    """A stop signal but SIGINT, raised in the main thread as
    KeyboardInterrupt is for SIGINT."""

    def __init__(self, signo):
        super().__init__(signo)
        self.signo = signo


def _catch_stops(signals):
    """Takes the tool's stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, ...)
    as stops of the batch: the first raises in the main thread, and those
    after it are ignored while the batch cleans up, so that the exit code
    tells of the first. A signal this process was started ignoring (and
    SIGPIPE, which Python ignores) stays ignored. Returns what to restore."""
    before = {signo: signal.getsignal(signo) for signo in signals}
    caught = [signo for signo, handler in before.items() if handler != signal.SIG_IGN]
    # The handlers stay: one set to SIG_IGN here would find a signal that
    # came with the first, before its handler ran, and print a traceback
    # ("ignored due to race condition") rather than ignore it.
    first = []

    def stop(signo, frame):
        if first:
            return
        first.append(signo)
        if signo == signal.SIGINT:
            raise KeyboardInterrupt
        raise _Stopped(signo)

    for signo in caught:
        signal.signal(signo, stop)
    return before


def _restore(before):
    for signo, handler in before.items():
        signal.signal(signo, handler if handler is not None else signal.SIG_DFL)


class _Report:
    """The failures as they come, the progress line on a terminal, the summary."""

    # The progress line is the tool's (an answer of the tool's each time):
    # redrawn when the first or last file is done, or one fails, at most a
    # few times a second as files finish, and once a second while none does.
    _REDRAW_S = 0.25

    def __init__(self, total, out_dir, quiet, progress_line=None):
        self.total = total
        self.out_dir = out_dir
        self.quiet = quiet
        self.shown = not quiet and sys.stderr.isatty() and progress_line is not None
        self.progress_line = progress_line
        self.drawn = False
        self.done = self.failed = 0
        self.started = self.drawn_at = time.monotonic()
        self._lock = threading.RLock()
        self._stop = threading.Event()
        self._ticker = None

    def _draw(self):
        with self._lock:
            if not self.shown:
                return
            now = time.monotonic()
            line = self.progress_line(self.done, self.failed, self.total, (now - self.started) * 1000)
            _write("\r\033[K" + line)
            self.drawn, self.drawn_at = True, now

    def _clear(self):
        with self._lock:
            if self.drawn:
                _write("\r\033[K")
                self.drawn = False

    def _tick(self):
        while not self._stop.wait(1.0):
            with self._lock:
                if self.shown and time.monotonic() - self.drawn_at >= 1.0:
                    self._draw()

    def start(self):
        self.started = time.monotonic()
        self._draw()
        if self.shown:
            self._ticker = threading.Thread(target=self._tick, name="pixtune-progress", daemon=True)
            self._ticker.start()

    def __call__(self, result, done, failed, total):
        with self._lock:
            self.done, self.failed = done, failed
            name = b"pixtune: " + printable(os.fsencode(result.input)) + b": "
            said = [] if self.quiet else list(result.notes)
            if not result.ok:
                said.append(result.message)
            if said:
                self._clear()
                _write(b"".join(name + printable(os.fsencode(text)) + b"\n" for text in said))
            if said or done in (1, total) or time.monotonic() - self.drawn_at >= self._REDRAW_S:
                self._draw()

    def dashboard(self, client):
        """The dashboard's address, on a terminal only, when the scheduler
        serves it; else what it needs."""
        if self.quiet or not sys.stderr.isatty():
            return
        link = getattr(client, "dashboard_link", None)
        missing = batch_run.dashboard_missing(client)
        if missing:
            self.notice(missing)
        elif link:
            self.notice("pixtune: Dask's dashboard: %s" % link)

    def notice(self, line):
        """A line of the batch's own, between the files' lines."""
        with self._lock:
            self._clear()
            _write(printable(line) + "\n")
            self._draw()

    def stop(self):
        """No more progress line: it is cleared, and not drawn again."""
        self._stop.set()
        with self._lock:
            self.shown = False
            self._clear()

    def summary(self):
        self.stop()
        with self._lock:
            line = "pixtune: %d of %d files written to %s" % (self.done - self.failed, self.total,
                                                             printable(self.out_dir))
            if self.failed:
                line += ", %d failed" % self.failed
            if self.done < self.total:
                line += ", %d not done" % (self.total - self.done)
            _write(line + "\n")


def _start_forkserver():
    """Starts the process that the local cluster's workers fork from now,
    rather than with the cluster as Dask would, so that it imports what a
    worker needs (pixtune._forkserver) while this process imports Dask: side
    by side rather than one after the other, which takes about a third of a
    second off the cluster's start."""
    import multiprocessing
    import multiprocessing.forkserver
    multiprocessing.get_context("forkserver").set_forkserver_preload(["pixtune._forkserver"])
    try:
        multiprocessing.forkserver.ensure_running()
    except OSError:
        pass  # the cluster's start then says what is wrong


def _batch(words):
    if words and words[0] in ("--help", "-h", "help"):
        sys.stdout.write(USAGE)
        return EXIT_OK
    import pixtune
    if pixtune._native is None:
        _write("pixtune: the distributed batch needs the package's extension pixtune._native, which is not "
               "built for this interpreter (%s)\n" % sys.executable)
        return EXIT_USAGE
    planner = pixtune._load_planner()
    try:
        words = batch_run.expand_url_words([os.fsencode(word) for word in words])
        code, said, name, chain, steps, options, jobs = planner.plan_command(words)
    except planner.ToolMissing as error:
        _write(str(error) + "\n")
        return EXIT_USAGE
    except (batch_run.BackendMissing, batch_run.UsageError) as error:
        _write(str(error) + "\n")
        return EXIT_USAGE
    if code != EXIT_OK:
        _write(said)
        return code
    refused = _url_refusal(name, options, jobs)
    if refused is not None:
        _write(refused)
        return EXIT_USAGE
    if options["scheduler"] is not None and options["workers"] is not None:
        usage = "python3 -m pixtune batch %s --out-dir DIR [OPTIONS] IN..." % name
        _write("pixtune %s: --workers is for the local cluster: a cluster given by --scheduler has its own "
               "workers\nusage: %s\n" % (name, usage))
        return EXIT_USAGE
    report = _Report(len(jobs), os.fsdecode(options["out_dir"]), options["quiet"], planner.progress_line)
    # From here on, a stop signal ends the batch with its summary, and what
    # it has made (the cluster, its directories) goes.
    before = _catch_stops(planner.stop_signals)
    try:
        return _planned(report, name, chain, steps, options, jobs)
    except KeyboardInterrupt:
        stopped = signal.SIGINT
    except _Stopped as error:
        stopped = error.signo
    finally:
        _restore(before)
    report.summary()
    return 128 + stopped


def _url_refusal(name, options, jobs):
    """What refuses a batch on URLs before anything is made (a protocol
    without a file system, a result that is an input), as the lines to
    write, else None."""
    limits = None if options["max_memory"] is None and options["timeout"] is None else True
    try:
        batch_run.check_urls(jobs, options["out_dir"], options["overwrite"], limits, name)
    except (batch_run.BackendMissing, batch_run.UsageError) as error:
        return printable(str(error)) + "\n"
    except batch_run.PlanError as error:
        return "".join(line + "\n" for line in error.lines)
    return None


def _planned(report, name, chain, steps, options, jobs):
    """The batch once planned, until its summary: the exit code. A stop
    signal raises through it."""
    # The local cluster's workers forked from one process that has imported
    # Dask once, rather than each spawned to import it again: a second or
    # more less to start 8 workers. Read when Dask is first imported; the
    # caller's own choice stands.
    os.environ.setdefault("DASK_DISTRIBUTED__WORKER__MULTIPROCESSING_METHOD", "forkserver")
    batch_run.quiet_dask_processes(options["verbose"])
    if (jobs and options["scheduler"] is None and importlib.util.find_spec("distributed") is not None
            and os.environ["DASK_DISTRIBUTED__WORKER__MULTIPROCESSING_METHOD"] == "forkserver"):
        _start_forkserver()
    try:
        import distributed  # noqa: F401  (only to know that it is there)
    except ImportError:
        _write(batch_run.DASK_MISSING + "\n")
        return EXIT_USAGE
    out_dir = report.out_dir
    scheduler = None if options["scheduler"] is None else os.fsdecode(options["scheduler"])
    try:
        if scheduler is not None:
            batch_run.check_scheduler(scheduler)
    except batch_run.PlanError as error:
        _write("".join(line + "\n" for line in error.lines))
        return EXIT_USAGE
    batch = batch_run._Prepared([(name_, tuple(args)) for name_, args in steps],
                                [(os.fsdecode(given), os.fsdecode(output)) for given, output in jobs],
                                out_dir, chain, name, options)
    batch_run._quiet_dask(options["verbose"])
    report.start()
    try:
        batch_run._run(batch, scheduler, None, options["workers"], report, None, report.dashboard, None, report.notice)
    except batch_run.ExtensionMissing as error:
        report.stop()
        _write(str(error) + "\n")
        return EXIT_USAGE
    except batch_run.WorkerMismatch as error:
        report.stop()
        _write("".join(line + "\n" for line in error.lines))
        if error.results is None:
            return EXIT_USAGE
        # A worker that joined while the batch ran: its files not done.
        report.summary()
        return EXIT_FAILED
    except batch_run.DirectoryError as error:
        report.stop()
        _write(str(error) + "\n")
        return EXIT_FAILED
    except OSError as error:  # the cluster cannot be reached or started
        report.stop()
        _write("pixtune: %s\n" % printable(str(error)))
        return EXIT_FAILED
    if report.done < report.total:
        # The cluster went (its scheduler killed) with files unaccounted
        # for: not failures, since their workers may still write them.
        report.stop()
        _write("pixtune: the cluster was lost: %d files not known to be done (their workers may still "
               "write them)\n" % (report.total - report.done))
    report.summary()
    return EXIT_FAILED if report.failed or report.done < report.total else EXIT_OK


def main(argv=None):
    """The command line's words after the program's name; returns the exit code."""
    words = list(sys.argv[1:] if argv is None else argv)
    if not words or words[0] in ("--help", "-h", "help"):
        (sys.stdout if words else sys.stderr).write(USAGE)
        return EXIT_OK if words else EXIT_USAGE
    if words[0] != "batch":
        _write("pixtune: unknown command '%s': the one command is batch\n%s"
               % (printable(words[0]), USAGE.split("\n\n")[0] + "\n"))
        return EXIT_USAGE
    return _batch(words[1:])


if __name__ == "__main__":
    code = main()
    # Python's own teardown of what Dask and the packages it reports on
    # (pandas among them) have made takes a third of a second at exit, most
    # of it the collector's last pass over every object: the batch has
    # cleaned up what it made by now, so the collector leaves the rest to
    # the exit.
    gc.freeze()
    sys.exit(code)
