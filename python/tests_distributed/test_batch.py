# SPDX-License-Identifier: MIT
"""The distributed batch on a local cluster of 3 worker processes, against
the tool's batch mode on the same words and files: the same bytes, the same
failure lines, summary and exit code."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import support

# A chain through every kind of parameter the words take.
CHAIN = ["levels", "16", "235", "1.1", "saturation", "20", "curves", "--green", "0:10,60:70,255:240",
         "--red", "0:0,128:150,255:255", "--blue", "0:0,100:90,255:255", "replace", "200", "100", "50",
         "0", "0", "255", "90", "color-balance", "10", "0", "-10", "0", "5", "0", "-5", "0", "10",
         "vignette", "40", "80"]


def make_batch(root):
    """About 40 good images, then the bad ones: not an image, a truncated
    PNG, a path that does not exist, a directory, a name with control
    bytes, and a JPEG whose name has no extension. The inputs in order."""
    good = support.make_inputs(os.path.join(root, "in"), 38)
    bad = os.path.join(root, "bad")
    os.makedirs(bad)
    with open(os.path.join(bad, "notes.png"), "w") as file:
        file.write("not an image\n")
    with open(good[1], "rb") as file:
        png = file.read()
    with open(os.path.join(bad, "cut.png"), "wb") as file:
        file.write(png[:len(png) // 2])
    os.makedirs(os.path.join(bad, "folder.png"))
    with open(os.path.join(bad, "esc\x1b[31m\n.png"), "w") as file:
        file.write("x")
    plain_jpeg = os.path.join(root, "in", "photo")
    os.link(good[2], plain_jpeg)
    bad_ones = [os.path.join(bad, name) for name in ("notes.png", "cut.png", "folder.png", "esc\x1b[31m\n.png")]
    return good + [plain_jpeg] + bad_ones + [os.path.join(root, "missing.png")]


def tree_of(directory):
    """{relative path: bytes} of every file below directory."""
    found = {}
    for top, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, directory)] = file.read()
    return found


def failure_lines(stderr):
    lines = stderr.split(b"\n")
    return sorted(line for line in lines[:-2]), lines[-2]


class AgainstTheTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._cluster = support.local_cluster(3)
        cls.cluster = cls._cluster.__enter__()
        cls.root = tempfile.mkdtemp(prefix="pixtune-dask-test-")
        cls.inputs = make_batch(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls._cluster.__exit__(None, None, None)
        subprocess.run(["rm", "-rf", "--", cls.root])

    def compare(self, words, options=()):
        tool_dir = os.path.join(self.root, "tool-" + self._testMethodName)
        dask_dir = os.path.join(self.root, "dask-" + self._testMethodName)
        tool = support.run_tool(words + ["-o", tool_dir, "-j", "3"] + list(options) + ["--"] + self.inputs)
        dask = support.run_module(words + ["-o", dask_dir, "--scheduler", self.cluster.scheduler_address]
                                  + list(options) + ["--"] + self.inputs)
        self.assertEqual(dask.returncode, 1, dask.stderr)
        self.assertEqual(tool.returncode, 1, tool.stderr)
        tool_files, dask_files = support.files_of(tool_dir), support.files_of(dask_dir)
        self.assertEqual(sorted(dask_files), sorted(tool_files))
        for name in tool_files:
            self.assertEqual(dask_files[name], tool_files[name], name)
        self.assertEqual(len(dask_files), 39)
        tool_failures, tool_summary = failure_lines(tool.stderr)
        dask_failures, dask_summary = failure_lines(dask.stderr)
        self.assertEqual(dask_failures, tool_failures)
        self.assertEqual(len(dask_failures), 5)
        self.assertEqual(dask_summary, tool_summary.replace(os.fsencode(tool_dir), os.fsencode(dask_dir)))
        self.assertEqual(dask_summary, b"pixtune: 39 of 44 files written to %s, 5 failed" % os.fsencode(dask_dir))
        return dask_failures

    def test_one_adjustment(self):
        failures = self.compare(["levels", "16", "235", "1.1"])
        name = os.fsencode(self.root) + b"/bad/esc?[31m?.png"
        self.assertIn(b"pixtune: %s: levels: unsupported image format: %s" % (name, name), failures)

    def test_chain(self):
        failures = self.compare(["chain"] + CHAIN, ["--format", "png"])
        self.assertTrue(all(b": chain: " in line for line in failures), failures)

    def test_chain_keeping_each_format(self):
        # Without --format the JPEG without an extension stays a JPEG.
        self.compare(["chain", "invert", "hue", "30"])

    def test_api(self):
        from pixtune import distributed
        seen = []
        out = os.path.join(self.root, "api")
        results = distributed.run_batch([("invert",)], self.inputs, out,
                                        scheduler=self.cluster.scheduler_address,
                                        progress=lambda *args: seen.append(args))
        self.assertEqual([r.input for r in results], self.inputs)
        self.assertEqual([r.output for r in results],
                         [out + "/" + os.path.basename(path) for path in self.inputs])
        self.assertEqual(sum(r.ok for r in results), 39)
        self.assertEqual(sorted(args[1] for args in seen), list(range(1, 45)))
        self.assertEqual(seen[-1][2:], (5, 44))
        missing = results[-1]
        self.assertFalse(missing.ok)
        self.assertEqual(missing.message, "invert: cannot read " + missing.input + ": No such file or directory")
        with self.assertRaises(distributed.PlanError) as refused:
            distributed.run_batch([("invert",)], [self.inputs[0], self.inputs[0]], out,
                                  scheduler=self.cluster.scheduler_address)
        self.assertIn("would both be written to", str(refused.exception))
        with self.assertRaises(distributed.PlanError) as refused:
            distributed.run_batch([("levels", 16, 235, 1.1), ("hue", 10), ("saturation", -101)],
                                  self.inputs, out + "-never", scheduler=self.cluster.scheduler_address)
        self.assertEqual(refused.exception.lines, ["pixtune: saturation: value -101 out of range -100..+100"])
        self.assertFalse(os.path.exists(out + "-never"))

    def test_a_task_that_raises_fails_its_file_alone(self):
        from pixtune import distributed

        def task(input_path, output_path, steps, chain, host):
            if input_path.endswith("f004.png"):
                raise RuntimeError("a bug")
            return distributed._run_one(input_path, output_path, steps, chain, host)

        out = os.path.join(self.root, "raises")
        # In one chunk: the file's failure is its own, the files after it run.
        results = distributed.run_batch([("invert",)], self.inputs[:6], out, chunk_size=6,
                                        scheduler=self.cluster.scheduler_address, _task=task)
        self.assertEqual([r.ok for r in results], [True, True, True, True, False, True])
        self.assertEqual(results[4].message, "the task failed on its worker: RuntimeError: a bug")


    def test_client_and_submit_batch(self):
        import distributed as dask_distributed
        from pixtune import distributed
        out = os.path.join(self.root, "submitted")
        with dask_distributed.Client(self.cluster.scheduler_address, timeout=60, set_as_default=False) as client:
            futures = distributed.submit_batch(client, [("sepia",)], self.inputs, out, format="bmp", chunk_size=7)
            self.assertEqual(len(futures), (len(self.inputs) + 6) // 7)
            submitted = [result for chunk in client.gather(futures) for result in chunk]
            again = distributed.run_batch([("sepia",)], self.inputs, out + "-run", format="bmp", client=client)
            self.assertEqual(client.status, "running", "run_batch closed the caller's client")
        self.assertEqual([r.input for r in submitted], self.inputs)
        self.assertEqual([(r.ok, r.message) for r in submitted], [(r.ok, r.message) for r in again])
        self.assertEqual(sum(r.ok for r in submitted), 39)
        tool_dir = os.path.join(self.root, "tool-sepia")
        support.run_tool(["sepia", "-o", tool_dir, "--format", "bmp", "--"] + self.inputs)
        self.assertEqual(support.files_of(out), support.files_of(tool_dir))
        self.assertEqual(support.files_of(out + "-run"), support.files_of(tool_dir))

    def test_limits_run_each_file_in_a_process_of_its_own(self):
        # A decompression bomb (a BMP header of 16384 x 16384 pixels) under
        # --max-memory, and a result that never ends (a FIFO whose reader
        # never reads, bigger than a pipe holds) under --timeout: each fails
        # alone, with the tool's own lines. The time limit is far above
        # what a small file takes under load.
        root = support.temporary_directory(self)
        bomb = os.path.join(root, "bomb.bmp")
        header = bytearray(54)
        header[0:2] = b"BM"
        for at, value in ((2, 54), (10, 54), (14, 40), (18, 16384), (22, 16384)):
            header[at:at + 4] = value.to_bytes(4, "little")
        header[26], header[28] = 1, 24
        with open(bomb, "wb") as file:
            file.write(bytes(header))
        stuck = os.path.join(root, "stuck.bmp")
        support.write_bmp(stuck, 200, 150, 1)
        inputs = self.inputs[:3] + [bomb, stuck] + self.inputs[3:6]
        limits = ["--max-memory", "256M", "--timeout", "20"]
        tool_dir, dask_dir = os.path.join(root, "tool"), os.path.join(root, "dask")
        for directory in (tool_dir, dask_dir):
            os.makedirs(directory)
            os.mkfifo(os.path.join(directory, "stuck.bmp"))
            reader = os.open(os.path.join(directory, "stuck.bmp"), os.O_RDONLY | os.O_NONBLOCK)
            self.addCleanup(os.close, reader)
        tool = subprocess.Popen([support.TOOL, "invert", "-o", tool_dir, "-j", "3"] + limits + ["--"] + inputs,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        dask = support.run_module(["invert", "-o", dask_dir, "--scheduler", self.cluster.scheduler_address]
                                  + limits + ["--"] + inputs)
        tool_err = tool.communicate(timeout=support.RUN_TIMEOUT)[1]
        self.assertEqual(dask.returncode, 1, dask.stderr)
        self.assertEqual(tool.returncode, 1, tool_err)
        dask_failures, dask_summary = failure_lines(dask.stderr)
        tool_failures, tool_summary = failure_lines(tool_err)
        self.assertEqual(dask_failures, tool_failures)
        self.assertIn(b"pixtune: %s: timed out after 20 s" % os.fsencode(stuck), dask_failures)
        self.assertIn(b"pixtune: %s: invert: cannot decode %s" % (os.fsencode(bomb), os.fsencode(bomb)),
                      b"\n".join(dask_failures))
        self.assertEqual(len(dask_failures), 2)
        self.assertEqual(dask_summary, b"pixtune: 6 of 8 files written to %s, 2 failed" % os.fsencode(dask_dir))
        for directory in (tool_dir, dask_dir):
            os.unlink(os.path.join(directory, "stuck.bmp"))
        self.assertEqual(support.files_of(dask_dir), support.files_of(tool_dir))
        self.assertEqual(len(support.files_of(dask_dir)), 6)

    def test_inputs_that_print_alike_get_their_own_results_under_limits(self):
        # Under limits a chunk's lines come from the tool, "pixtune: NAME:
        # TEXT", NAME with control characters as '?': names apart only in
        # those, or one that prints as another's followed by ": ", must
        # still each get their own outcome, message and notes, as in the
        # process of a worker. Pairs of each: written with a note then
        # failed, failed then written, failed twice for two reasons.
        from pixtune import distributed
        alike = os.path.join(self.root, "alike")
        os.makedirs(alike)
        with open(self.inputs[1], "rb") as file:
            png = file.read()
        # A text chunk whose CRC is wrong, after the header: dropped, with a note.
        noted = png[:33] + (4).to_bytes(4, "big") + b"tEXtnote" + bytes(4) + png[33:]
        image = support.bmp_bytes(8, 6, 3)
        contents = [("n\x01.png", noted), ("n\x02.png", b"not an image"), ("a\x01.bmp", b"not an image"),
                    ("a\x02.bmp", image), ("b\x01.png", png[:len(png) // 2]),
                    ("b\x02.png", b"not an image"),
                    ("p.bmp", image), ("p.bmp: q.bmp", b"not an image")]
        inputs = []
        for name, data in contents:
            inputs.append(os.path.join(alike, name))
            with open(inputs[-1], "wb") as file:
                file.write(data)
        address = self.cluster.scheduler_address
        # One chunk, so that one worker sees them all.
        limited = distributed.run_batch([("invert",)], inputs, os.path.join(self.root, "alike-limited"),
                                        scheduler=address, max_memory=256 << 20, chunk_size=len(inputs))
        in_process = distributed.run_batch([("invert",)], inputs, os.path.join(self.root, "alike-in-process"),
                                           scheduler=address)
        self.assertEqual([(r.input, r.ok, r.message, r.notes) for r in limited],
                         [(r.input, r.ok, r.message, r.notes) for r in in_process])
        self.assertEqual([r.ok for r in limited], [True, False, False, True, False, False, True, False])
        self.assertEqual(limited[0].notes, ("PNG metadata chunk with a wrong CRC dropped",))
        self.assertEqual([r.notes for r in limited[1:]], [()] * 7)
        self.assertNotEqual(limited[4].message, limited[5].message)
        self.assertEqual(support.files_of(os.path.join(self.root, "alike-limited")),
                         support.files_of(os.path.join(self.root, "alike-in-process")))

    def test_side_by_side_over_the_options(self):
        # Each case run by the tool's batch mode and by the command on the
        # cluster, each in a directory of its own holding the same inputs
        # under the same names (the cluster's workers see the caller's
        # paths, not its working directory, so the names are whole and the
        # lines compared with the directory's own part taken out): the same
        # exit code, the same lines
        # (as a set: files finish in any order) and summary, the same files
        # with the same bytes, in the output directory and among the inputs,
        # and every input as it was unless the case replaces it.
        source = os.path.join(self.root, "side-by-side-source")
        made = support.make_inputs(source, 3)  # a BMP, a PNG, a JPEG
        os.link(made[2], os.path.join(source, "photo"))  # a JPEG without an extension
        with open(os.path.join(source, "notes.png"), "w") as file:
            file.write("not an image\n")
        names = sorted(os.listdir(source))
        inputs = ["in/" + name for name in names]
        no_jpeg = [name for name in inputs if not name.endswith(".jpg")]
        limits = ["--max-memory", "256M", "--timeout", "60"]
        cases = [
            # (what, words before -o, the output directory, the inputs, replaces inputs)
            ("--format jpg", ["invert", "--format", "jpg"], "out", inputs, False),
            ("--format png", ["invert", "--format", "png"], "out", inputs, False),
            ("--format JPEG", ["sepia", "--format", "JPEG"], "out", inputs, False),
            ("--format bmp", ["grayscale", "--format", "bmp"], "out", inputs, False),
            ("each its own format", ["hue", "30"], "out", inputs, False),
            ("--strip --auto-orient --quality", ["gamma", "1.4", "--strip", "--auto-orient", "--quality", "40"],
             "out", inputs, False),
            ("--quality keep", ["sepia", "--format", "jpg", "--quality", "keep"], "out", inputs, False),
            ("--quality keep under limits", ["chain", "sepia", "invert", "--quality=keep"] + limits, "out", inputs,
             False),
            ("--format jpg under limits", ["invert", "--format", "jpg"] + limits, "out", inputs, False),
            ("--max-memory", ["levels", "16", "235", "1.1", "--max-memory", "200M"], "out", inputs, False),
            ("--timeout", ["contrast", "20", "--timeout", "30", "--format", "png"], "out", inputs, False),
            ("a chain", ["chain"] + CHAIN + ["--format", "png"], "out", inputs, False),
            ("a chain under limits", ["chain", "invert", "hue", "-40", "--format", "bmp", "--quality", "60"] + limits,
             "out", inputs, False),
            ("beside the inputs, another format", ["invert", "--format", "jpg"], "in", no_jpeg, False),
            ("beside the inputs under limits", ["invert", "--format", "jpg"] + limits, "in", no_jpeg, False),
            ("over the inputs, refused", ["invert"], "in", inputs, False),
            ("over the inputs, refused under limits", ["invert"] + limits, "in", inputs, False),
            ("over the inputs with --overwrite", ["invert", "--overwrite"], "in", inputs, True),
            ("over the inputs with --overwrite under limits", ["sepia", "--overwrite"] + limits, "in", inputs, True),
        ]
        for what, words, out, given, replaces in cases:
            with self.subTest(what):
                root = os.path.join(self.root, "side-by-side", what.replace(" ", "_"))
                runs = {}
                for who in ("tool", "dask"):
                    cwd = os.path.join(root, who)
                    shutil.copytree(source, os.path.join(cwd, "in"))
                    command = words + ["-o", os.path.join(cwd, out)]
                    paths = [os.path.join(cwd, name) for name in given]
                    if who == "tool":
                        run = support.run_tool(command + ["--"] + paths)
                    else:
                        run = support.run_module(command + ["--scheduler", self.cluster.scheduler_address, "--"]
                                                 + paths)
                    runs[who] = (run.returncode, run.stderr.replace(os.fsencode(cwd) + b"/", b""))
                (tool_code, tool_err), (dask_code, dask_err) = runs["tool"], runs["dask"]
                self.assertEqual(dask_code, tool_code, (tool_err, dask_err))
                tool_lines, dask_lines = tool_err.split(b"\n"), dask_err.split(b"\n")
                self.assertEqual(sorted(dask_lines[:-2]), sorted(tool_lines[:-2]))
                self.assertEqual(dask_lines[-2:], tool_lines[-2:])
                tool_files, dask_files = tree_of(os.path.join(root, "tool")), tree_of(os.path.join(root, "dask"))
                self.assertEqual(sorted(dask_files), sorted(tool_files))
                for name, data in tool_files.items():
                    self.assertEqual(dask_files[name], data, name)
                if not replaces:
                    for name in names:
                        with open(os.path.join(source, name), "rb") as file:
                            self.assertEqual(dask_files["in/" + name], file.read(), name)
                if tool_code == 2:
                    self.assertEqual(sorted(tool_files), ["in/" + name for name in names])
                elif not replaces:
                    self.assertGreater(len(tool_files), len(names), tool_err)

    def test_the_dashboard_link_on_a_terminal_only(self):
        import importlib.util
        import pty
        import re
        root = support.temporary_directory(self)
        # The scheduler is this process's: it serves the dashboard when
        # bokeh is there; else the command says what it needs.
        try:
            import distributed.dashboard.scheduler  # noqa: F401
            served = True
        except ImportError:
            served = False
        self.assertEqual(served, importlib.util.find_spec("bokeh") is not None)
        for terminal in (True, False):
            with self.subTest(terminal=terminal):
                out = os.path.join(root, "out-%s" % terminal)
                words = [sys.executable, "-m", "pixtune", "batch", "invert", "-o", out, "--scheduler",
                         self.cluster.scheduler_address, self.inputs[0], self.inputs[1], self.inputs[2]]
                if terminal:
                    main, other = pty.openpty()
                    child = subprocess.Popen(words, env=support.environment(), stdout=subprocess.DEVNULL,
                                             stderr=other)
                    os.close(other)
                    said = b""
                    while True:
                        try:
                            chunk = os.read(main, 4096)
                        except OSError:  # EIO: the child has gone
                            break
                        if not chunk:
                            break
                        said += chunk
                    os.close(main)
                    child.wait(timeout=support.RUN_TIMEOUT)
                else:
                    child = support.run(words)
                    said = child.stderr
                self.assertEqual(child.returncode, 0, said)
                link = b"pixtune: Dask's dashboard: http"
                missing = b"pixtune: no dashboard: Dask serves it with bokeh, which its scheduler cannot import (pip install 'bokeh>="
                self.assertEqual(link in said, terminal and served, said)
                self.assertEqual(missing in said, terminal and not served, said)
                if not terminal:
                    self.assertEqual(said, b"pixtune: 3 of 3 files written to %s\n" % os.fsencode(out))
                    continue
                # The progress line is the tool's: the last one drawn, just
                # before the summary, says all are done, at what rate, in
                # how long.
                said = said.replace(b"\r\n", b"\n")
                clear = b"\r\033[K"
                summary = b"pixtune: 3 of 3 files written to %s\n" % os.fsencode(out)
                self.assertTrue(said.endswith(clear + summary), said)
                last = said[:-len(clear + summary)].rsplit(clear, 1)[-1].decode()
                self.assertRegex(last, r"^pixtune: 3/3 done, [0-9.]+ (files/s|s/file|min/file), [0-9]+:[0-9]{2} elapsed$")
                for drawn in said.split(clear):
                    if drawn.startswith(b"pixtune: ") and b" done" in drawn:
                        self.assertRegex(drawn.decode(), r"^pixtune: [0-3]/3 done(, [0-9.]+ [a-z/]+)?, [0-9]+:[0-9]{2} "
                                                          r"elapsed(, [0-9]+:[0-9]{2} left)?$")
                self.assertFalse(re.search(rb"distributed\.|asyncio|tornado", said), said)


class Words(unittest.TestCase):
    """The command's words are the tool's, parsed by its own code: a sample
    of refused ones (each kind of message: the words, the parameters, a
    chain's steps, the library's range check, a clash) gives the tool's
    first line, and the command's own options their lines."""

    def test_refused_words_as_the_tool_refuses_them(self):
        root = support.temporary_directory(self)
        with open(os.path.join(root, "a.png"), "wb") as file:
            file.write(support.bmp_bytes(3, 2, 7))
        os.makedirs(os.path.join(root, "d"))
        with open(os.path.join(root, "d", "a.png"), "wb") as file:
            file.write(support.bmp_bytes(3, 2, 8))
        cases = [
            ["levels", "16", "235", "--out-dir", "o", "a.png"],
            ["gamma", "0x1p3", "-o", "o", "a.png"],
            ["brightnes", "5", "-o", "o", "a.png"],
            ["invert", "-o", "o", "--fromat=png", "a.png"],
            ["invert", "-o", "o", "-j", "0", "a.png"],
            ["invert", "-o", "o", "-"],
            ["invert", "-o", "o", "a.png", "d/a.png"],
            ["invert", "-o", ".", "a.png"],
            ["chain", "saturation", "20", "30", "-o", "o", "a.png"],
            ["chain", "levels", "16", "235", "1.1", "saturation", "101", "-o", "o", "a.png"],
            ["curves", "--red", "0:0,255:255", "--green", "0:0,255:255", "-o", "o", "a.png"],
        ]
        for words in cases:
            with self.subTest(words=words):
                tool = support.run_tool(words, cwd=root)
                module = support.run_module(words, cwd=root)
                self.assertEqual(tool.returncode, 2, tool.stderr)
                self.assertEqual(module.returncode, 2, module.stderr)
                self.assertEqual(module.stderr.split(b"\n")[0], tool.stderr.split(b"\n")[0])
                self.assertEqual(sorted(os.listdir(root)), ["a.png", "d"], "a refused command line wrote files")

    def test_steps_given_back_to_the_tool_are_the_same_steps(self):
        # Under --max-memory or --timeout a chunk runs the tool, on words
        # its code makes from the planned steps and options: planned again,
        # they are the same steps, numbers to the bit, and the same options.
        import pixtune
        cases = [["chain"] + CHAIN, ["gamma", "0.3"], ["levels", "0", "255", "3.14159274"],
                 ["curves", "0:0,64:90,255:255"], ["white-balance", "-40"], ["gamma", "1e-1"],
                 ["chain", "colorize", "10", "20", "30", "40", "selective", "0", "10", "30", "1", "2", "3", "4",
                  "5", "6", "hue", "-180"]]
        for words in cases:
            with self.subTest(words=words):
                given = words + ["-o", "o", "--format", "JPG", "--timeout", "0.3", "--max-memory", "3M",
                                 "--quality", "71", "--strip", "--auto-orient", "--overwrite", "a.png"]
                first = pixtune._load_planner().plan_command([w.encode() for w in given])
                self.assertEqual(first[0], 0, first[1])
                again = pixtune._load_planner().planned_run_words(first[4], first[3], first[5])
                self.assertEqual(again[-3:], [b"-j", b"1", b"--planned"])
                second = pixtune._load_planner().plan_command(again[:-1] + [b"a.png"])
                self.assertEqual(second[0], 0, second[1])
                self.assertEqual(second[4], first[4])
                self.assertEqual(second[3], first[3])
                self.assertEqual(dict(second[5], workers=None), dict(first[5], workers=None))
                self.assertEqual(second[6], first[6])

    def test_limits_the_tool_refuses_are_refused_before_anything_is_made(self):
        # run_batch's and submit_batch's max_memory and timeout are read by
        # the tool's parser, as the command's words are: a value it refuses
        # is its usage error, before the directory is made or a cluster
        # asked (the client here is never used).
        from pixtune import distributed
        root = support.temporary_directory(self)
        image = os.path.join(root, "a.bmp")
        support.write_bmp(image, 4, 3, 1)
        out = os.path.join(root, "out")
        memory = "--max-memory needs a whole size above 0, in bytes or with K, M or G: '%s'"
        cases = [
            ({"timeout": float("inf")}, "--timeout needs a number of seconds above 0: 'inf'"),
            ({"timeout": float("nan")}, "--timeout needs a number of seconds above 0: 'nan'"),
            ({"timeout": 0}, "--timeout needs a number of seconds above 0: '0'"),
            ({"timeout": 1e-50}, "--timeout needs a number of seconds above 0: '1e-50'"),
            ({"max_memory": 2 ** 70}, memory % (2 ** 70)),
            ({"max_memory": 2 ** 64}, memory % (2 ** 64)),
            ({"max_memory": -1}, memory % -1),
            ({"max_memory": 1, "timeout": float("inf")}, "--timeout needs a number of seconds above 0: 'inf'"),
        ]
        for limits, message in cases:
            for chain in (False, True):
                with self.subTest(limits=limits, chain=chain):
                    name = "chain" if chain else "invert"
                    with self.assertRaises(distributed.UsageError) as caught:
                        distributed.run_batch([("invert",)], [image], out, chain=chain, **limits)
                    self.assertEqual(str(caught.exception), "pixtune %s: %s" % (name, message))
                    with self.assertRaises(distributed.UsageError):
                        distributed.submit_batch(object(), [("invert",)], [image], out, chain=chain, **limits)
                    self.assertFalse(os.path.exists(out))
        for limits in ({"max_memory": 2.5}, {"timeout": True}, {"timeout": "30"}):
            with self.subTest(limits=limits), self.assertRaises(ValueError):
                distributed.run_batch([("invert",)], [image], out, **limits)
        self.assertFalse(os.path.exists(out))

    def test_the_commands_own_options(self):
        root = support.temporary_directory(self)
        cases = [
            (["invert", "-o", "o", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1", "a.png"],
             b"pixtune invert: --workers is for the local cluster"),
            (["invert", "-o", "o", "--workers", "2", "-j", "3", "a.png"],
             b"pixtune invert: --workers/-j/--jobs given more than once"),
            (["invert", "-o", "o", "--workers=x", "a.png"],
             b"pixtune invert: --workers needs a whole number of workers, 1 or more: 'x'"),
            (["invert", "-o", "o", "--scheduler=", "a.png"], b"pixtune invert: --scheduler needs an address"),
            (["invert", "-o", "o", "--shceduler", "x", "a.png"],
             b"pixtune invert: unknown option '--shceduler' (did you mean '--scheduler'?)"),
            ([], b"pixtune: missing ADJUSTMENT"),
        ]
        for words, first in cases:
            with self.subTest(words=words):
                result = support.run_module(words, cwd=root)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(first), result.stderr)
                self.assertEqual(result.stderr.count(b"\n"), 2, result.stderr)
                self.assertIn(b"\nusage: python3 -m pixtune batch ", result.stderr)
        self.assertEqual(os.listdir(root), [])


