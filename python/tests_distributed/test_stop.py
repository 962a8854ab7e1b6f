# SPDX-License-Identifier: MIT
"""A batch stopped in mid-run, and a scheduler address that names none.

A file that never finishes, without depending on the machine's speed: its
result is a FIFO whose reader never reads, so the worker writing it blocks
once the pipe is full, and the test knows it is under way once the pipe
has bytes.
"""

import os
import select
import signal
import subprocess
import sys
import threading
import unittest
from unittest import mock

import support


def stuck_batch(test, root, count):
    """count inputs and a stuck one, whose result in root/out is a FIFO
    held open by a reader that never reads: (inputs, stuck, out, reader)."""
    inputs = support.make_inputs(os.path.join(root, "in"), count)
    stuck = os.path.join(root, "in", "stuck.bmp")
    support.write_bmp(stuck, 200, 150, 1)  # a result of 117 KiB, more than a pipe holds
    out = os.path.join(root, "out")
    os.makedirs(out)
    os.mkfifo(os.path.join(out, "stuck.bmp"))
    reader = os.open(os.path.join(out, "stuck.bmp"), os.O_RDONLY | os.O_NONBLOCK)
    test.addCleanup(os.close, reader)
    return inputs, stuck, out, reader


def stuck_batch_of_its_own_tmp(test, count):
    """stuck_batch in a new directory, and the environment of a command
    whose $TMPDIR is a directory of its own there: (root, tmp, env,
    (inputs, stuck, out, reader))."""
    root = support.temporary_directory(test)
    tmp = os.path.join(root, "tmp")
    os.makedirs(tmp)
    batch = stuck_batch(test, root, count)
    env = support.environment()
    env["TMPDIR"] = tmp
    return root, tmp, env, batch


def interrupted(test, words, env, reader, under_way=lambda child: None, signo=signal.SIGINT, ignored=()):
    """Runs python3 -m pixtune batch WORDS and sends it signo (SIGINT) once
    the stuck file is being written (a guard of four minutes against a hang,
    not a measure of speed), after each signal in ignored, which it is
    started ignoring; checks that it exits 128 + signo. Returns what
    under_way(child) gave just before the signals, and its standard error."""
    with support.module_process(words, env, ignored) as child:
        ready = select.select([reader], [], [], 240)[0]
        seen = under_way(child)
        for other in ignored:
            child.send_signal(other)
        child.send_signal(signo)
        err = child.communicate(timeout=120)[1]
    test.assertTrue(ready, "the stuck file was never written to")
    test.assertEqual(child.returncode, 128 + signo, err)
    return seen, err


