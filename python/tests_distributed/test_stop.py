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
import unittest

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


class Stopped(unittest.TestCase):
    def test_a_stopped_chain_leaves_no_temporary_and_counts_what_it_wrote(self):
        root = support.temporary_directory(self)
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp)
        inputs, stuck, out, reader = stuck_batch(self, root, 12)
        env = support.environment()
        env["TMPDIR"] = tmp
        child = subprocess.Popen([sys.executable, "-m", "pixtune", "batch", "chain", "invert", "sepia", "-o", out,
                                  "--workers", "2", "--quiet", stuck] + inputs,
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            # Under way: the chain's last step is writing its result (a guard
            # of four minutes against a hang, not a measure of speed).
            ready = select.select([reader], [], [], 240)[0]
            child.send_signal(signal.SIGINT)
            err = child.communicate(timeout=120)[1]
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        self.assertTrue(ready, "the stuck file was never written to")
        self.assertEqual(child.returncode, 130, err)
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


class SchedulerKilled(unittest.TestCase):
    """A remote cluster whose scheduler is killed in mid-run, its worker
    left running a file: the command's summary must not call failed a file
    that the worker may still write, and nothing of Dask's tracebacks
    reaches its standard error."""

    def start(self, *words):
        process = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "cluster_process.py")]
                                   + list(words), env=support.environment(), stdout=subprocess.PIPE,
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

    def test_files_still_running_are_not_done_rather_than_failed(self):
        root = support.temporary_directory(self)
        inputs, stuck, out, reader = stuck_batch(self, root, 6)
        scheduler, address = self.start("scheduler")
        self.start("worker", address)
        child = subprocess.Popen([sys.executable, "-m", "pixtune", "batch", "invert", "-o", out, "--scheduler",
                                  address, "--quiet", stuck] + inputs,
                                 env=support.environment(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            ready = select.select([reader], [], [], 240)[0]
            scheduler.kill()
            scheduler.wait()
            err = child.communicate(timeout=240)[1]
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        self.assertTrue(ready, "the stuck file was never written to")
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