class Chunks(unittest.TestCase):
    """How files share tasks: consecutive chunks that cover every input
    once, in order; many small files to a task, a large photograph alone
    (else the last tasks of a batch of photographs leave workers idle),
    and a BMP's bytes weighed lighter than a JPEG's (its pixels cost as
    much, but it holds far more bytes for them)."""

    def files(self, root, sizes):
        """Sparse files of these sizes; only their sizes are read."""
        jobs = []
        for k, (name, size) in enumerate(sizes):
            path = os.path.join(root, "%04d-%s" % (k, name))
            with open(path, "wb") as file:
                file.truncate(size)
            jobs.append((path, path + ".out"))
        return jobs

    def test_chunks(self):
        from pixtune import distributed
        mb = 1 << 20
        cases = [
            # (what, [(name, size)], workers, the largest chunk in files, the number of chunks)
            ("400 small JPEGs on 8 workers", [("a.jpg", 20000)] * 400, 8, 13, 31),
            ("32 photographs on 8 workers", [("a.jpg", int(1.2 * mb))] * 32, 8, 1, 32),
            ("96 photographs on 8 workers", [("a.jpg", int(1.2 * mb))] * 96, 8, 1, 96),
            ("1,000 JPEGs of 300 KB on 8 workers", [("a.jpg", 300000)] * 1000, 8, 3, 334),
            ("1,000 BMPs of 300 KB on 8 workers", [("a.BMP", 300000)] * 1000, 8, 32, 32),
            ("three files on one worker", [("a.png", 10)] * 3, 1, 1, 3),
            ("a photograph among small files", [("a.jpg", 20000)] * 20 + [("b.jpg", 4 * mb)]
             + [("a.jpg", 20000)] * 20, 2, 6, 9),
        ]
        for what, sizes, workers, largest, count in cases:
            with self.subTest(what):
                root = support.temporary_directory(self)
                jobs = self.files(root, sizes)
                chunks = distributed.chunk_jobs(jobs, workers)
                self.assertEqual([k for chunk in chunks for k in chunk], list(range(len(jobs))))
                self.assertEqual((max(len(chunk) for chunk in chunks), len(chunks)), (largest, count))
                for chunk in chunks:
                    if len(chunk) > 1:
                        self.assertNotIn(4 * mb, [sizes[k][1] for k in chunk], "a large photograph shares a task")
        with self.subTest("chunk_size, and files that cannot be read"):
            jobs = [("/nonexistent/%d.jpg" % k, "o%d.jpg" % k) for k in range(10)]
            self.assertEqual(distributed.chunk_jobs(jobs, 4, chunk_size=4), [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9]])
            self.assertEqual([k for chunk in distributed.chunk_jobs(jobs, 4) for k in chunk], list(range(10)))
            self.assertEqual(distributed.chunk_jobs([], 4), [])
            for bad in (0, -1, True, 2.0):
                with self.assertRaises(ValueError):
                    distributed.chunk_jobs(jobs, 4, chunk_size=bad)