class Stopped(unittest.TestCase):
    def test_a_stopped_chain_leaves_no_temporary_and_counts_what_it_wrote(self):
        root, tmp, env, (inputs, stuck, out, reader) = stuck_batch_of_its_own_tmp(self, 12)
        # Under way: the chain's last step is writing its result.
        err = interrupted(self, ["chain", "invert", "sepia", "-o", out, "--workers", "2", "--quiet", stuck] + inputs,
                          env, reader)[1]
        with self.subTest("the stopped file is named, the summary says what is in the directory"):
            lines = err.decode(errors="replace").splitlines()
            self.assertIn("pixtune: %s: stopped by signal 2 (Interrupt) while it ran" % stuck, lines)
            written = [name for name in os.listdir(out) if name != "stuck.bmp"]
            self.assertEqual(support.temporary_leftovers(out), [])
            summary = "pixtune: %d of 13 files written to %s" % (len(written), out)
            self.assertTrue(lines[-1].startswith(summary + ", "), (lines[-1], summary))
            self.assertEqual(lines[-1].count("failed"), 1, lines[-1])
        with self.subTest("nothing of the chains' images between their steps stays behind"):
            left = []
            for top, dirs, files in os.walk(tmp):
                left += [os.path.join(top, name) for name in dirs + files if name.startswith("pixtune-")]
            self.assertEqual(left, [])
            # Dask's own worker space may stay.
            self.assertLessEqual(set(os.listdir(tmp)), {"dask-worker-space"})

    def test_every_stop_signal_of_the_tools_batch_stops_it_too(self):
        # The signals the tool's batch takes as stops (its own list, from
        # the extension) but SIGINT, above, and SIGPIPE, which Python
        # ignores: the stopped file named, the summary, exit 128 + N, and
        # nothing of the batch left in $TMPDIR (its pixtune-batch-*
        # directory, multiprocessing's pymp-*, the workers' own).
        import pixtune
        signals = [signo for signo in pixtune._load_planner().stop_signals if signo not in (signal.SIGINT, signal.SIGPIPE)]
        self.assertTrue({signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT} <= set(signals), signals)
        for signo in signals:
            with self.subTest(signal=signal.Signals(signo).name):
                _, tmp, env, (inputs, stuck, out, reader) = stuck_batch_of_its_own_tmp(self, 2)
                err = interrupted(self, ["invert", "-o", out, "--workers", "1", "--quiet", stuck] + inputs, env, reader,
                                  signo=signo)[1]
                self.assertEqual(err.decode(errors="replace").splitlines(), [
                    "pixtune: %s: stopped by signal %d (%s) while it ran" % (stuck, signo, signal.strsignal(signo)),
                    "pixtune: 0 of 3 files written to %s, 1 failed, 2 not done" % out])
                self.assertEqual(os.listdir(tmp), [])

    def test_a_stop_as_its_chunks_are_submitted_names_the_file_running(self):
        # The stop comes as the batch submits its chunks, the first of
        # them already running: its file is the stopped one all the same.
        from pixtune import distributed as batch
        inputs, stuck, out, reader = stuck_batch(self, support.temporary_directory(self), 2)
        submit = batch._Prepared.submit

        def stopped_as_submitted(prepared, *args, **kwargs):
            submit(prepared, *args, **kwargs)
            select.select([reader], [], [], 240)
            raise KeyboardInterrupt

        said = []
        with mock.patch.object(batch._Prepared, "submit", stopped_as_submitted), \
                self.assertRaises(KeyboardInterrupt):
            batch.run_batch([("invert",)], [stuck] + inputs, out, workers=1,
                            progress=lambda result, *counts: said.append(result))
        self.assertEqual([(result.input, result.ok, result.message) for result in said],
                         [(stuck, False, "stopped by signal 2 (Interrupt) while it ran")])

    def test_a_stop_signal_it_was_started_ignoring_stays_ignored(self):
        # As the tool's: under nohup, SIGHUP is no stop; the SIGTERM that
        # follows it is.
        _, tmp, env, (inputs, stuck, out, reader) = stuck_batch_of_its_own_tmp(self, 0)
        err = interrupted(self, ["invert", "-o", out, "--workers", "1", "--quiet", stuck], env, reader,
                          signo=signal.SIGTERM, ignored=[signal.SIGHUP])[1]
        self.assertEqual(err.decode(errors="replace").splitlines(), [
            "pixtune: %s: stopped by signal 15 (Terminated) while it ran" % stuck,
            "pixtune: 0 of 1 files written to %s, 1 failed" % out])

    def test_a_stopped_batch_under_limits_names_the_file_the_tool_was_running(self):
        # Each chunk runs the tool, which reports a chunk's files only as
        # it ends: the stopped batch must still tell, as the in-process
        # chunks do, which of the chunk's files were done (one written, one
        # failed) and which one the tool was running when it stopped.
        from pixtune import distributed as batch
        root = support.temporary_directory(self)
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp)
        _, stuck, out, reader = stuck_batch(self, root, 0)
        good = os.path.join(root, "in", "good.bmp")
        support.write_bmp(good, 32, 24, 2)
        bad = os.path.join(root, "in", "bad.bmp")
        with open(bad, "w") as file:
            file.write("not an image\n")
        later = []
        for k in range(6):
            later.append(os.path.join(root, "in", "later%d.bmp" % k))
            os.symlink(stuck, later[-1])
        inputs = [good, bad, stuck] + later
        # By their sizes, these inputs make one chunk of the first three for
        # one worker: the stuck file is the third of its chunk.
        self.assertEqual(batch.chunk_jobs([(path, None) for path in inputs], 1)[0], [0, 1, 2])
        env = support.environment()
        env["TMPDIR"] = tmp
        tools, err = interrupted(self, ["invert", "-o", out, "--workers", "1", "--max-memory", "256M", "--timeout",
                                        "600", "--"] + inputs, env, reader,
                                 lambda child: [pid for pid in support.descendants(child.pid) if support.command(pid)
                                                .startswith(os.fsencode(support.TOOL) + b" ")])
        written = sorted(name for name in os.listdir(out) if name != "stuck.bmp")
        self.assertIn("good.bmp", written)
        self.assertEqual(support.temporary_leftovers(out), [])
        not_done = len(inputs) - len(written) - 2
        self.assertEqual(err.decode(errors="replace").splitlines(), [
            "pixtune: %s: invert: unsupported image format: %s" % (bad, bad),
            "pixtune: %s: stopped by signal 2 (Interrupt) while it ran" % stuck,
            "pixtune: %d of %d files written to %s, 2 failed%s"
            % (len(written), len(inputs), out, ", %d not done" % not_done if not_done else "")])
        # The tool and the process of its stuck file go with their worker.
        self.assertEqual(len(tools), 2, tools)
        self.assertEqual([support.command(pid) for pid in tools if support.lingers(pid)], [])
        self.assertEqual([name for name in os.listdir(tmp) if name.startswith("pixtune-")], [])


