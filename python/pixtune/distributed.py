# SPDX-License-Identifier: MIT
"""The tool's batch mode on a Dask cluster: one adjustment or a chain over many files.

    from pixtune.distributed import run_batch
    results = run_batch([("levels", 16, 235, 1.1), ("saturation", 20)],
                        ["scans/a.png", "scans/b.png"], "cleaned", format="jpg")
    failed = [r for r in results if not r.ok]

Without a scheduler address or a client a local cluster is started for the
run (one worker process per usable core, one thread each) and stopped at
the end. With one (scheduler="tcp://host:8786", or client=, a
distributed.Client of the caller's) the files go to that cluster, whose
workers must have pixtune installed and see the same local paths as the
caller (relative ones are made absolute here), or be given URLs.

Inputs and the output directory may be fsspec URLs ("s3://bucket/in/*.jpg"):
a URL's glob is expanded through its file system, and each file is read,
adjusted and encoded in memory on its worker, the same bytes as the tool's,
then put whole. fsspec is imported only when a URL is given.

The plan is the tool's own: the package's extension (pixtune._native)
carries the tool's planner, so the result names, the refusals and their
messages are those of `pixtune ... --out-dir`. The files go to the workers
in chunks, so that Dask's cost of a task (a few milliseconds) is spread over
several files; each file of a chunk is run, and fails, on its own. With
max_memory or timeout each chunk runs the installed pixtune tool, which
runs every file in a process of its own under those limits, so a
decompression bomb costs one file, as in the tool's batch mode: the chunk
hands it the tool's own words for the batch and its planned pairs (its
--planned form), and it runs them only as its planner makes them. Every
worker is asked first whether it runs this pixtune (check_workers).

Dask (Debian's python3-distributed, or pip's distributed) is imported only
when a batch runs: importing this module does not need it. The batch needs
the extension; an interpreter without one (the package loaded the shared
library through ctypes) gets ExtensionMissing.
"""

import dataclasses
import errno
import logging
import math
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import uuid

import pixtune
from pixtune import _tool

__all__ = ["run_batch", "submit_batch", "FileResult", "PlanError", "UsageError", "DirectoryError", "WorkerMismatch",
           "DaskMissing", "BackendMissing", "url_protocol", "expand_urls", "check_urls",
           "ExtensionMissing", "check_steps", "check_scheduler", "check_workers", "chunk_jobs", "DASK_MISSING"]

DASK_MISSING = ("pixtune: the distributed batch needs Dask: apt install python3-distributed "
                "(or pip install distributed)")


class DaskMissing(ImportError):
    """Dask's distributed package cannot be imported; str() says what to install."""


class ExtensionMissing(ImportError):
    """The package's extension, which carries the tool's planner, is not
    built for this interpreter; str() says so."""


class UsageError(ValueError):
    """A command line the tool would refuse as a usage error (exit 2).

    str(error) is the tool's first line ("pixtune levels: BLACK is not an
    integer: 'x'"); error.usage is the usage line shown after it, or None.
    """

    def __init__(self, line, usage=None):
        super().__init__(line)
        self.line = line
        self.usage = usage

    def text(self):
        return self.line + ("\nusage: " + self.usage if self.usage else "")


class PlanError(ValueError):
    """A batch refused before any file is touched (exit 2): the outputs
    clash, or a parameter is refused by the library. error.lines are the
    tool's message lines, in its order, each without its line end."""

    def __init__(self, lines):
        super().__init__("\n".join(lines))
        self.lines = list(lines)


class DirectoryError(OSError):
    """The output directory cannot be made (the tool exits 1 on it)."""


class WorkerMismatch(RuntimeError):
    """A worker of the cluster cannot run this batch: it cannot import this
    pixtune, has another version of it or of its extension, or (under
    limits) no pixtune tool of that version; or the cluster has no worker.
    Raised before anything is made or submitted (the command exits 2 on
    it). error.lines: one line for each such worker, naming it."""

    def __init__(self, lines, results=None):
        super().__init__("\n".join(lines))
        self.lines = list(lines)
        # Raised by run_batch after a worker that joined while it ran: the
        # results so far, as run_batch returns them (None: not done).
        self.results = results


@dataclasses.dataclass(frozen=True)
class FileResult:
    """The outcome of one input file.

    input: the input path as given; output: the path written (or not);
    ok: True when the output was written; message: why not (the library's
    message, as the tool reports it after "pixtune: INPUT: "), else "";
    notes: what of the input's metadata could not be carried, one text
    each, as the tool shows them after "pixtune: INPUT: ".
    """

    input: str
    output: str
    ok: bool
    message: str = ""
    notes: tuple = ()


def printable(text):
    """text (str or bytes) with every control character and DEL as '?', as
    the tool prints names and messages: one line, no terminal escapes."""
    if isinstance(text, bytes):
        return bytes(b if b >= 0x20 and b != 0x7F else 0x3F for b in text)
    return "".join(c if ord(c) >= 0x20 and ord(c) != 0x7F else "?" for c in text)


def _import_distributed():
    try:
        import distributed
    except ImportError as error:
        raise DaskMissing(DASK_MISSING) from error
    return distributed


def _native():
    native = pixtune._native
    if native is None:
        raise ExtensionMissing("pixtune: the distributed batch needs the package's extension pixtune._native, "
                               "which is not built for this interpreter (%s)" % os.sys.executable)
    return native


def _planner():
    """The tool's own batch decisions (pixtune._planner), which ask the
    tool."""
    _native()
    return pixtune._load_planner()


# ---- the steps and the plan ------------------------------------------------

def _native_steps(steps):
    if isinstance(steps, (str, bytes)) or not steps:
        raise ValueError("steps must be a non-empty sequence of steps like (\"levels\", 16, 235, 1.1)")
    return pixtune._native_steps(list(steps), "chain")


def check_steps(steps):
    """Tries every step once on a one-pixel image, as the tool does before a
    batch reads any file.

    Raises PlanError ("pixtune: saturation: value 101 out of range
    -100..+100") for a parameter the library refuses, and what pixtune.chain
    raises (TypeError, ValueError) for a malformed step.
    """
    message = _native().check(_native_steps(steps))
    if message:
        raise PlanError(["pixtune: " + os.fsdecode(message)])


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
                         % (printable(str(address)), printable(str(error)))]) from None


def _plan(inputs, out_dir, format, overwrite, name):
    """[(input, output)] as given (outputs of out_dir's type), planned by the
    tool's planner; raises UsageError or PlanError as the tool refuses."""
    if format is not None:
        lower = format.lower() if isinstance(format, str) else None
        if lower not in ("png", "jpg", "jpeg", "bmp"):
            raise ValueError("format must be png, jpg, jpeg or bmp, not %r" % (format,))
        format = lower
    inputs = expand_urls(inputs)
    if url_protocol(out_dir) is not None:
        _file_system_class(url_protocol(out_dir))
    jobs, refusals, usage_error = _planner().plan([os.fsencode(p) for p in inputs], os.fsencode(out_dir),
                                                 format or "", overwrite)
    lines = [os.fsdecode(line) for line in refusals]
    if not usage_error:
        lines += _url_refusals([(given, output) for given, (_, output) in zip(inputs, jobs)], out_dir, overwrite)
    if usage_error:
        line = "pixtune %s: %s" % (name, printable(os.fsdecode(usage_error)))
        if lines:
            raise PlanError(lines + [line])
        raise UsageError(line)
    if lines:
        raise PlanError(lines)
    as_text = isinstance(out_dir, str)
    return [(given, os.fsdecode(output) if as_text else output) for given, (_, output) in zip(inputs, jobs)]


