# SPDX-License-Identifier: MIT
"""Worker processes SIGKILLed in mid-run.

The kill is timed by a handshake, not by the clock: the task of one file
(the victim) tells the test its worker's pid through a FIFO and then waits
on another that nobody opens, so the worker is killed in mid-file with its
chunk unfinished, however fast or slow the machine. The victim waits only
the first time; run again, it is a file like the others. With Dask's
retries the lost chunk runs again elsewhere; without any, its files run
again one task each. Either way every output is whole (the tool's bytes),
no temporary file is left, and every file is written. A file that kills
every worker that runs it fails alone.
"""

import os
import select
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

import support

FILES = 60
VICTIM = 30
# A guard against a hang, far beyond any run under load; not a measure.
GUARD = 240


class WorkerKilled(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="pixtune-dask-faults-")
        cls.inputs = support.make_inputs(os.path.join(cls.root, "in"), FILES, 120, 90)
        cls.expected = os.path.join(cls.root, "tool")
        tool = support.run_tool(["vignette", "40", "80", "--format", "png", "-o", cls.expected] + cls.inputs)
        assert tool.returncode == 0, tool.stderr
        cls.expected_files = support.files_of(cls.expected)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", "--", cls.root])

    def check_outputs(self, out, results):
        self.assertEqual(support.temporary_leftovers(out), [])
        written = support.files_of(out)
        for name, data in written.items():
            self.assertEqual(data, self.expected_files[name], "%s is not whole" % name)
        for result in results:
            if result.ok:
                self.assertIn(os.path.basename(result.output), written, result)

    def run_in_thread(self, cluster, out, task):
        from pixtune import distributed as batch
        outcome = {}

        def run():
            try:
                outcome["results"] = batch.run_batch([("vignette", 40, 80)], self.inputs, out, format="png",
                                                     scheduler=cluster.scheduler_address, _task=task)
            except BaseException as error:  # reported by the test
                outcome["error"] = error

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread, outcome

    def assert_ended(self, thread, cluster):
        """Fails with what the batch was waiting for when it has not ended:
        its thread's stack and the scheduler's tasks and workers."""
        if not thread.is_alive():
            return
        import traceback
        import distributed
        said = ["the batch did not end; it was at:"]
        said += traceback.format_stack(sys._current_frames().get(thread.ident))
        try:
            with distributed.Client(cluster.scheduler_address, timeout=30, set_as_default=False) as client:
                said.append("workers: %s" % sorted(client.scheduler_info()["workers"]))
                said.append("tasks: %s" % client.run_on_scheduler(
                    lambda dask_scheduler: {key: (task.state, task.suspicious, str(task.processing_on))
                                            for key, task in dask_scheduler.tasks.items()}))
        except Exception as error:  # the report is the failure's, whatever it finds
            said.append("the scheduler could not be asked: %r" % error)
        self.fail("\n".join(said))

    def test_a_worker_killed_in_mid_file(self):
        from pixtune import distributed as batch
        for retries in (3, 0):
            with self.subTest(allowed_failures=retries):
                work = support.temporary_directory(self)
                ready, never, marker = (os.path.join(work, name) for name in ("ready", "never", "marker"))
                os.mkfifo(ready)
                os.mkfifo(never)
                victim = self.inputs[VICTIM]

                def task(input_path, output_path, steps, chain, host):
                    if input_path == victim and not os.path.exists(marker):
                        open(marker, "w").close()
                        with open(ready, "w") as said:
                            said.write("%d\n" % os.getpid())
                        open(never).close()  # blocks: nobody opens it for writing
                    return batch._run_one(input_path, output_path, steps, chain, host)

                reader = os.open(ready, os.O_RDONLY | os.O_NONBLOCK)
                self.addCleanup(os.close, reader)
                out = os.path.join(work, "out")
                with support.local_cluster(3, **{"distributed.scheduler.allowed-failures": retries}) as cluster:
                    import distributed
                    thread, outcome = self.run_in_thread(cluster, out, task)
                    got = b""
                    while not got.endswith(b"\n") and select.select([reader], [], [], GUARD)[0]:
                        chunk = os.read(reader, 64)
                        if not chunk and not thread.is_alive():
                            break
                        got += chunk
                    self.assertTrue(got.endswith(b"\n"), "the victim never ran")
                    pid = int(got)
                    os.kill(pid, signal.SIGKILL)
                    thread.join(GUARD)
                    self.assert_ended(thread, cluster)
                    with distributed.Client(cluster.scheduler_address, timeout=60, set_as_default=False) as client:
                        client.wait_for_workers(3, timeout=60)
                        self.assertNotIn(pid, client.run(os.getpid).values(), "the killed worker is still there")
                self.assertNotIn("error", outcome)
                results = outcome["results"]
                self.assertEqual([r for r in results if not r.ok], [])
                self.assertEqual(len(results), FILES)
                self.check_outputs(out, results)

    def test_a_file_that_kills_every_worker_fails_alone(self):
        from pixtune import distributed as batch
        victim = self.inputs[VICTIM]

        def task(input_path, output_path, steps, chain, host):
            if input_path == victim:
                os.kill(os.getpid(), signal.SIGKILL)
            return batch._run_one(input_path, output_path, steps, chain, host)

        for retries in (0,):
            with self.subTest(allowed_failures=retries):
                out = os.path.join(support.temporary_directory(self), "out")
                with support.local_cluster(3, **{"distributed.scheduler.allowed-failures": retries}) as cluster:
                    thread, outcome = self.run_in_thread(cluster, out, task)
                    thread.join(GUARD * 2)
                    self.assert_ended(thread, cluster)
                self.assertNotIn("error", outcome)
                results = outcome["results"]
                lost = [r for r in results if not r.ok]
                self.assertEqual([r.input for r in lost], [victim])
                self.assertIn("worker was lost", lost[0].message)
                self.check_outputs(out, results)
                print("\nDask with %d retries: the file that kills its worker fails alone, %d written"
                      % (retries, len(results) - 1), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