class StopsTogether(unittest.TestCase):
    def test_a_second_stop_before_the_first_is_taken_is_ignored_in_silence(self):
        # A closed terminal's SIGHUP and a SIGTERM, both come before the
        # batch's main thread has taken either: the lower one stops it, the
        # other is ignored without a word.
        code = ("import os, signal\n"
                "from pixtune import __main__ as command\n"
                "both = {signal.SIGHUP, signal.SIGTERM}\n"
                "command._catch_stops(sorted(both))\n"
                "signal.pthread_sigmask(signal.SIG_BLOCK, both)\n"
                "os.kill(os.getpid(), signal.SIGTERM)\n"
                "os.kill(os.getpid(), signal.SIGHUP)\n"
                "try:\n"
                "    signal.pthread_sigmask(signal.SIG_UNBLOCK, both)\n"
                "    signal.pause()\n"
                "except command._Stopped as stop:\n"
                "    print(stop.signo)\n"
                "print(sum(range(1000)))\n")
        result = support.run([sys.executable, "-c", support.SIGNALS_SET, "", "-c", code])
        self.assertEqual((result.stdout, result.stderr), (b"1\n499500\n", b""))
        self.assertEqual(result.returncode, 0)


class ToolProgress(unittest.TestCase):
    """What a chunk run through the tool has done at a given moment, as the
    tool shows it: lines on its standard error (here a pipe the test
    writes) and outputs put in place (here files the test replaces)."""

    def moment(self, lines, replaced, code=None):
        from pixtune import distributed as batch
        root = support.temporary_directory(self)
        jobs = [(os.path.join(root, "in", "f%d.bmp" % k), os.path.join(root, "out", "f%d.bmp" % k))
                for k in range(3)]
        os.makedirs(os.path.join(root, "out"))
        for _, output_path in jobs:
            with open(output_path, "wb") as file:
                file.write(b"old")
        earlier = [batch.FileResult("before.bmp", "out/before.bmp", True)]
        run = batch._ToolRun(jobs, earlier)
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        os.set_blocking(read_end, False)
        run.fd = read_end
        for k in replaced:
            with open(jobs[k][1] + ".new", "wb") as file:
                file.write(b"new")
            os.rename(jobs[k][1] + ".new", jobs[k][1])
        os.write(write_end, b"".join(b"pixtune: %s: %s\n" % (os.fsencode(jobs[k][0]), text) for k, text in lines))
        run.code = code
        results = run.so_far()
        self.assertEqual(results[0], earlier[0])
        return [(os.path.basename(r.input), r.ok, r.message, r.notes) for r in results[1:]]

    def test_the_files_done_so_far(self):
        # Read only by the call: what the tool has printed counts once it
        # is printed, not once the chunk's own reading has got to it.
        cases = [
            ("nothing yet: the first file runs", [], [], None, []),
            ("one written, one failed: the third runs", [(1, b"invert: cannot decode")], [0], None,
             [("f0.bmp", True, "", ()), ("f1.bmp", False, "invert: cannot decode", ())]),
            ("written with a note", [(0, b"malformed EXIF dropped")], [0], None,
             [("f0.bmp", True, "", ("malformed EXIF dropped",))]),
            ("failed after a note: its last line is its failure", [(0, b"malformed EXIF dropped"),
                                                                    (0, b"timed out after 2 s")], [], None,
             [("f0.bmp", False, "timed out after 2 s", ("malformed EXIF dropped",))]),
            ("the tool has ended: a file it never ran", [(0, b"invert: cannot decode")], [1], 143,
             [("f0.bmp", False, "invert: cannot decode", ()), ("f1.bmp", True, "", ()),
              ("f2.bmp", False, "not written (the tool exited with 143)", ())]),
        ]
        for name, lines, replaced, code, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.moment(lines, replaced, code), expected)

    def test_an_interrupted_run_takes_the_tool_with_it(self):
        # The chunk's wait on the tool interrupted: the tool (here a program
        # that waits for a signal) is killed and reaped, its pipe closed.
        from pixtune import distributed as batch
        started = []
        popen = subprocess.Popen

        def record(*args, **kwargs):
            started.append(popen(*args, **kwargs))
            return started[-1]

        class Interrupted:
            def register(self, *args):
                pass

            def poll(self, *args):
                raise KeyboardInterrupt

        run = batch._ToolRun([("in.bmp", os.path.join(support.temporary_directory(self), "out.bmp"))], [])
        outcome = []

        def interrupted_run():
            try:
                run.run([sys.executable, "-c", "import signal; signal.pause()"])
            except KeyboardInterrupt:
                outcome.append("interrupted")

        with mock.patch.object(batch.subprocess, "Popen", record), \
                mock.patch.object(batch.select, "poll", Interrupted):
            waiting = threading.Thread(target=interrupted_run)
            waiting.start()
            waiting.join(120)  # a guard against a run that waits on its tool for ever
            hung = waiting.is_alive()
            if hung:
                started[0].kill()
                waiting.join()
        self.assertFalse(hung, "the run waited on the tool it was to kill")
        self.assertEqual(outcome, ["interrupted"])
        self.assertEqual(started[0].returncode, -signal.SIGKILL)
        self.assertTrue(started[0].stderr.closed)
        self.assertIsNone(run.fd)