def _local_absolute(path):
    """A local path made absolute on the caller's side, for workers that
    run elsewhere; a URL as it is."""
    if url_protocol(path) is not None:
        return path
    return os.path.abspath(path)


def make_directories(out_dir):
    """mkdir -p as the tool does it (a URL's through its file system);
    raises DirectoryError with its message."""
    if url_protocol(out_dir) is not None:
        _make_url_directory(os.fsdecode(out_dir))
        return
    refused = _planner().make_out_dir(os.fsencode(out_dir))
    if refused:
        raise DirectoryError(os.fsdecode(refused))


# ---- URLs ------------------------------------------------------------------

FSSPEC_MISSING = ("pixtune: %s:// URLs need fsspec: apt install python3-fsspec (or pip install fsspec)")

# A protocol's name, then "://": what tells a URL from a local path.
_URL = re.compile(rb"^([A-Za-z][A-Za-z0-9+.-]*)://")

# The protocols whose put of a whole object is atomic (an object store's
# put, memory's assignment): a result is written there in one put. Any
# other file system gets a temporary name beside the result, then a move.
_ATOMIC_PUT = frozenset(("memory", "s3", "s3a", "gs", "gcs", "abfs", "abfss", "az", "adl"))


class BackendMissing(ImportError):
    """A URL whose protocol has no file system installed (fsspec, or its
    backend: s3fs for s3://); str() names the protocol and what to
    install. Raised before anything is made."""


def url_protocol(path):
    """The protocol of a URL (str or bytes) ("s3" of "s3://bucket/a.png"),
    else None: a local path."""
    found = _URL.match(os.fsencode(path))
    return found.group(1).decode().lower() if found else None


def _file_system_class(protocol):
    """fsspec's class for protocol; raises BackendMissing saying what to
    install."""
    try:
        import fsspec
    except ImportError:
        raise BackendMissing(FSSPEC_MISSING % protocol) from None
    try:
        return fsspec.get_filesystem_class(protocol)
    except ImportError as error:
        raise BackendMissing("pixtune: no file system for %s:// URLs is installed (fsspec: %s)"
                             % (printable(protocol), printable(str(error)))) from None
    except ValueError:
        raise BackendMissing("pixtune: no file system for %s:// URLs: fsspec knows no such protocol"
                             % printable(protocol)) from None


def _file_system(path):
    """(file system, its path) of a URL or a local path (str)."""
    protocol = url_protocol(path)
    if protocol is None:
        from fsspec.implementations.local import LocalFileSystem
        return LocalFileSystem(), os.path.abspath(path)
    _file_system_class(protocol)
    import fsspec.core
    return fsspec.core.url_to_fs(path)


def _has_magic(path):
    return any(c in path for c in "*?[")


def _expand_url(url):
    """A URL's glob pattern expanded through its file system, each match
    spelled as the pattern is (user, host and all), in name order; a URL
    with no pattern as it is."""
    if not _has_magic(url):
        return [url]
    fs, pattern = _file_system(url)
    cut = url[:_first_magic(url)].rfind("/") + 1
    pattern_cut = pattern[:_first_magic(pattern)].rfind("/") + 1 if _has_magic(pattern) else len(pattern)
    matches = []
    for found in sorted(fs.glob(pattern)):
        if found.startswith(pattern[:pattern_cut]):
            matches.append(url[:cut] + found[pattern_cut:])
        else:
            matches.append(fs.unstrip_protocol(found))
    return matches


def _first_magic(path):
    return min(path.find(c) for c in "*?[" if c in path)


def expand_urls(inputs):
    """The inputs with each URL's glob pattern expanded (local paths, which
    a shell expands, as they are); raises BackendMissing before any file
    system is asked when a URL's protocol has none installed, and
    UsageError for a pattern that matches nothing."""
    for path in inputs:
        if url_protocol(path) is not None:
            _file_system_class(url_protocol(path))
    expanded = []
    for path in inputs:
        if url_protocol(path) is None:
            expanded.append(path)
            continue
        found = _expand_url(os.fsdecode(path))
        if not found:
            raise UsageError("pixtune: no file matches '%s'" % printable(os.fsdecode(path)))
        expanded += found if isinstance(path, str) else [os.fsencode(url) for url in found]
    return expanded


def expand_url_words(words):
    """The command's words with each URL glob pattern among its inputs
    expanded (the words after --out-dir and --scheduler are theirs)."""
    out, taken = [], False
    for word in words:
        text = os.fsdecode(word)
        if not taken and url_protocol(text) is not None and _has_magic(text):
            out += [os.fsencode(url) if isinstance(word, bytes) else url for url in expand_urls([text])]
        else:
            out.append(word)
        taken = text in ("-o", "--out-dir", "--scheduler")
    return out


def _identity_of_url(path):
    """What names one file or object whatever the spelling of its URL or
    path: a local file's real path, a URL's file system and its path there."""
    fs, where = _file_system(path)
    from fsspec.implementations.local import LocalFileSystem
    if isinstance(fs, LocalFileSystem):
        return ("file", os.path.realpath(where))
    options = tuple(sorted((str(k), str(v)) for k, v in getattr(fs, "storage_options", {}).items()))
    return (type(fs).__name__, options, fs._strip_protocol(where))


def check_urls(jobs, out_dir, overwrite, limits, name):
    """The refusals of a planned batch that the tool's planner, which tells
    files apart by stat, cannot see for URLs: a result in a URL output
    directory that is one of the inputs (another input always, its own
    without overwrite), and limits (the tool's own processes, run on
    local paths) with URLs. Raises BackendMissing for a protocol without
    a file system, then UsageError or PlanError in the tool's words;
    returns whether the batch has URLs."""
    urls = [path for job in jobs for path in job if url_protocol(path) is not None]
    if url_protocol(out_dir) is not None:
        urls.append(out_dir)
    if not urls:
        return False
    for protocol in sorted(set(url_protocol(url) for url in urls)):
        _file_system_class(protocol)
    _refuse_limits_on_urls(jobs, out_dir, limits, name)
    lines = _url_refusals(jobs, out_dir, overwrite)
    if lines:
        raise PlanError(lines)
    return True


def _refuse_limits_on_urls(jobs, out_dir, limits, name):
    """Raises UsageError for limits on a batch with URLs: under them each
    file runs in the tool's own process, on its path."""
    if limits is None:
        return
    if url_protocol(out_dir) is not None or any(url_protocol(path) is not None for job in jobs for path in job):
        raise UsageError("pixtune %s: --max-memory and --timeout take local paths, not URLs: each file runs "
                         "in a process of its own on its path" % name)


def _url_refusals(jobs, out_dir, overwrite):
    """The lines of the results in a URL output directory that are inputs,
    in the tool's words, printable."""
    if url_protocol(out_dir) is None:
        return []
    inputs = {}
    for given, _ in jobs:
        inputs.setdefault(_identity_of_url(os.fsdecode(given)), given)
    lines = []
    for given, output in jobs:
        found = inputs.get(_identity_of_url(os.fsdecode(output)))
        if found is None:
            continue
        given, output, found = os.fsdecode(given), os.fsdecode(output), os.fsdecode(found)
        if _identity_of_url(given) != _identity_of_url(output):
            lines.append("pixtune: %s: the output %s is the input %s" % (given, output, found))
        elif not overwrite:
            lines.append("pixtune: %s: the output %s is the input itself (--overwrite allows it)" % (given, output))
    return [printable(line) for line in lines]