class LocalClusterOfItsOwn(unittest.TestCase):
    def test_quiet_run_of_its_own_cluster(self):
        root = support.temporary_directory(self)
        inputs = support.make_inputs(os.path.join(root, "in"), 5)
        result = support.run_module(["sepia", "-o", os.path.join(root, "out"), "--workers", "2", "--quiet"]
                                    + inputs)
        self.assertEqual(result.returncode, 0, result.stderr)
        # Nothing from Dask: the summary alone.
        self.assertEqual(result.stderr, b"pixtune: 5 of 5 files written to %s\n" % os.fsencode(root + "/out"))
        tool = support.run_tool(["sepia", "-o", os.path.join(root, "tool")] + inputs)
        self.assertEqual(tool.returncode, 0)
        self.assertEqual(support.files_of(os.path.join(root, "out")), support.files_of(os.path.join(root, "tool")))

    def test_dasks_own_log_lines_with_verbose_only(self):
        # Dask logs its cluster's start at INFO: shown with -v (given twice
        # too), never without; the batch's own lines are the same.
        root = support.temporary_directory(self)
        inputs = support.make_inputs(os.path.join(root, "in"), 3)
        for words in ([], ["-v", "--verbose"]):
            with self.subTest(words=words):
                out = os.path.join(root, "out%d" % len(words))
                result = support.run_module(["invert", "-o", out, "--workers", "1"] + words + inputs)
                self.assertEqual(result.returncode, 0, result.stderr)
                summary = b"pixtune: 3 of 3 files written to %s\n" % os.fsencode(out)
                self.assertTrue(result.stderr.endswith(summary), result.stderr)
                self.assertEqual(b"distributed.scheduler - INFO - " in result.stderr, bool(words), result.stderr)
                if not words:
                    self.assertEqual(result.stderr, summary)

    def test_interrupted(self):
        # SIGINT once the first file (a bad one) has been reported, with
        # the others still to run: the tool's summary with the files not
        # done, exit 130, every output there whole, no worker left behind.
        root = support.temporary_directory(self)
        source = os.path.join(root, "source.bmp")
        support.write_bmp(source, 640, 480, 3)
        photo = os.path.join(root, "photo.png")
        support.convert(source, photo)
        os.makedirs(os.path.join(root, "in"))
        with open(os.path.join(root, "in", "a-bad.png"), "w") as file:
            file.write("not an image")
        inputs = [os.path.join(root, "in", "a-bad.png")]
        for k in range(150):
            inputs.append(os.path.join(root, "in", "p%03d.png" % k))
            os.symlink(photo, inputs[-1])
        out = os.path.join(root, "out")
        with support.module_process(["hue", "40", "-o", out, "--workers", "1"] + inputs) as child:
            first = child.stderr.readline()
            workers = support.children(child.pid)
            child.send_signal(signal.SIGINT)
            rest = child.communicate(timeout=60)[1]
        self.assertEqual(first, b"pixtune: %s: hue: unsupported image format: %s\n" % ((os.fsencode(inputs[0]),) * 2))
        self.assertEqual(child.returncode, 130, rest)
        self.assertRegex(rest, rb"^pixtune: \d+ of 151 files written to .*/out, 1 failed, \d+ not done\n$")
        self.assertEqual(support.temporary_leftovers(out), [])
        tool = support.run_tool(["hue", photo, os.path.join(root, "expected.png"), "40"])
        self.assertEqual(tool.returncode, 0)
        with open(os.path.join(root, "expected.png"), "rb") as file:
            expected = file.read()
        for name, data in support.files_of(out).items():
            self.assertEqual(data, expected, name)
        self.assertTrue(workers, "no worker process seen")
        self.assertEqual([support.command(pid) for pid in workers if support.lingers(pid)], [])

    def test_without_the_extension(self):
        # The module's file functions work through ctypes; the batch, which
        # runs its files through the extension, is refused.
        root = support.temporary_directory(self)
        env = support.environment()
        env.pop("PIXTUNE_NATIVE", None)
        with open(os.path.join(root, "a.png"), "wb") as file:
            file.write(support.bmp_bytes(2, 2, 1))
        result = support.run_module(["invert", "-o", "out", "a.png"], cwd=root, env=env)
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.startswith(b"pixtune: the distributed batch needs the package's extension "
                                                 b"pixtune._native, which is not built for this interpreter"),
                        result.stderr)
        self.assertEqual(result.stderr.count(b"\n"), 1)
        self.assertFalse(os.path.exists(os.path.join(root, "out")))
        api = subprocess.run([sys.executable, "-c",
                              "import pixtune, pixtune.distributed as d\n"
                              "assert pixtune._native is None\n"
                              "pixtune.invert('a.png', 'b.png')\n"
                              "try:\n d.run_batch([('invert',)], ['a.png'], 'out')\n"
                              "except d.ExtensionMissing as e:\n print(e); raise SystemExit(3)"],
                             cwd=root, env=env, timeout=60, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(api.returncode, 3, api.stderr)
        self.assertTrue(os.path.exists(os.path.join(root, "b.png")))
        self.assertFalse(os.path.exists(os.path.join(root, "out")))

    def test_without_the_tool(self):
        # The batch's plan is the tool's: without a tool to ask, it is
        # refused before anything is made. The module's file functions
        # work, their errno the call's own.
        root = support.temporary_directory(self)
        env = support.environment()
        env["PIXTUNE_TOOL"] = os.path.join(root, "no-such-tool")
        env["PATH"] = root
        with open(os.path.join(root, "a.png"), "wb") as file:
            file.write(support.bmp_bytes(2, 2, 1))
        result = support.run_module(["invert", "-o", "out", "a.png"], cwd=root, env=env)
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stderr.decode(), r"^pixtune: the batch needs the pixtune tool, which is not in "
                                                 r"PIXTUNE_TOOL, .*bin/pixtune and PATH\n$")
        self.assertFalse(os.path.exists(os.path.join(root, "out")))
        api = subprocess.run([sys.executable, "-c",
                              "import errno, pixtune\n"
                              "pixtune.invert('a.png', 'b.png')\n"
                              "try:\n pixtune.invert('missing.png', 'c.png')\n"
                              "except pixtune.FileMissingError as e:\n"
                              " assert e.errno == errno.ENOENT, e.errno; raise SystemExit(3)"],
                             cwd=root, env=env, timeout=60, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(api.returncode, 3, api.stderr)
        self.assertTrue(os.path.exists(os.path.join(root, "b.png")))

    def test_without_dask(self):
        # A package named distributed that cannot be imported shadows Dask's.
        root = support.temporary_directory(self)
        env = support.environment_without(root, "distributed")
        with open(os.path.join(root, "a.png"), "wb") as file:
            file.write(support.bmp_bytes(2, 2, 1))
        result = support.run_module(["invert", "-o", "out", "a.png"], cwd=root, env=env)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, b"pixtune: the distributed batch needs Dask: apt install "
                                        b"python3-distributed (or pip install distributed)\n")
        self.assertFalse(os.path.exists(os.path.join(root, "out")))
        # Neither the package nor this module needs Dask to be imported.
        probe = subprocess.run([sys.executable, "-c",
                                "import sys, pixtune, pixtune.distributed\n"
                                "print(sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed')))"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(probe.stdout, b"[]\n", probe.stderr)
        api = subprocess.run([sys.executable, "-c",
                              "import pixtune.distributed as d\n"
                              "try:\n d.run_batch([('invert',)], ['a.png'], 'out')\n"
                              "except d.DaskMissing as e:\n print(e); raise SystemExit(3)"],
                             cwd=root, env=env, timeout=60, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(api.returncode, 3, api.stderr)
        self.assertTrue(api.stdout.startswith(b"pixtune: the distributed batch needs Dask"), api.stdout)
        self.assertFalse(os.path.exists(os.path.join(root, "out")))


if __name__ == "__main__":
    unittest.main()