class SchedulerKilled(unittest.TestCase):
    """A remote cluster whose scheduler is killed in mid-run, its worker
    left running a file: the command's summary must not call failed a file
    that the worker may still write, and nothing of Dask's tracebacks
    reaches its standard error."""

    def start(self, *words, env=None):
        """cluster_process.py WORDS started, killed at the test's end:
        (its process, its address)."""
        process = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "cluster_process.py")]
                                   + list(words), env=env or support.environment(), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)

        def stop():
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stdout.close()
        self.addCleanup(stop)
        address = process.stdout.readline().decode().strip()
        self.assertTrue(address.startswith("tcp://"), address)
        return process, address

    def stuck_on_a_cluster(self, root, count, under_way):
        """A stuck batch of count more inputs run by the command on a
        cluster of a scheduler and a worker of their own processes;
        under_way(scheduler, address) is called once the stuck file is
        being written. (the command, its standard error, the stuck batch)."""
        batch = stuck_batch(self, root, count)
        inputs, stuck, out, reader = batch
        scheduler, address = self.start("scheduler")
        self.start("worker", address)
        with support.module_process(["invert", "-o", out, "--scheduler", address, "--quiet", stuck] + inputs) as child:
            ready = select.select([reader], [], [], 240)[0]
            under_way(scheduler, address)
            err = child.communicate(timeout=240)[1]
        self.assertTrue(ready, "the stuck file was never written to")
        return child, err, batch

    def test_files_still_running_are_not_done_rather_than_failed(self):
        root = support.temporary_directory(self)

        def kill(scheduler, address):
            scheduler.kill()
            scheduler.wait()

        child, err, (inputs, stuck, out, reader) = self.stuck_on_a_cluster(root, 6, kill)
        lines = err.decode(errors="replace").splitlines()
        self.assertEqual([line for line in lines if not line.startswith("pixtune: ")], [], err)
        self.assertEqual(child.returncode, 1, err)
        self.assertNotIn("pixtune: %s:" % stuck, err.decode(errors="replace"))
        self.assertNotIn("failed", lines[-1])
        written = sorted(name for name in os.listdir(out) if name != "stuck.bmp")
        not_done = 7 - len(written)
        self.assertEqual(lines[-1], "pixtune: %d of 7 files written to %s, %d not done" % (len(written), out,
                                                                                        not_done))
        self.assertEqual(lines[-2], "pixtune: the cluster was lost: %d files not known to be done (their workers "
                                    "may still write them)" % not_done)
        # And the worker, still there, does write the stuck file once it
        # is read.
        data = b""
        while select.select([reader], [], [], 240)[0]:
            chunk = os.read(reader, 1 << 16)
            if not chunk:
                break
            data += chunk
        expected = os.path.join(root, "expected.bmp")
        self.assertEqual(support.run_tool(["invert", stuck, expected]).returncode, 0)
        with open(expected, "rb") as file:
            self.assertEqual(data, file.read())