def _make_url_directory(out_dir):
    fs, path = _file_system(out_dir)
    try:
        fs.makedirs(path, exist_ok=True)
    except Exception as error:  # whatever the file system raises: the batch cannot start
        raise DirectoryError("pixtune: cannot create directory %s: %s" % (printable(out_dir), _reason(error)))


# The system's words for what file systems raise without an errno.
_REASONS = ((FileNotFoundError, errno.ENOENT), (IsADirectoryError, errno.EISDIR), (PermissionError, errno.EACCES),
            (NotADirectoryError, errno.ENOTDIR), (FileExistsError, errno.EEXIST))


def _reason(error):
    """A file system's error as the tool gives a reason ("No such file or
    directory")."""
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    for kind, number in _REASONS:
        if isinstance(error, kind):
            return os.strerror(number)
    text = str(error)
    return "%s%s" % (type(error).__name__, ": " + text if text else "")


def _read_url(path):
    fs, where = _file_system(path)
    return fs.cat_file(where)


def _write_url(path, data):
    """Puts data at path whole: a reader sees the old object or the new,
    never a part (one put where it is atomic, else a temporary name beside
    it, then a move)."""
    fs, where = _file_system(path)
    protocols = fs.protocol if isinstance(fs.protocol, (tuple, list)) else (fs.protocol,)
    if _ATOMIC_PUT.intersection(protocols):
        fs.pipe_file(where, data)
        return
    head, _, base = where.rpartition("/")
    temporary = head + "/.pixtune-" + uuid.uuid4().hex[:12] + "-" + base + ".tmp"
    try:
        fs.pipe_file(temporary, data)
        fs.mv(temporary, where)
    except BaseException:
        try:
            fs.rm_file(temporary)
        except Exception:  # it may not be there: the write's error is the one to tell
            pass
        raise


def _run_url_one(input_path, output_path, steps, chain, host):
    """One file with a URL for its input or its output, in a worker: read
    whole, decoded, adjusted and encoded in memory as the tool's file route
    does it (the same bytes, metadata and notes), then put whole. As
    _run_one: (None, notes) when written, else (message, notes), as bytes."""
    strip, auto_orient, quality, compact = host
    native = pixtune._native
    name = "chain" if chain else steps[0][0]
    try:
        data = _read_url(input_path)
    except Exception as error:  # the file system's own error: this file's failure
        return ("%s: cannot read %s: %s" % (name, input_path, _reason(error))).encode(), ()
    image, said = native.decode(data, auto_orient)
    if image is None:
        text = os.fsdecode(said)
        text = text[len("decode: "):] if text.startswith("decode: ") else text
        # The library's words for bytes, made its words for a file.
        for said_of_bytes in ("cannot decode the image", "cannot decode"):
            if text.startswith(said_of_bytes):
                text = "cannot decode %s%s" % (input_path, text[len(said_of_bytes):])
                break
        else:
            text = "%s: %s" % (text, input_path)
        return ("%s: %s" % (name, text)).encode(), ()
    notes = [] if strip else list(said)
    refused, _ = native.apply(image, steps, True)
    if refused:
        return refused, tuple(notes)
    written, more = native.encode(image, native.written_format(os.fsencode(output_path), image), quality, compact,
                                  None if strip else image.metadata)
    notes += more
    try:
        _write_url(output_path, written)
    except Exception as error:  # the file system's own error: this file's failure
        return ("%s: cannot write %s: %s" % (name, output_path, _reason(error))).encode(), tuple(notes)
    return None, tuple(notes)


# ---- the workers -------------------------------------------------------------

