# SPDX-License-Identifier: MIT
"""The tool's batch mode on a Dask cluster: one adjustment or a chain over many files.

    from pixtune.distributed import run_batch
    results = run_batch([("levels", 16, 235, 1.1), ("saturation", 20)],
                        ["scans/a.png", "scans/b.png"], "cleaned", format="jpg")
    failed = [r for r in results if not r.ok]

Without a scheduler address a local cluster is started for the run (one
worker process per usable core, one thread each) and stopped at the end.
With one (scheduler="tcp://host:8786") the files go to that cluster, whose
workers must have pixtune installed and see the same paths as the caller.

Each file is one task that runs the module's function (or pixtune.chain)
in a worker process: the library keeps one error text per process, so a
worker runs one file at a time. The outputs are the same bytes as the
tool's batch mode writes, under the same names, refused in the same cases
(pixtune/_plan.py holds those rules, and a test holds them to the tool's).

Dask (Debian's python3-distributed, or pip's distributed) is imported only
when a batch runs: importing this module does not need it.
"""

import dataclasses
import logging
import os
import shutil
import signal
import stat
import tempfile
import uuid

import pixtune
from pixtune import _plan
from pixtune._plan import DirectoryError, PlanError, UsageError
from pixtune._reason import with_system_reason

__all__ = ["run_batch", "FileResult", "PlanError", "UsageError", "DirectoryError", "DaskMissing",
           "check_steps", "check_scheduler", "DASK_MISSING"]

DASK_MISSING = ("pixtune: the distributed batch needs Dask: apt install python3-distributed "
                "(or pip install distributed)")


class DaskMissing(ImportError):
    """Dask's distributed package cannot be imported; str() says what to install."""


@dataclasses.dataclass(frozen=True)
class FileResult:
    """The outcome of one input file.

    input: the input path as given; output: the path written (or not);
    ok: True when the output was written; message: why not (the library's
    message, as the tool reports it after "pixtune: INPUT: "), else "".
    """

    input: str
    output: str
    ok: bool
    message: str = ""


def _import_distributed():
    try:
        import distributed
    except ImportError as error:
        raise DaskMissing(DASK_MISSING) from error
    return distributed


# ---- the steps -----------------------------------------------------------

def check_steps(steps):
    """Tries every step once on a one-pixel image of the module's own, as
    the tool does before a batch reads any file.

    Raises PlanError ("pixtune: saturation: value 101 out of range
    -100..+100") for a parameter the library refuses, and what the
    function raises (TypeError, ValueError) for a malformed step.
    """
    if isinstance(steps, (str, bytes)) or not steps:
        raise ValueError("steps must be a non-empty sequence of steps like (\"levels\", 16, 235, 1.1)")
    work = tempfile.mkdtemp(prefix="pixtune-check-")
    try:
        # The whole chain on the module's own one-pixel image: chain() tries
        # every step on it before it runs any.
        probe = os.path.join(work, "probe.bmp")
        with open(probe, "wb") as file:
            file.write(pixtune._PROBE_BMP)
        try:
            pixtune.chain(probe, probe, steps)
        except pixtune.PixtuneError as error:
            raise PlanError(["pixtune: " + os.fsdecode(error.raw_message)]) from None
    finally:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)


def check_scheduler(address):
    """Raises PlanError ("pixtune: not a scheduler address: 'nonsense'
    (...)") when address cannot name a scheduler (tcp://host:8786), before
    anything is made or connected to. Needs Dask."""
    from distributed.comm import parse_address
    from distributed.comm.registry import get_backend
    try:
        scheme, location = parse_address(address)
        get_backend(scheme).get_address_host_port(location)
    except (ValueError, TypeError, NotImplementedError) as error:
        raise PlanError(["pixtune: not a scheduler address: '%s' (%s)"
                         % (_plan.printable(str(address)), _plan.printable(str(error)))]) from None


# ---- in a worker -------------------------------------------------------

_FILE_MESSAGES = (b"cannot read ", b"cannot decode ", b"cannot write ", b"unsupported image format: ")


def _chain_message(raw, function):
    """A chain's file message names "chain", as the tool's one-pass chain
    does; the module's chain raises its first or last step's."""
    prefix = function.encode() + b": "
    if raw.startswith(prefix) and raw[len(prefix):].startswith(_FILE_MESSAGES):
        return b"chain: " + raw[len(prefix):]
    return raw