def without_pixtune():
    """The environment of a process that cannot import pixtune: another
    interpreter's, as a `dask worker` started elsewhere has."""
    env = support.environment()
    env["PYTHONPATH"] = os.pathsep.join(part for part in env["PYTHONPATH"].split(os.pathsep)
                                        if os.path.abspath(part) != support.PYTHON_DIR)
    env.pop("PIXTUNE_NATIVE", None)
    return env


class WorkersThatCannotRunIt(unittest.TestCase):
    """Workers asked before anything is submitted: one that cannot import
    pixtune (or runs another version of its tool) is one line naming it,
    exit 2 and nothing made, where the batch used to wait for ever; one
    that joins while the batch runs stops it with that line, never a
    silent wait. Every wait is bounded by the processes' own timeouts."""

    start = SchedulerKilled.start
    stuck_on_a_cluster = SchedulerKilled.stuck_on_a_cluster

    def test_a_worker_without_pixtune(self):
        root = support.temporary_directory(self)
        image = os.path.join(root, "a.bmp")
        support.write_bmp(image, 4, 3, 1)
        out = os.path.join(root, "out")
        _, address = self.start("scheduler")
        self.start("worker", address)
        bad, bad_address = self.start_without_pixtune(address)
        line = ("pixtune: the worker %s cannot import pixtune (ModuleNotFoundError: No module named 'pixtune')"
                % bad_address)
        for limits in ([], ["--timeout", "30"]):
            with self.subTest(limits=limits):
                result = support.run_module(["invert", "-o", out, "--scheduler", address] + limits + [image])
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr.decode().splitlines(), [line])
                self.assertFalse(os.path.exists(out))
        from pixtune import distributed as batch
        import distributed as dask_distributed
        with self.assertRaises(batch.WorkerMismatch) as caught:
            batch.run_batch([("invert",)], [image], out, scheduler=address)
        self.assertEqual(caught.exception.lines, [line])
        with dask_distributed.Client(address, timeout=60, set_as_default=False) as client:
            with self.assertRaises(batch.WorkerMismatch) as caught:
                batch.submit_batch(client, [("invert",)], [image], out, timeout=30)
        self.assertEqual(caught.exception.lines, [line])
        self.assertFalse(os.path.exists(out))

    def start_without_pixtune(self, address):
        return self.start("worker", address, env=without_pixtune())

    def test_a_tool_of_another_version_under_limits(self):
        root = support.temporary_directory(self)
        image = os.path.join(root, "a.bmp")
        support.write_bmp(image, 4, 3, 1)
        other = os.path.join(root, "pixtune")
        with open(other, "w") as file:
            file.write("#!/bin/sh\necho pixtune 0.0.1\n")
        os.chmod(other, 0o755)
        env = support.environment()
        env["PIXTUNE_TOOL"] = other
        out = os.path.join(root, "out")
        result = support.run_module(["invert", "-o", out, "--workers", "1", "--max-memory", "256M", image], env=env)
        self.assertEqual(result.returncode, 2, result.stderr)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        # The batch's plan is the tool's: a tool of another version is
        # refused when it is asked for it, before any worker starts.
        self.assertRegex(lines[0], r"^pixtune: the pixtune tool %s, which says 'pixtune 0\.0\.1', is not pixtune \d"
                         % other)
        self.assertFalse(os.path.exists(out))

    def test_a_worker_without_pixtune_that_joins_while_it_runs(self):
        root = support.temporary_directory(self)
        joined = []
        child, err, (_, _, out, _) = self.stuck_on_a_cluster(
            root, 3, lambda scheduler, address: joined.append(self.start_without_pixtune(address)[1]))
        bad_address = joined[0]
        self.assertEqual(child.returncode, 1, err)
        lines = err.decode(errors="replace").splitlines()
        self.assertEqual(lines[0], "pixtune: the worker %s cannot import pixtune (ModuleNotFoundError: No module "
                                   "named 'pixtune')" % bad_address)
        self.assertRegex(lines[-1], r"^pixtune: \d of 4 files written to %s, [1-4] not done$" % out)


