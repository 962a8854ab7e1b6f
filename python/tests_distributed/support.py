# SPDX-License-Identifier: MIT
"""Helpers of the distributed batch's tests: image files, the built tool,
the module's command line, local clusters bounded in time, the processes a
run leaves."""

import contextlib
import os
import subprocess
import sys
import tempfile
import time

TOOL = os.environ.get("PIXTUNE_TOOL", "")
LIBRARY = os.environ.get("PIXTUNE_LIBRARY", "")
PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Every child process is bounded: a test never hangs on one.
RUN_TIMEOUT = 120


def environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = PYTHON_DIR + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


def environment_without(root, module):
    """environment() in which module cannot be imported: a package of its
    name that raises ImportError, made below root, shadows it."""
    shadow = os.path.join(root, "shadow-" + module, module)
    os.makedirs(shadow)
    with open(os.path.join(shadow, "__init__.py"), "w") as file:
        file.write("raise ImportError('no %s here')\n" % module)
    env = environment()
    env["PYTHONPATH"] = os.path.dirname(shadow) + os.pathsep + env["PYTHONPATH"]
    return env


def bmp_bytes(width, height, seed):
    """A 32-bit BMP with varied colours and alpha, different for each seed."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes(((x * 7 + seed * 13) % 256, (y * 5 + seed * 3) % 256,
                          (x * y + seed) % 256, (x + y * 3 + seed * 29) % 256))
        rows.append(bytes(row))
    data = b"".join(reversed(rows))
    return (b"BM" + (54 + len(data)).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little")
            + (40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little")
            + (1).to_bytes(2, "little") + (32).to_bytes(2, "little") + bytes(4)
            + len(data).to_bytes(4, "little") + bytes(16) + data)


def write_bmp(path, width, height, seed):
    with open(path, "wb") as file:
        file.write(bmp_bytes(width, height, seed))


def convert(source, target):
    """target from source through the tool (invert twice: the same pixels
    in target's format)."""
    run([TOOL, "invert", source, target]).check_returncode()
    run([TOOL, "invert", target, target]).check_returncode()


def make_inputs(directory, count, width=32, height=24, prefix="f"):
    """count image files in directory, a third each BMP, PNG and JPEG;
    their paths in order."""
    os.makedirs(directory, exist_ok=True)
    paths = []
    for k in range(count):
        bmp = os.path.join(directory, "%s%03d.bmp" % (prefix, k))
        write_bmp(bmp, width + k % 5, height + k % 3, k)
        if k % 3 == 0:
            paths.append(bmp)
            continue
        other = bmp[:-4] + (".png" if k % 3 == 1 else ".jpg")
        convert(bmp, other)
        os.unlink(bmp)
        paths.append(other)
    return paths


def run(command, cwd=None, timeout=RUN_TIMEOUT, env=None):
    return subprocess.run(command, cwd=cwd, env=env or environment(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)


def run_tool(words, cwd=None):
    return run([TOOL] + list(words), cwd=cwd)


def run_module(words, cwd=None, env=None):
    """python3 -m pixtune batch WORDS..., with this interpreter."""
    return run([sys.executable, "-m", "pixtune", "batch"] + list(words), cwd=cwd, env=env)


# What a command started to be signalled runs first: it sets the signals
# its first word names (numbers, comma-separated) ignored and every other
# signal it was started ignoring back to its default, then becomes the
# command of its other words. Tests run from a shell's background job
# inherit SIGINT and SIGQUIT ignored (under nohup, SIGHUP), and the batch,
# as the tool's, keeps a signal it was started ignoring ignored: the
# signals a test sends reach the command as they do one run from a
# terminal.
SIGNALS_SET = ("import os, signal, sys\n"
               "ignored = {int(word) for word in sys.argv[1].split(',') if word}\n"
               "for signo in signal.valid_signals():\n"
               "    if signo in ignored:\n"
               "        signal.signal(signo, signal.SIG_IGN)\n"
               "    elif signal.getsignal(signo) == signal.SIG_IGN:\n"
               "        signal.signal(signo, signal.SIG_DFL)\n"
               "os.execv(sys.executable, [sys.executable] + sys.argv[2:])\n")


@contextlib.contextmanager
def module_process(words, env=None, ignored=()):
    """python3 -m pixtune batch WORDS... started, its standard error a pipe,
    every signal at its default but those in ignored, which it is started
    ignoring; killed and reaped on the way out if it has not ended."""
    child = subprocess.Popen([sys.executable, "-c", SIGNALS_SET, ",".join(str(int(signo)) for signo in ignored),
                              "-m", "pixtune", "batch"] + list(words),
                             env=env or environment(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        yield child
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def files_of(directory):
    """{name: bytes} of the files in directory."""
    found = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as file:
            found[name] = file.read()
    return found


def temporary_leftovers(directory):
    return [name for name in os.listdir(directory) if name.startswith(".pixtune-") or name.endswith(".tmp")]


@contextlib.contextmanager
def local_cluster(workers=3, **config):
    """A local cluster of `workers` processes, one thread each, started
    within 120 s (a guard against a hang, far beyond a start under load);
    Dask settings in config ("distributed.scheduler.allowed-failures": 0)."""
    import dask
    import distributed
    with dask.config.set(config):
        cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                           dashboard_address=":0", silence_logs=int(os.environ.get("PIXTUNE_TEST_DASK_LOGS", "50")), scheduler_port=0,
                                           timeout=120)
    try:
        yield cluster
    finally:
        cluster.close(timeout=30)


def temporary_directory(test):
    directory = tempfile.mkdtemp(prefix="pixtune-dask-test-")
    test.addCleanup(subprocess.run, ["rm", "-rf", "--", directory])
    return directory


def parent(pid):
    try:
        with open("/proc/%d/stat" % pid) as file:
            return int(file.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def command(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as file:
            return file.read().replace(b"\0", b" ")
    except OSError:
        return b""


def lingers(pid):
    """Whether pid is still a live process, after up to a minute to go (a
    guard against a process that stays, not a measure of how fast one goes)."""
    for _ in range(600):
        try:
            with open("/proc/%d/stat" % pid) as file:
                if file.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                    return False
        except OSError:
            return False
        time.sleep(0.1)
    return True


def children(pid):
    """The processes whose parent is pid."""
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit() and parent(int(entry)) == pid]


def descendants(pid):
    """The processes below pid: its children, theirs, and so on."""
    found, below = [], children(pid)
    while below:
        found += below
        below = [grandchild for child in below for grandchild in children(child)]
    return found
