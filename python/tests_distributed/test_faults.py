# SPDX-License-Identifier: MIT
"""A worker process SIGKILLed in mid-run.

The kill comes from the progress callback when the first file has ended,
with most tasks still to run, so it always lands mid-run. With Dask's
retries the lost worker's files are run again elsewhere; with none
(allowed-failures 0) they are that batch's failures. Either way every
output there is is whole (the tool's bytes), no temporary file is left,
and the other files are written.
"""

import collections
import os
import signal
import sys
import tempfile
import subprocess
import unittest

import support

FILES = 60


class WorkerKilled(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="pixtune-dask-faults-")
        # Large enough that a file takes a worker some milliseconds.
        cls.inputs = support.make_inputs(os.path.join(cls.root, "in"), FILES, 240, 180)
        cls.expected = os.path.join(cls.root, "tool")
        tool = support.run_tool(["vignette", "40", "80", "--format", "png", "-o", cls.expected] + cls.inputs)
        assert tool.returncode == 0, tool.stderr

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", "--", cls.root])

    def run_and_kill(self, cluster, out):
        import distributed
        from pixtune import distributed as batch
        killed = []
        with distributed.Client(cluster.scheduler_address, timeout=60, set_as_default=False) as client:
            pids = client.run(os.getpid)

            def progress(result, done, failed, total):
                if not killed:
                    victim = sorted(pids.values())[0]
                    os.kill(victim, signal.SIGKILL)
                    killed.append((victim, total - done))

            results = batch.run_batch([("vignette", 40, 80)], self.inputs, out, format="png",
                                      scheduler=cluster.scheduler_address, progress=progress)
            client.wait_for_workers(3, timeout=60)
            after = client.run(os.getpid)
        self.assertEqual(len(killed), 1)
        self.assertGreater(killed[0][1], 10, "the kill came too late to be mid-run")
        self.assertNotIn(killed[0][0], after.values(), "the killed worker is still there")
        self.assertEqual(support.temporary_leftovers(out), [])
        written = support.files_of(out)
        expected = support.files_of(self.expected)
        for name, data in written.items():
            self.assertEqual(data, expected[name], "%s is not whole" % name)
        # A file reported lost may still have been written, whole, just
        # before its worker died; a file reported written is there.
        for result in results:
            if result.ok:
                self.assertIn(os.path.basename(result.output), written, result)
        return results

    def test_with_retries_every_file_is_written(self):
        with support.local_cluster(3) as cluster:
            results = self.run_and_kill(cluster, os.path.join(self.root, "retried"))
            runs = collections.Counter(entry[0] for entry in getattr(cluster.scheduler, "transition_log", ())
                                       if entry[2] == "processing")
        self.assertEqual([r for r in results if not r.ok], [])
        self.assertEqual(len(results), FILES)
        print("\nDask after the kill: %d files, all written; %d of them run again elsewhere"
              % (len(results), sum(1 for count in runs.values() if count > 1)), file=sys.stderr)

    def test_without_retries_the_lost_files_fail_alone(self):
        with support.local_cluster(3, **{"distributed.scheduler.allowed-failures": 0}) as cluster:
            results = self.run_and_kill(cluster, os.path.join(self.root, "lost"))
        lost = [r for r in results if not r.ok]
        self.assertGreaterEqual(len(lost), 1)
        self.assertLess(len(lost), FILES // 2)
        for result in lost:
            self.assertIn("worker was lost", result.message)
        print("\nDask without retries: %d of %d files lost with the worker" % (len(lost), len(results)),
              file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