class SchedulerAddress(unittest.TestCase):
    def test_a_malformed_address_is_a_usage_error(self):
        root = support.temporary_directory(self)
        image = os.path.join(root, "a.bmp")
        support.write_bmp(image, 4, 3, 1)
        out = os.path.join(root, "out")
        for address in ("nonsense", "tcp://127.0.0.1:notaport", "foo://127.0.0.1:1"):
            with self.subTest(address=address):
                # It used to end in a traceback, then wait 60 s to exit; the
                # bound is far above an import of Dask under load.
                result = support.run([sys.executable, "-m", "pixtune", "batch", "invert", "-o", out,
                                      "--scheduler", address, image], timeout=45)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("pixtune: not a scheduler address: '%s' (" % address), lines)
                self.assertFalse(os.path.exists(out))

    def test_the_function_refuses_it_too(self):
        from pixtune import distributed as batch
        root = support.temporary_directory(self)
        image = os.path.join(root, "a.bmp")
        support.write_bmp(image, 4, 3, 1)
        out = os.path.join(root, "out")
        with self.assertRaises(batch.PlanError) as caught:
            batch.run_batch([("invert",)], [image], out, scheduler="tcp://127.0.0.1:notaport")
        self.assertIn("'tcp://127.0.0.1:notaport'", str(caught.exception))
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