def _run_chain(input_path, output_path, steps):
    out = os.fsencode(output_path)
    if len(steps) < 2 or pixtune._format_named(out) or pixtune._format_read(os.fsencode(input_path)) != "jpeg":
        pixtune.chain(input_path, output_path, steps)
        return
    # A result without an image extension keeps its input's format. The
    # module's chain cannot keep a JPEG's through the files between its
    # steps and refuses the name, where the tool writes a JPEG: the chain
    # writes one under a .jpg name beside the result, renamed over it once
    # whole. Killed in between, the worker leaves that one file.
    directory = os.path.dirname(out) or b"."
    temporary = os.path.join(directory, b".pixtune-" + uuid.uuid4().hex[:12].encode() + b".tmp.jpg")
    try:
        pixtune.chain(input_path, temporary, steps)
        os.replace(temporary, out)
    except pixtune.PixtuneError as error:
        raw = error.raw_message.replace(temporary, out)
        raise pixtune.PixtuneError(os.fsdecode(raw), error.function, raw) from None
    finally:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass


def _run_one(input_path, output_path, steps, chain):
    """One file, in a worker: (input, output, None) when written, else
    (input, output, the message as bytes). A failure of the library (or of
    the file system around it) is a result; anything else raises and is
    reported by the caller as the task's failure."""
    try:
        if chain:
            _run_chain(input_path, output_path, steps)
        else:
            pixtune.chain(input_path, output_path, steps)
    except pixtune.PixtuneError as error:
        raw = _chain_message(error.raw_message, error.function) if chain else error.raw_message
        return input_path, output_path, with_system_reason(raw, input_path, output_path)
    except OSError as error:
        return input_path, output_path, os.fsencode(str(error))
    return input_path, output_path, None


# ---- the batch -------------------------------------------------------------