def _worker_check():
    """What every worker is asked before a batch is submitted to it. Made
    inside this function, it goes to the workers by value: one that cannot
    import pixtune runs it too, and says so, where a task of this module
    would end its worker as it is unpickled there."""

    def check(version, tool_version):
        import subprocess
        import sys
        try:
            import pixtune
            from pixtune import _tool
            import pixtune.distributed  # noqa: F401
        except Exception as error:
            return "cannot import pixtune (%s: %s)" % (type(error).__name__, error)
        if getattr(pixtune, "__version__", None) != version:
            return "has pixtune %s, not %s (%s)" % (getattr(pixtune, "__version__", "of no version"), version,
                                                  pixtune.__file__)
        native = pixtune._native
        if native is None:
            return "has no extension pixtune._native for its interpreter (%s)" % sys.executable
        if getattr(native, "version", None) != version:
            return "has the extension pixtune._native of pixtune %s, not %s (%s)" % (
                getattr(native, "version", "of no version"), version, native.__file__)
        if tool_version is None:
            return None
        tool = _tool.tool_path()
        if tool is None:
            return "has no pixtune tool for --max-memory and --timeout (%s)" % _tool.where_looked()
        try:
            said = subprocess.run([tool, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, timeout=60).stdout.decode(errors="replace").strip()
        except (OSError, subprocess.SubprocessError) as error:
            said = "%s: %s" % (type(error).__name__, error)
        if said != "pixtune " + tool_version:
            return "has the pixtune tool %s, which says '%s', not 'pixtune %s'" % (tool, said, tool_version)
        return None

    return check


def check_workers(client, limits=False):
    """Asks every worker of client's cluster whether it can run a batch of
    this pixtune: import it and its extension, both of this version, and
    with limits run the pixtune tool of this version. Raises WorkerMismatch
    with a line for each worker that cannot, or for a cluster without
    workers; returns the addresses of the workers checked."""
    native = _native()
    version = pixtune.__version__
    if getattr(native, "version", None) != version:
        raise ExtensionMissing("pixtune: the extension pixtune._native (%s) is of pixtune %s, not %s"
                               % (native.__file__, getattr(native, "version", "of no version"), version))
    answers = client.run(_worker_check(), version, version if limits else None, on_error="return")
    if not answers:
        raise WorkerMismatch(["pixtune: the cluster at %s has no workers" % printable(str(client.scheduler.address))])
    lines = []
    for worker, said in sorted(answers.items()):
        if isinstance(said, BaseException):
            said = "cannot run the check (%s: %s)" % (type(said).__name__, said)
        if said is not None:
            lines.append(_MISMATCH + "%s %s" % (printable(str(worker)), printable(str(said))))
    if lines:
        raise WorkerMismatch(lines)
    return list(answers)


# ---- chunks ------------------------------------------------------------------

# Chunks per worker: enough that the last ones even out the workers' loads.
CHUNKS_PER_WORKER = 4
# At most this many files in one chunk, so that a worker lost with a chunk
# costs little to run again.
MAX_CHUNK = 64
# At most this much work in one chunk, in bytes of JPEG or PNG input: about
# a tenth of a second on one core (a 12 MP JPEG is 1 to 4 MB and takes 0.1 to
# 0.2 s), far above Dask's few milliseconds of a task, and fine enough that
# the last chunks of a batch of large photographs even out the workers.
CHUNK_WORK = 1 << 20
# A BMP costs about as much per pixel as a JPEG, but holds some thirty times
# the bytes for its pixels.
BMP_BYTES_PER_WORK = 32


def _work(path):
    """A file's work, estimated from its size (and its name: an estimate
    only, which decides no more than how files share tasks), at least 1."""
    try:
        size = os.stat(path).st_size
    except (OSError, ValueError):
        return 1
    if os.fsencode(path)[-4:].lower() == b".bmp":
        size //= BMP_BYTES_PER_WORK
    return max(size, 1)


def chunk_jobs(jobs, workers, chunk_size=None):
    """The jobs cut into consecutive chunks, as lists of indexes into jobs.

    chunk_size: at most that many files in a chunk. By default the chunks
    are cut by the inputs' work, estimated from their bytes: about
    CHUNKS_PER_WORKER of them for each worker, at most MAX_CHUNK files and
    at most CHUNK_WORK each. Many small files share a task; a large
    photograph (whose work costs far more than Dask's few milliseconds of a
    task) gets a task of its own.
    """
    count = len(jobs)
    if count == 0:
        return []
    if chunk_size is not None:
        if isinstance(chunk_size, bool) or not isinstance(chunk_size, int) or chunk_size < 1:
            raise ValueError("chunk_size must be a whole number of files, 1 or more, not %r" % (chunk_size,))
        return [list(range(k, min(k + chunk_size, count))) for k in range(0, count, chunk_size)]
    works = [_work(input_path) for input_path, _ in jobs]
    pieces = max(1, workers) * CHUNKS_PER_WORKER
    budget = min(sum(works) / pieces * 1.5, CHUNK_WORK)
    most = max(1, min(MAX_CHUNK, math.ceil(count / pieces)))
    chunks, chunk, held = [], [], 0
    for k, work in enumerate(works):
        if chunk and (len(chunk) >= most or held + work > budget):
            chunks.append(chunk)
            chunk, held = [], 0
        chunk.append(k)
        held += work
    chunks.append(chunk)
    return chunks


# ---- in a worker -------------------------------------------------------

# The chunks this worker process is running: key -> a function that gives
# the FileResults of the chunk's files done so far, in order, for the caller
# to account for a batch stopped in mid-chunk (the file after them is the
# one running).
_running = {}


def _run_one(input_path, output_path, steps, chain, host):
    """One file, in a worker: (None, notes) when written, else (message,
    notes), texts as bytes."""
    if url_protocol(input_path) is not None or url_protocol(output_path) is not None:
        return _run_url_one(input_path, output_path, steps, chain, host)
    strip, auto_orient, quality, compact = host
    in_bytes, out_bytes = os.fsencode(input_path), os.fsencode(output_path)
    ok, raw, notes, after = pixtune._native.run_file(in_bytes, out_bytes, steps, chain, strip, auto_orient, quality,
                                                     compact=compact)
    if not ok:
        # The message as the tool prints it, with the system's reason.
        _, raw = pixtune._system_reason(raw, in_bytes, out_bytes, after)
    return (None if ok else raw), tuple(notes)


def _task_failed(error):
    """What a file's result says when its task raised error."""
    text = str(error)
    return "the task failed on its worker: %s%s" % (type(error).__name__, ": " + text if text else "")


def _failure_of(error):
    return _task_failed(error).encode()


# A chunk's task on a worker that cannot run it raises RuntimeError with a
# line that begins so.
_MISMATCH = "pixtune: the worker "


def _chunk_task():
    """The function of every chunk's task. Made inside this function, it
    goes to the workers by value, like _worker_check's: a worker that joins
    after the batch has asked them all, and cannot run this pixtune, fails
    the task with a RuntimeError that names it, where a task of this
    module's own would end the worker as it is unpickled there, and the
    batch wait for it. The check is made once a worker process."""
    check = _worker_check()
    mark = _MISMATCH

    def run_chunk(key, jobs, names, steps, chain, host, tool_words, task=None, versions=None):
        import sys
        here = sys.modules.get("pixtune.distributed")
        checked = getattr(here, "_checked", None)
        if checked is None or versions not in checked:
            said = check(*versions)
            if said is not None:
                from distributed import get_worker
                raise RuntimeError(mark + "%s %s" % (get_worker().address, said))
            from pixtune import distributed as here
            here._checked.add(versions)
        return here._run_chunk(key, jobs, steps, chain, host, tool_words, task, names)

    return run_chunk


# The (version, tool version) this worker process has been checked for.
_checked = set()

# The jobs as the caller named them, of the chunks running here on absolute
# paths: key -> [(input, output)].
_names = {}


def _named(results, names):
    """results with the input and output names the caller gave."""
    if names is None:
        return results
    return [dataclasses.replace(result, input=given, output=output) for result, (given, output) in zip(results, names)]


def _mismatch(value):
    """The line of a chunk's task that raised on a worker that cannot run
    the batch, else None."""
    error = _error_of(value)
    if type(error) is RuntimeError and error.args and str(error.args[0]).startswith(_MISMATCH):
        return printable(str(error.args[0]))
    return None


def _run_chunk(key, jobs, steps, chain, host, tool_words, task=None, names=None):
    """A chunk's files, one after the other, in a worker: a FileResult for
    each, in order. A file that raises is that file's failure alone. With
    tool_words (under limits) the chunk runs through the tool. names: the
    jobs as the caller gave them, when jobs are their absolute paths: the
    results name those."""
    if names is not None:
        _names[key] = names
        try:
            return _named(_run_chunk(key, jobs, steps, chain, host, tool_words, task), names)
        finally:
            _names.pop(key, None)
    try:
        if tool_words is not None:
            return _run_tool(key, jobs, tool_words)
        task = task or _run_one
        done = []
        _running[key] = done.copy
        for job in jobs:
            try:
                value = task(job[0], job[1], steps, chain, host)
            except Exception as error:  # a bug or a broken file system: this file's failure
                value = (_failure_of(error), ())
            done.append(_file_result(job, value))
        return list(done)
    finally:
        _running.pop(key, None)


_die_with_parent = None


def _death_signal():
    """What the tool's child calls before the tool starts, so that it goes
    when its worker goes (PR_SET_PDEATHSIG). Looked up here, in the worker:
    between fork and exec the child of a process with threads must not
    import or load anything, since another thread may have held the import
    lock or the dynamic loader's at the fork; it only makes the call."""
    global _die_with_parent
    if _die_with_parent is None:
        import ctypes
        prctl = ctypes.CDLL(None, use_errno=True).prctl
        prctl.argtypes = (ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong)
        prctl.restype = ctypes.c_int
        death_signal = int(signal.SIGTERM)

        def die_with_parent():
            prctl(1, death_signal, 0, 0, 0)

        _die_with_parent = die_with_parent
    return _die_with_parent


def _run_tool(key, jobs, tool_words):
    """The chunk through the installed tool's batch mode, each file in a
    process of its own under --max-memory and --timeout: its FileResults,
    in order, and meanwhile in _running[key] those of the files done.

    tool_words are the tool's own words for the steps and options of the
    batch (its --planned form, made by its code in the extension); the
    chunk's planned (input, output) pairs go to it on its standard input,
    and it runs them only when its planner makes each of those outputs."""
    tool = _tool.tool_path()
    if tool is None:
        missing = (b"the pixtune tool is not installed on this worker (" + os.fsencode(_tool.where_looked()) + b")",
                   ())
        return [_file_result(job, missing) for job in jobs]
    words = [os.fsencode(tool)] + list(tool_words)
    done = []
    for part in _tool_runs(jobs):
        run = _ToolRun([jobs[k] for k in part], done)
        _running[key] = run.so_far
        run.run(words)
        done = run.so_far()
    return done


def _printed_name(input_path):
    return printable(os.fsencode(input_path))


def _tool_runs(jobs):
    """The jobs (their indexes) cut into consecutive runs of the tool in
    which each of its lines, "pixtune: NAME: TEXT", can begin with the name
    of one input only: no two inputs that print alike, and none that prints
    as another's followed by ": ". Inputs like those are rare (names apart
    only in control characters), and a run's lines cannot tell them apart:
    a file's notes and failure look the same, and those of a file written
    come after its output is in place, like the next file's."""
    runs, names, heads = [], set(), set()
    for k, (input_path, _) in enumerate(jobs):
        name = _printed_name(input_path)
        # The names whose lines this one's also begin like: its parts
        # before each ": ".
        own = {name[:at] for at in range(len(name) - 1) if name[at:at + 2] == b": "}
        if not runs or name in names or name in heads or own & names:
            runs.append([])
            names, heads = set(), set()
        runs[-1].append(k)
        names.add(name)
        heads |= own
    return runs


class _ToolRun:
    """One run of the tool's batch mode over consecutive files of a chunk,
    followed as it goes.

    With -j 1 the tool runs its files in order, each in a process of its
    own, which puts the output in place (written whole, and named only once
    complete) and ends; only then does the tool print the file's lines, its
    notes and then its failure, if any, and only after that does it start
    the next file. So a file that has printed a line is finished, and so is
    every file before it; one whose output has changed is written; and the
    first file with neither is the one running. so_far() may be called from
    another thread while run() runs: both read the tool's standard error,
    which is non-blocking, under the lock."""

    def __init__(self, jobs, earlier):
        self.jobs = jobs
        self.earlier = list(earlier)
        self.before = [_identity(output_path) for _, output_path in jobs]
        self.of = {b"pixtune: " + _printed_name(input_path) + b": ": k for k, (input_path, _) in enumerate(jobs)}
        self.said = [[] for _ in jobs]
        self.last = -1  # the last file that has printed a line
        self.rest = b""  # a line not yet ended
        self.fd = None
        self.code = None  # the tool's exit status, once it has ended
        self.refusal = None  # the tool's first line that names no file: its refusal of the run
        self.lock = threading.Lock()

    def run(self, words):
        process = subprocess.Popen(words, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   preexec_fn=_death_signal())
        try:
            # The tool reads the pairs whole before it starts: written at
            # once, they cannot wait on its standard error.
            try:
                process.stdin.write(b"".join(os.fsencode(name) + b"\0" for job in self.jobs for name in job))
                process.stdin.close()
            except BrokenPipeError:  # it ended before reading them: its lines say why
                pass
            os.set_blocking(process.stderr.fileno(), False)
            with self.lock:
                self.fd = process.stderr.fileno()
            waiting = select.poll()
            waiting.register(self.fd, select.POLLIN)
            going = True
            while going:
                waiting.poll()
                with self.lock:
                    going = self._take()
            code = process.wait()
        finally:
            # Interrupted, the chunk takes the tool with it (its file
            # processes die with it).
            if process.poll() is None:
                process.kill()
            process.wait()
            try:
                process.stdin.close()
            except BrokenPipeError:
                pass
            with self.lock:
                self.fd = None
                process.stderr.close()
        with self.lock:
            self.code = code

    def _take(self):
        """Takes in what the tool has printed so far; False at its end."""
        while True:
            try:
                data = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                return True
            lines = (self.rest + data).split(b"\n")
            self.rest = b"" if not data else lines.pop()
            for line in lines:
                if line:
                    self._said(line)
            if not data:
                return False

    def _said(self, line):
        # The one prefix the line may begin with (_tool_runs): it ends at
        # one of the line's ": ".
        at = line.find(b": ", 9)
        while at >= 0:
            k = self.of.get(line[:at + 2])
            if k is not None:
                self.said[k].append(line[at + 2:])
                self.last = max(self.last, k)
                return
            at = line.find(b": ", at + 1)
        if self.refusal is None:
            self.refusal = line

    def _changed(self):
        return [_identity(output_path) not in (None, before)
                for (_, output_path), before in zip(self.jobs, self.before)]

    def so_far(self):
        """The FileResults of the files done, those of the earlier runs
        first: all of them once the tool has ended."""
        with self.lock:
            # Outputs seen changed before the lines are read: every line
            # printed before such a file started is read too.
            changed_first = self._changed()
            if self.fd is not None:
                self._take()
            changed = self._changed()
            results = list(self.earlier)
            for k, job in enumerate(self.jobs):
                texts = self.said[k]
                if changed[k] and (changed_first[k] or k <= self.last or self.code is not None):
                    value = (None, tuple(texts))
                elif texts:
                    # A failure: the last of its file's lines.
                    value = (texts[-1], tuple(texts[:-1]))
                elif self.code is not None:
                    refusal = b": " + self.refusal if self.code == 2 and self.refusal else b""
                    value = (b"not written (the tool exited with %d%s)" % (self.code, refusal), ())
                else:
                    break
                results.append(_file_result(job, value))
            return results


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
    return _task_failed(error)


# The loggers whose lines are Dask's own, not the batch's: Dask's, those of
# the event loop it runs on, and its dashboard's.
_DASK_LOGGERS = ("distributed", "tornado", "asyncio", "bokeh")

# The local cluster's logs: Dask's own lines silenced, or shown (False).
_cluster_logs = logging.CRITICAL


def _quiet_dask(verbose=False):
    """Keeps Dask's own log lines off standard error, or (verbose) lets them
    all through. A worker that goes away and comes back, a stale lock file
    of an earlier run, a connection closed at the end: the batch reports
    what concerns its files itself."""
    global _cluster_logs
    _cluster_logs = False if verbose else logging.CRITICAL
    if verbose:
        return
    # Every logger of theirs made so far, those Dask's configuration gave a
    # level of their own (tornado.application) among them; those made later
    # take their parent's.
    for name in list(logging.root.manager.loggerDict):
        if name.split(".")[0] in _DASK_LOGGERS:
            logging.getLogger(name).setLevel(logging.CRITICAL)
    for name in _DASK_LOGGERS:
        logging.getLogger(name).setLevel(logging.CRITICAL)


def quiet_dask_processes(verbose=False):
    """Has the processes started from now on (a local cluster's forkserver,
    its workers) configure Dask's logging as _quiet_dask does here, through
    Dask's configuration in the environment. A configuration of the
    caller's own (DASK_LOGGING) stands."""
    if not verbose:
        os.environ.setdefault("DASK_LOGGING", repr({name: "critical" for name in _DASK_LOGGERS}))


def dashboard_missing(client):
    """None when the client's scheduler serves Dask's dashboard; else the
    line that says what it needs (bokeh, in the scheduler's interpreter),
    which is what its page would say."""
    def serves():
        try:
            import distributed.dashboard.scheduler  # noqa: F401
        except ImportError:
            return False
        return True

    try:
        served = client.run_on_scheduler(serves)
    except Exception:  # a scheduler that will not run it: its page tells
        return None
    if served:
        return None
    from distributed import versions
    least, most = getattr(versions, "MIN_BOKEH_VERSION", None), getattr(versions, "MAX_BOKEH_VERSION", None)
    wanted = "bokeh" + (">=" + least if least else "") + ("," if least and most else "") + ("<=" + most if most else "")
    return ("pixtune: no dashboard: Dask serves it with bokeh, which its scheduler cannot import "
            "(pip install '%s')" % wanted)


def _limits(name, max_memory, timeout):
    """(max_memory, timeout) as the tool's parser reads them from its
    --max-memory and --timeout words, or None for neither; raises
    UsageError with the tool's message for a value it refuses."""
    words = []
    for value, name_, option in ((max_memory, "max_memory", "--max-memory"), (timeout, "timeout", "--timeout")):
        if value is None:
            continue
        if (isinstance(value, bool) or not isinstance(value, (int, float)) or
                (name_ == "max_memory" and not isinstance(value, int))):
            raise ValueError("%s must be a number above 0 (max_memory in bytes), not %r" % (name_, value))
        words += [option.encode(), repr(value).encode()]
    if not words:
        return None
    said, options = _planner().parse_option_words(name, words)
    if options is None:
        lines = os.fsdecode(said).splitlines()
        usage = lines[1][len("usage: "):] if len(lines) > 1 and lines[1].startswith("usage: ") else None
        raise UsageError(lines[0], usage)
    return options["max_memory"], options["timeout"]


class _Prepared:
    """A batch checked and planned: what to submit."""

    def __init__(self, steps, jobs, out_dir, chain, name, options):
        """options: the batch's options as the tool's parser gives them
        (plan_command's dict)."""
        self.steps, self.jobs, self.out_dir, self.chain, self.name = steps, jobs, out_dir, chain, name
        self.host = (options["strip"], options["auto_orient"], options["quality"], options["compact"])
        self.limits = None
        if options["max_memory"] is not None or options["timeout"] is not None:
            self.limits = (options["max_memory"], options["timeout"])
        self.token = uuid.uuid4().hex[:8]
        self.options = options
        # What the workers are sent: the jobs, or their absolute paths.
        self.sent = None
        # Under limits each chunk runs the tool on its own words for this
        # batch, made by its code: the steps as parsed, the options as given.
        self.tool_words = None
        if self.limits is not None:
            self.tool_words = _planner().planned_run_words(steps, chain, options)

    def send_absolute(self):
        """Sends the workers absolute local paths (the caller's working
        directory is not theirs); the results keep the names as given."""
        sent = [(_local_absolute(given), _local_absolute(output)) for given, output in self.jobs]
        if sent == self.jobs:
            return
        self.sent = sent
        if self.limits is not None:
            options = dict(self.options, out_dir=os.fsencode(_local_absolute(os.fsdecode(self.options["out_dir"]))))
            self.tool_words = _planner().planned_run_words(self.steps, self.chain, options)

    @classmethod
    def of(cls, steps, inputs, out_dir, format, overwrite, chain, strip, auto_orient, quality, max_memory,
           timeout, compact=False):
        """Checks and plans a batch of the module's steps; touches nothing."""
        native = _native_steps(steps)
        check_steps(steps)
        chain = len(native) > 1 if chain is None else bool(chain)
        pixtune._host("run_batch", strip, auto_orient, quality, compact)
        tool_names = {name: tool_name for name, tool_name, _, _ in pixtune._native.adjustments()}
        name = "chain" if chain else tool_names[native[0][0]]
        max_memory, timeout = _limits(name, max_memory, timeout) or (None, None)
        jobs = _plan(list(inputs), out_dir, format, overwrite, name)
        limits = None if max_memory is None and timeout is None else (max_memory, timeout)
        _refuse_limits_on_urls(jobs, out_dir, limits, name)
        return cls(native, jobs, out_dir, chain, name, {
            "out_dir": os.fsencode(out_dir), "format": format.lower() if isinstance(format, str) else None,
            "overwrite": bool(overwrite), "strip": strip, "auto_orient": auto_orient, "quality": quality,
            "compact": compact, "max_memory": max_memory, "timeout": timeout})

    def submit(self, client, chunks, task=None, tag="c", of=None):
        """The chunks' futures. of, if given, has each chunk put in it by
        its task's key before any is submitted: a stop that comes while
        they are (their first may be running by then) still finds the chunk
        of each task that runs."""
        # One graph for all the chunks, run in their order: a submit of
        # each would cost Dask a millisecond or more apiece, which a batch of
        # large photographs waits for before its first file starts.
        keys = ["pixtune-%s-%s%06d" % (self.token, tag, n) for n in range(len(chunks))]
        if of is not None:
            of.update(zip(keys, chunks))
        versions = (pixtune.__version__, pixtune.__version__ if self.tool_words is not None else None)
        sent = self.sent or self.jobs
        # The names as given go along when the workers get other paths.
        names = [None if self.sent is None else [self.jobs[k] for k in chunk] for chunk in chunks]
        return client.map(_chunk_task(), keys, [[sent[k] for k in chunk] for chunk in chunks], names, key=keys,
                          pure=False, steps=self.steps, chain=self.chain, host=self.host,
                          tool_words=self.tool_words, task=task, versions=versions)


def _file_result(job, value):
    raw, notes = value
    return FileResult(job[0], job[1], raw is None, "" if raw is None else os.fsdecode(raw),
                      tuple(os.fsdecode(n) for n in notes))


def submit_batch(client, steps, inputs, out_dir, *, format=None, overwrite=False, chain=None, strip=False,
                 auto_orient=False, quality=92, max_memory=None, timeout=None, chunk_size=None, compact=False):
    """Checks and plans the batch as run_batch does, makes out_dir, and
    submits its chunks to client (a distributed.Client); returns at once.

    Returns a list of distributed.Future, one per chunk of consecutive
    inputs. Each resolves to a list of FileResult, one per file of its
    chunk in the order given, so that the lists of all of them, one after
    the other, are one FileResult per input, in order. A future whose worker
    was lost beyond Dask's retries raises distributed.KilledWorker (run_batch
    then runs that chunk's files again one by one, so that only the file
    that kills workers fails). The refusals are run_batch's.
    """
    _import_distributed()
    batch = _Prepared.of(steps, inputs, out_dir, format, overwrite, chain, strip, auto_orient, quality,
                         max_memory, timeout, compact)
    batch.send_absolute()
    check_workers(client, batch.limits is not None)
    make_directories(out_dir)
    workers = len(client.scheduler_info().get("workers", {})) or 1
    chunks = chunk_jobs(batch.jobs, workers, chunk_size)
    return batch.submit(client, chunks)


def run_batch(steps, inputs, out_dir, *, format=None, overwrite=False, scheduler=None, client=None, workers=None,
              progress=None, chain=None, strip=False, auto_orient=False, quality=92, max_memory=None,
              timeout=None, chunk_size=None, on_cluster=None, _task=None, compact=False):
    """Adjusts every input into out_dir on a Dask cluster, as the tool's batch mode does.

    steps: pixtune.chain's steps, e.g. [("levels", 16, 235, 1.1)] for one
    adjustment or several for a chain; chain: whether the run is a chain
    (its file messages then name "chain"), by default when there is more
    than one step. inputs: the input paths; out_dir: the directory of the
    results, created with its parents when missing. Each result keeps its
    input's base name, with format's extension when format is given
    ("png", "jpg", "jpeg" or "bmp", any case). overwrite: allow a result to
    replace its own input. strip, auto_orient, quality, compact: as
    pixtune.chain's (the tool's --strip, --auto-orient, --quality,
    --compact).

    max_memory (bytes) and timeout (seconds): each file runs in a process of
    its own with at most that much address space and that long, through the
    installed pixtune tool on the workers (its batch mode's --max-memory and
    --timeout): a decompression bomb fails alone. The tool's parser reads
    them: a value it refuses (timeout=float("inf")) raises UsageError.

    scheduler: the address of a running cluster's scheduler
    ("tcp://host:8786"); client: a distributed.Client of the caller's, left
    open. Either cluster's workers need pixtune and must see the same local
    paths (relative ones are sent made absolute; the results keep them as
    given).

    inputs and out_dir may be fsspec URLs ("s3://bucket/in/*.jpg",
    "memory://out"): a URL's glob pattern is expanded through its file
    system, in name order, and each file is read, adjusted and encoded in
    memory on its worker (the tool's bytes and notes) and written whole:
    one put where the store's put is atomic, else a temporary name and a
    move. A protocol with no file system installed raises BackendMissing (an
    ImportError), a pattern that matches nothing UsageError; max_memory and
    timeout take local paths only (UsageError). The result names and
    refusals are the tool's planner's, a result that is an input told
    apart by its URL's file system and path.
    Without either a local cluster of `workers` processes is started
    (default one per usable core, at most one per file), one thread each,
    and stopped at the end. Its workers are spawned processes, which import
    the caller's main module again: a script that calls run_batch without a
    scheduler keeps its work under `if __name__ == "__main__":`, as with
    multiprocessing. on_cluster: called with the client once connected
    (the command shows the dashboard's address from it).

    chunk_size: files per task (default: see chunk_jobs).

    progress: called in this process as each file's result comes, with
    (FileResult, done, failed, total).

    Returns one FileResult per input, in the order given. Before any file is
    touched, raises PlanError (a ValueError) when a step's parameter is
    refused or the results clash (two inputs with one result name, a result
    that is another input, or its own input without overwrite), UsageError
    (a ValueError) for an input that names no file, DirectoryError (an
    OSError) when out_dir cannot be made, DaskMissing or ExtensionMissing
    (ImportErrors), and, before out_dir is made, WorkerMismatch (a
    RuntimeError) when a worker cannot run the batch (check_workers); a
    worker that joins in mid-run and cannot stops the batch with
    WorkerMismatch, whose results are those so far. A file that fails, a task that raises and a file whose
    workers were lost beyond Dask's retries are failed results, not
    exceptions. A file whose task the cluster can no longer account for
    (its scheduler lost) is written when its output is on disk when the
    batch ends, and otherwise has no result (None in the list): its worker
    may still write it.
    """
    _import_distributed()
    if scheduler is not None and client is not None:
        raise ValueError("run_batch takes a scheduler address or a client, not both")
    batch = _Prepared.of(steps, inputs, out_dir, format, overwrite, chain, strip, auto_orient, quality,
                         max_memory, timeout, compact)
    if scheduler is not None:
        check_scheduler(scheduler)
    return _run(batch, scheduler, client, workers, progress, chunk_size, on_cluster, _task)


def _run(batch, scheduler, client, workers, progress, chunk_size, on_cluster, task, notice=None):
    """run_batch's work once the batch is planned: the cluster's workers
    checked, then its directory made, then its files."""
    distributed = _import_distributed()
    _task = task
    if scheduler is not None or client is not None:
        # Workers elsewhere, in working directories of their own.
        batch.send_absolute()
    jobs = batch.jobs
    results = [None] * len(jobs)
    if not jobs:
        make_directories(batch.out_dir)
        return results
    # What each output was before the run: after a stop, an output that
    # changed is one this run wrote.
    before = [_identity(output_path) for _, output_path in jobs]
    account = _Account(results, progress)

    cluster = work = None
    own_client = client is None
    if client is None and scheduler is None:
        count = min(workers or usable_cores(), len(jobs))
        # The workers' temporary files and their own directories go in a
        # directory of the batch's own, removed once the cluster has
        # stopped: stopping it kills workers before their own cleanup.
        # (Forked from the forkserver, a worker has its temporary directory
        # from there, whatever TMPDIR it is given: hence local_directory.)
        work = tempfile.mkdtemp(prefix="pixtune-batch-")
        try:
            cluster = distributed.LocalCluster(
                n_workers=count, threads_per_worker=1, processes=True, dashboard_address=":0",
                silence_logs=_cluster_logs, scheduler_port=0, env={"TMPDIR": work}, local_directory=work)
        except BaseException:
            shutil.rmtree(work, ignore_errors=True)
            raise
        address = cluster
    else:
        address = scheduler
    stop, running, lost, of, watch, mismatched = None, {}, [], {}, None, []
    first_round, suspects = set(), []
    try:
        if own_client:
            client = distributed.Client(address, timeout=30, set_as_default=False)
        try:
            if on_cluster is not None:
                on_cluster(client)
            check_workers(client, batch.limits is not None)
            make_directories(batch.out_dir)
            size = workers or len(client.scheduler_info().get("workers", {})) or 1
            chunks = chunk_jobs(jobs, size, chunk_size)
            futures = batch.submit(client, chunks, _task, of=of)
            submitted = list(futures)
            # A cluster of the batch's own has its workers started again
            # by their nannies; another cluster may be left without any.
            if cluster is None:
                watch = _Watch(client, notice)
            pending = distributed.as_completed(futures, loop=client.loop, with_results=True, raise_errors=False)
            for future, value in pending:
                chunk = of.pop(future.key)
                if _mismatch(value) is not None:
                    # A worker that joined after the check: the batch
                    # stops, its files not done.
                    if not mismatched:
                        client.cancel(submitted)
                    mismatched.append(_mismatch(value))
                    lost += chunk
                elif future.status == "finished":
                    for k, result in zip(chunk, value):
                        account.add(k, result)
                elif future.status in ("cancelled", "lost") or _is_lost(value):
                    lost += chunk
                elif len(chunk) > 1:
                    # Its worker was lost beyond Dask's retries: its files
                    # again, one task each, so that the file that kills
                    # workers fails alone.
                    for k in chunk:
                        again = batch.submit(client, [[k]], _task, tag="s%d-" % k, of=of)[0]
                        first_round.add(again.key)
                        pending.add(again)
                        submitted.append(again)
                elif future.key in first_round and isinstance(_error_of(value), distributed.KilledWorker):
                    # A file lost with a worker that another file killed (a
                    # task waiting on a worker is lost with it): it runs
                    # again below, alone on the cluster, where a worker it
                    # loses is its own doing.
                    suspects.append(chunk[0])
                else:
                    account.add(chunk[0], FileResult(jobs[chunk[0]][0], jobs[chunk[0]][1], False,
                                                     _failure(_error_of(value), distributed)))
                future.release()
            for k in suspects:
                if mismatched:
                    lost.append(k)
                    continue
                alone = batch.submit(client, [[k]], _task, tag="a%d-" % k, of=of)[0]
                for _ in distributed.as_completed([alone], loop=client.loop, raise_errors=False):
                    pass
                of.pop(alone.key)
                if alone.status == "error" and _mismatch(alone.exception()) is not None:
                    mismatched.append(_mismatch(alone.exception()))
                    lost.append(k)
                elif alone.status == "finished":
                    account.add(k, alone.result()[0])
                elif alone.status in ("cancelled", "lost"):
                    lost.append(k)
                else:
                    account.add(k, FileResult(jobs[k][0], jobs[k][1], False,
                                              _failure(alone.exception(), distributed)))
                alone.release()
        except BaseException as error:
            # SIGINT, or the caller's SIGTERM: the files running now are
            # the stopped ones.
            if isinstance(error, Exception):
                raise
            stop = error
            running = _executing(client)
        finally:
            if watch is not None:
                watch.stop()
            if own_client and client is not None:
                _close(client)
    finally:
        if cluster is not None:
            _close(cluster)
        if work is not None:
            shutil.rmtree(work, ignore_errors=True)
    # The cluster's loss: a file on disk is written; one that is not may yet
    # be written by its worker, so it has no result rather than a failure.
    for k in lost:
        if results[k] is None and _identity(jobs[k][1]) not in (None, before[k]):
            account.add(k, FileResult(jobs[k][0], jobs[k][1], True))
    if stop is None and mismatched:
        raise WorkerMismatch(sorted(set(mismatched)), results)
    if stop is None:
        return results
    # With the workers gone, nothing more is written: each file not yet
    # reported was either done in a chunk still running (its result as the
    # worker had it), the one its chunk was running (stopped), written
    # (its output changed), or not started (not done).
    signo = getattr(stop, "signo", signal.SIGINT if isinstance(stop, KeyboardInterrupt) else None)
    stopped = ("stopped by signal %d (%s) while it ran" % (signo, signal.strsignal(signo))
               if signo else "stopped while it ran")
    for key, done in running.items():
        chunk = of.get(key)
        if chunk is None:
            continue
        for k, value in zip(chunk, done):
            if results[k] is None:
                account.add(k, value)
        if len(done) < len(chunk):
            k = chunk[len(done)]
            if results[k] is None and _identity(jobs[k][1]) in (None, before[k]):
                account.add(k, FileResult(jobs[k][0], jobs[k][1], False, stopped))
    for k, (input_path, output_path) in enumerate(jobs):
        if results[k] is None and _identity(output_path) not in (None, before[k]):
            account.add(k, FileResult(input_path, output_path, True))
    raise stop


class _Account:
    """The results as they come, and the progress callback."""

    def __init__(self, results, progress):
        self.results = results
        self.progress = progress
        self.done = self.failed = 0

    def add(self, k, result):
        self.results[k] = result
        self.done += 1
        self.failed += 0 if result.ok else 1
        if self.progress is not None:
            self.progress(result, self.done, self.failed, len(self.results))


def _error_of(value):
    """The exception of an erred task's (type, exception, traceback)."""
    return value[1] if isinstance(value, tuple) and len(value) > 1 else value


class _Watch:
    """The cluster's workers while a batch runs: Dask waits for a worker to
    join when none is left, and the batch says so once (notice, else a
    warning of this module's logger) rather than wait in silence."""

    INTERVAL = 1.0

    def __init__(self, client, notice):
        self.client = client
        self.notice = notice or logging.getLogger(__name__).warning
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._watch, name="pixtune-watch", daemon=True)
        self.thread.start()

    def stop(self):
        self.done.set()
        self.thread.join()

    def _watch(self):
        empty, said = 0, False
        while not self.done.wait(self.INTERVAL):
            try:
                workers = self.client.scheduler_info().get("workers", {})
            except Exception:  # the cluster is going or gone: the batch sees that itself
                continue
            # Twice in a row: a local cluster's worker that went is
            # started again at once.
            empty = 0 if workers else empty + 1
            if workers:
                said = False
            elif empty == 2 and not said:
                said = True
                self.notice("pixtune: the cluster has no workers left: waiting for one to join")


def _close(thing):
    """Closes the batch's own client or cluster. With its scheduler gone
    (killed, or its machine lost), a close may try to reach it until it
    times out: every file's result is known by then, so that is no failure
    of the batch, and the summary still follows."""
    try:
        thing.close(timeout=10)
    except (TimeoutError, OSError):
        pass


def _is_lost(error):
    """Whether a task's error says the cluster itself went (its scheduler
    killed, the connection closed) rather than that the task failed."""
    if isinstance(error, tuple):
        error = error[1] if len(error) > 1 else None
    return type(error).__name__ in ("CancelledError", "CommClosedError", "FutureCancelledError")


def _identity(path):
    """What tells one file at path from another written there since; None
    when there is no regular file (a FIFO changes as it is written to, with
    nothing kept)."""
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    if not stat.S_ISREG(st.st_mode):
        return None
    return st.st_dev, st.st_ino, st.st_mtime_ns, st.st_size


def _executing(client):
    """{chunk key: its FileResults so far} of the chunks the workers are
    running."""
    def executing(dask_worker):
        state = getattr(dask_worker, "state", dask_worker)
        keys = [getattr(task, "key", task) for task in getattr(state, "executing", ())]
        from pixtune import distributed as here
        found = {}
        for key in keys:
            so_far = here._running.get(key)
            found[key] = here._named(so_far(), here._names.get(key)) if so_far is not None else []
        return found

    try:
        found = client.run(executing, on_error="return")
    except Exception:  # the cluster is going or gone: nothing to name
        return {}
    running = {}
    for keys in found.values():
        if isinstance(keys, dict):
            running.update(keys)
    return running