def usable_cores():
    """The number of cores this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _failure(error, distributed):
    """The message of a task that raised instead of returning a result."""
    if isinstance(error, distributed.KilledWorker):
        return "its worker was lost on every try Dask allows (distributed.scheduler.allowed-failures)"
    text = str(error)
    return "the task failed on its worker: %s%s" % (type(error).__name__, ": " + text if text else "")


def _quiet_dask():
    # The client's own loggers: a worker that goes away and comes back, or a
    # connection closed at the end, is this module's to report, not Dask's.
    for name in ("distributed", "distributed.client", "distributed.scheduler", "distributed.nanny",
                 "distributed.worker", "distributed.core", "distributed.comm", "tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL)


def run_batch(steps, inputs, out_dir, *, format=None, overwrite=False, scheduler=None, workers=None,
              progress=None, chain=None, _task=None):
    """Adjusts every input into out_dir on a Dask cluster, as the tool's batch mode does.

    steps: pixtune.chain's steps, e.g. [("levels", 16, 235, 1.1)] for one
    adjustment or several for a chain; chain: whether the run is a chain
    (its file messages then name "chain"), by default when there is more
    than one step. inputs: the input paths; out_dir: the directory of the
    results, created with its parents when missing. Each result keeps its
    input's base name, with format's extension when format is given
    ("png", "jpg", "jpeg" or "bmp", any case). overwrite: allow a result to
    replace its own input.

    scheduler: the address of a running cluster's scheduler
    ("tcp://host:8786"), whose workers have pixtune and see the same paths;
    None starts a local cluster of `workers` processes (default one per
    usable core, at most one per file), one thread each, stopped at the end.
    Its workers are spawned processes, which import the caller's main
    module again: a script that calls run_batch without a scheduler keeps
    its work under `if __name__ == "__main__":`, as with multiprocessing.

    progress: called in this process as each file ends, with
    (FileResult, done, failed, total).

    Returns one FileResult per input, in the order given. Before any file is
    touched, raises PlanError (a ValueError) when a step's parameter is
    refused or the results clash (two inputs with one result name, a result
    that is another input, or its own input without overwrite), UsageError
    (a ValueError) for an input that names no file, DirectoryError (an
    OSError) when out_dir cannot be made, DaskMissing (an ImportError)
    without Dask. A file that fails, a task that raises and a file whose
    workers were lost beyond Dask's retries are failed results, not
    exceptions.
    """
    distributed = _import_distributed()
    steps = list(steps)
    check_steps(steps)
    if chain is None:
        chain = len(steps) > 1
    name = "chain" if chain else str(steps[0][0]).replace("_", "-")
    jobs = _plan.plan(list(inputs), out_dir, format, overwrite, name=name)
    if scheduler is not None:
        check_scheduler(scheduler)
    _plan.make_directories(out_dir)
    results = [None] * len(jobs)
    if not jobs:
        return results
    task = _task or _run_one
    # What each output was before the run: after a stop, an output that
    # changed is one this run wrote.
    before = [_identity(output_path) for _, output_path in jobs]

    cluster = work = None
    if scheduler is None:
        count = min(workers or usable_cores(), len(jobs))
        # The workers' temporary files (a chain's images between its steps)
        # go in a directory of the batch's own, removed once the cluster
        # has stopped: stopping it kills workers before their own cleanup.
        work = tempfile.mkdtemp(prefix="pixtune-batch-")
        try:
            cluster = distributed.LocalCluster(
                n_workers=count, threads_per_worker=1, processes=True, dashboard_address=":0",
                silence_logs=logging.CRITICAL, scheduler_port=0, env={"TMPDIR": work})
        except BaseException:
            shutil.rmtree(work, ignore_errors=True)
            raise
        address = cluster
    else:
        address = scheduler
    stop, running = None, set()
    done = failed = 0
    try:
        client = distributed.Client(address, timeout=30, set_as_default=False)
        try:
            token = uuid.uuid4().hex[:8]
            futures, index = [], {}
            for k, (input_path, output_path) in enumerate(jobs):
                future = client.submit(task, input_path, output_path, steps, chain, pure=False,
                                       key="pixtune-%s-%d" % (token, k))
                futures.append(future)
                index[future.key] = k
            done = failed = 0
            # The results are fetched by the client's event loop as they
            # come, not one round trip at a time by this loop.
            for future, value in distributed.as_completed(futures, loop=client.loop, with_results=True,
                                                          raise_errors=False):
                k = index[future.key]
                input_path, output_path = jobs[k]
                if future.status == "finished":
                    raw = value[2]
                    ok, message = raw is None, "" if raw is None else os.fsdecode(raw)
                else:
                    # A worker bug or a lost worker: that file's failure. An
                    # erred task gives (type, exception, traceback).
                    error = value[1] if isinstance(value, tuple) else value
                    ok, message = False, _failure(error, distributed)
                result = FileResult(input_path, output_path, ok, message)
                results[k] = result
                done += 1
                failed += 0 if result.ok else 1
                future.release()
                if progress is not None:
                    progress(result, done, failed, len(jobs))
        except BaseException as error:
            # SIGINT, or the caller's SIGTERM: the files running now are
            # the stopped ones.
            if isinstance(error, Exception):
                raise
            stop = error
            running = _executing(client)
        finally:
            client.close(timeout=10)
    finally:
        if cluster is not None:
            cluster.close(timeout=10)
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)
    if stop is None:
        return results
    # With the workers gone, nothing more is written: each file not yet
    # reported was either written (its output changed), stopped while it ran
    # (a failure), or not started (not done).
    signo = getattr(stop, "signo", signal.SIGINT if isinstance(stop, KeyboardInterrupt) else None)
    stopped = ("stopped by signal %d (%s) while it ran" % (signo, signal.strsignal(signo))
               if signo else "stopped while it ran")
    for k, (input_path, output_path) in enumerate(jobs):
        if results[k] is not None:
            continue
        if _identity(output_path) not in (None, before[k]):
            results[k] = FileResult(input_path, output_path, True)
        elif "pixtune-%s-%d" % (token, k) in running:
            results[k] = FileResult(input_path, output_path, False, stopped)
        else:
            continue
        done += 1
        failed += 0 if results[k].ok else 1
        if progress is not None:
            progress(results[k], done, failed, len(jobs))
    raise stop


def _identity(path):
    """What tells one file at path from another written there since; None
    when there is no regular file (a FIFO changes as it is written to, with
    nothing kept)."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    if not stat.S_ISREG(st.st_mode):
        return None
    return st.st_dev, st.st_ino, st.st_mtime_ns, st.st_size


def _executing(client):
    """The keys of the tasks the cluster's workers are running."""
    def executing(dask_worker):
        state = getattr(dask_worker, "state", dask_worker)
        return [getattr(task, "key", task) for task in getattr(state, "executing", ())]

    try:
        found = client.run(executing, on_error="return")
    except Exception:  # the cluster is going or gone: nothing to name
        return set()
    return {key for keys in found.values() if isinstance(keys, list) for key in keys}