# ---- Dask collections: images in memory -------------------------------------

__all__ += ["apply_array", "apply_bag", "dashboard_missing"]

def _apply_stack(block, steps):
    """One chunk of apply_array: a stack of images, adjusted as if alone."""
    import numpy
    if block.shape[0] == 0:
        return block.copy()
    return pixtune.apply(numpy.ascontiguousarray(block), steps)


def apply_array(array, steps):
    """The steps (as pixtune.chain takes them) run on every image of a
    dask.array of stacks: N x H x W x C unsigned bytes (C 3 for RGB, 4 for
    RGBA), chunked along N only. Gives a dask.array of the same shape and
    chunks, each chunk one call of pixtune.apply, so the same bytes as
    pixtune.apply on each image alone.

        import dask.array
        stacks = dask.array.from_array(frames, chunks=(64, -1, -1, -1))
        done = apply_array(stacks, [("levels", 16, 235, 1.1), ("saturation", 20)]).compute()

    Raises PlanError for a parameter the library refuses and ValueError for
    an array that is not uint8 N x H x W x C or is chunked across an image,
    both before anything is computed.
    """
    import numpy
    check_steps(steps)
    if array.ndim != 4 or array.shape[3] not in (3, 4) or array.dtype != numpy.uint8:
        raise ValueError("apply_array: the array must be uint8 shaped N x H x W x 3 or 4, not %s %s"
                         % (array.dtype, "x".join(str(n) for n in array.shape)))
    if any(len(chunks) != 1 for chunks in array.chunks[1:]):
        raise ValueError("apply_array: the array must be chunked along N only (rechunk it with "
                         "chunks=(n, -1, -1, -1)), not %s" % (array.chunks[1:],))
    return array.map_blocks(_apply_stack, steps=list(steps), dtype=numpy.uint8,
                            meta=numpy.empty((0, 0, 0, array.shape[3]), dtype=numpy.uint8))


def _apply_file_bytes(data, steps, format, strip, auto_orient, quality, compact):
    """One item of apply_bag: a file's bytes adjusted into a file's bytes."""
    image = pixtune.decode(data, auto_orient=auto_orient)
    pixtune.apply_inplace(image, steps)
    return pixtune.encode(image, format, quality=quality, compact=compact, metadata={} if strip else None)


def apply_bag(bag, steps, *, format, strip=False, auto_orient=False, quality=92, compact=False):
    """The steps run on every item of a dask.bag of image files' bytes
    (JPEG, PNG or BMP): a dask.bag of the results' bytes in format ("png",
    "jpg"/"jpeg", "bmp"), in the same order. Each item is
    pixtune.decode(data, auto_orient), the steps, then pixtune.encode with
    quality and compact, carrying the input's metadata unless strip: the
    same bytes as those calls on each file alone.

        import dask.bag
        files = dask.bag.from_sequence(paths, npartitions=8).map(lambda p: open(p, "rb").read())
        jpegs = apply_bag(files, [("auto_levels",)], format="jpg", quality=85).compute()

    Raises PlanError for a parameter the library refuses, ValueError for an
    unknown format or a quality out of 1..100 and TypeError for an option of
    the wrong type, before anything is computed; when computed, a file
    the library cannot read raises pixtune.DecodeError.
    """
    check_steps(steps)
    if not isinstance(format, str) or format.lower() not in pixtune._FORMATS:
        raise ValueError("apply_bag: unknown format %r (jpeg, jpg, png, bmp)" % (format,))
    pixtune._host("apply_bag", strip, auto_orient, quality, compact)
    return bag.map(_apply_file_bytes, steps=list(steps), format=format, strip=strip, auto_orient=auto_orient,
                   quality=quality, compact=compact)
