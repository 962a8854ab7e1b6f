# SPDX-License-Identifier: MIT
"""The distributed batch on URLs (fsspec's memory:// file system, whose
store is this process's: the cluster's workers are threads of it) against
the tool's batch mode on the same files as local paths, and local paths
relative to the caller's working directory sent to workers that have
another."""

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

import support

try:
    import fsspec
except ImportError:
    fsspec = None
try:
    from PIL import Image, ImageCms
except ImportError:
    Image = ImageCms = None

CHAIN = ["chain", "levels", "16", "235", "1.1", "saturation", "20", "vignette", "40", "80"]
CHAIN_STEPS = [("levels", 16, 235, 1.1), ("saturation", 20), ("vignette", 40, 80)]


def read(path):
    with open(path, "rb") as file:
        return file.read()


def metadata_inputs(directory):
    """A JPEG and a PNG carrying EXIF (turned: orientation 6) and a colour
    profile, and a JPEG named without an extension; their paths."""
    os.makedirs(directory, exist_ok=True)
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    exif = Image.Exif()
    exif[0x0112] = 6
    exif[0x010F] = "pixtune test"
    picture = Image.frombytes("RGB", (9, 5), bytes((x * 37 + y * 11 + c * 80) % 256
                                                   for y in range(5) for x in range(9) for c in range(3)))
    paths = []
    for name, format in (("m.jpg", "JPEG"), ("n.png", "PNG"), ("photo", "JPEG")):
        paths.append(os.path.join(directory, name))
        picture.save(paths[-1], format, exif=exif.tobytes(), icc_profile=profile)
    return paths


@contextlib.contextmanager
def captured_stderr():
    """sys.stderr as a bytes buffer (the command writes bytes to its
    buffer)."""
    buffer = io.BytesIO()
    before = sys.stderr
    sys.stderr = io.TextIOWrapper(buffer, write_through=True)
    try:
        yield buffer
    finally:
        sys.stderr.flush()
        sys.stderr.detach()
        sys.stderr = before


@contextlib.contextmanager
def working_directory(path):
    before = os.getcwd()
    os.chdir(path)
    try:
        yield
    finally:
        os.chdir(before)


@unittest.skipIf(fsspec is None or Image is None, "needs fsspec (python3-fsspec) and PIL (python3-pil)")
class OnMemoryUrls(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        import distributed
        from pixtune import distributed as batch
        cls.batch = batch
        cls.client = distributed.Client(processes=False, protocol="tcp", n_workers=2, threads_per_worker=1, dashboard_address=":0")
        cls.root = tempfile.mkdtemp(prefix="pixtune-url-test-")
        cls.local = support.make_inputs(os.path.join(cls.root, "in"), 5) + metadata_inputs(os.path.join(cls.root, "in"))
        cls.memory = fsspec.filesystem("memory")
        for path in cls.local:
            cls.memory.pipe_file("/src/" + os.path.basename(path), read(path))
        cls.names = sorted(os.path.basename(path) for path in cls.local)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        subprocess.run(["rm", "-rf", "--", cls.root])
        cls.memory.rm("/", recursive=True)

    def memory_files(self, directory):
        return {path.rsplit("/", 1)[1]: self.memory.cat_file(path) for path in self.memory.find(directory)}

    def tool_batch(self, words, options):
        out = os.path.join(self.root, "tool-%s-%d" % (self._testMethodName, len(os.listdir(self.root))))
        done = support.run_tool(words + ["-o", out] + options + ["--"] + sorted(self.local))
        self.assertEqual(done.returncode, 0, done.stderr)
        notes = sorted(line.replace(os.fsencode(self.root + "/in/"), b"")
                       for line in done.stderr.split(b"\n")[:-2])
        return support.files_of(out), notes

    def test_the_tool_s_bytes_and_notes_from_and_to_urls(self):
        # (tool words, run_batch's steps and options); the tool's options
        # each in one case at least, metadata carried, turned or dropped.
        cases = [
            (CHAIN, ["--quality", "80"], CHAIN_STEPS, {"quality": 80}),
            (CHAIN, ["--auto-orient", "--format", "png", "--compact"], CHAIN_STEPS,
             {"auto_orient": True, "format": "png", "compact": True}),
            (["levels", "16", "235", "1.1"], ["--strip"], [("levels", 16, 235, 1.1)], {"strip": True}),
            (["auto-levels"], ["--format", "jpg"], [("auto_levels",)], {"format": "jpg"}),
            # A BMP carries no metadata: each file with some has its notes.
            (["sepia"], ["--format", "bmp"], [("sepia",)], {"format": "bmp"}),
        ]
        noted = 0
        for k, (words, options, steps, kwargs) in enumerate(cases):
            with self.subTest(words=words, options=options):
                expected, tool_notes = self.tool_batch(words, options)
                out = "memory://out%d/result" % k
                results = self.batch.run_batch(steps, ["memory://src/*"], out, client=self.client, **kwargs)
                self.assertTrue(all(r.ok for r in results), results)
                self.assertEqual([r.input for r in results], ["memory://src/" + name for name in self.names])
                self.assertEqual(self.memory_files("/out%d/result" % k), expected)
                self.assertEqual(sorted(("pixtune: %s: %s" % (r.input[len("memory://src/"):], note)).encode()
                                        for r in results for note in r.notes), tool_notes)
                noted += len(tool_notes)
                # Local inputs into a URL, and URLs into a local directory.
                results = self.batch.run_batch(steps, sorted(self.local), out + "-from-disk", client=self.client,
                                               **kwargs)
                self.assertTrue(all(r.ok for r in results), results)
                self.assertEqual(self.memory_files("/out%d/result-from-disk" % k), expected)
                local_out = os.path.join(self.root, "from-memory-%d" % k)
                results = self.batch.run_batch(steps, ["memory://src/*"], local_out, client=self.client, **kwargs)
                self.assertTrue(all(r.ok for r in results), results)
                self.assertEqual(support.files_of(local_out), expected)
        self.assertGreater(noted, 0)

    def test_the_tool_s_failures(self):
        bad = os.path.join(self.root, "bad")
        os.makedirs(bad, exist_ok=True)
        files = {"notes.png": b"not an image\n", "cut.png": read(os.path.join(self.root, "in", "f001.png"))[:60]}
        for name, data in files.items():
            with open(os.path.join(bad, name), "wb") as file:
                file.write(data)
            self.memory.pipe_file("/bad/" + name, data)
        names = sorted(files) + ["missing.png"]
        for words, steps in ((["invert"], [("invert",)]), (["chain", "invert", "hue", "30"], [("invert",), ("hue", 30)])):
            with self.subTest(words=words):
                done = support.run_tool(words + ["-o", os.path.join(self.root, "bad-out"), "--"]
                                        + [os.path.join(bad, name) for name in names])
                expected = sorted(done.stderr.replace(os.fsencode(bad), b"memory://bad").split(b"\n")[:-2])
                results = self.batch.run_batch(steps, ["memory://bad/" + name for name in names], "memory://bad-out",
                                               client=self.client)
                self.assertEqual(sorted(b"pixtune: %s: %s" % (r.input.encode(), r.message.encode()) for r in results),
                                 expected)
                self.assertFalse(any(r.ok for r in results))

    def test_the_command(self):
        from pixtune import __main__ as command
        expected, _ = self.tool_batch(CHAIN, [])
        out = "memory://command/out"
        with captured_stderr() as said:
            code = command.main(["batch"] + CHAIN + ["-o", out, "--scheduler", self.client.scheduler.address,
                                                             "-q", "memory://src/*.png", "memory://src/[p]*"])
        self.assertEqual(code, 0, said.getvalue())
        chosen = {name: data for name, data in expected.items() if name.endswith(".png") or name[0] == "p"}
        self.assertEqual(self.memory_files("/command/out"), chosen)
        self.assertEqual(said.getvalue(), b"pixtune: %d of %d files written to %s\n" % (len(chosen), len(chosen),
                                                                                        out.encode()))

    def test_refusals_before_anything_is_made(self):
        self.memory.pipe_file("/other/f001.png", self.memory.cat_file("/src/f001.png"))
        refusals = [
            # Two inputs, one result name.
            (["memory://src/f001.png", "memory://other/f001.png"], "memory://made/a", {},
             ["pixtune: memory://src/f001.png and memory://other/f001.png would both be written to "
              "memory://made/a/f001.png"]),
            # A result that is its own input, spelled otherwise; one that is another input.
            (["memory://src/f001.png"], "memory:///src", {},
             ["pixtune: memory://src/f001.png: the output memory:///src/f001.png is the input itself "
              "(--overwrite allows it)"]),
            (["memory://other/f001.png", "memory://src/f001.png"], "memory://src", {"format": "png"},
             ["pixtune: memory://other/f001.png and memory://src/f001.png would both be written to "
              "memory://src/f001.png",
              "pixtune: memory://other/f001.png: the output memory://src/f001.png is the input memory://src/f001.png",
              "pixtune: memory://src/f001.png: the output memory://src/f001.png is the input itself "
              "(--overwrite allows it)"]),
        ]
        before = self.memory_files("/src")
        for inputs, out, kwargs, lines in refusals:
            with self.subTest(inputs=inputs, out=out):
                with self.assertRaises(self.batch.PlanError) as caught:
                    self.batch.run_batch([("invert",)], inputs, out, client=self.client, **kwargs)
                self.assertEqual(caught.exception.lines, lines)
        self.assertFalse(self.memory.exists("/made"))
        self.assertEqual(self.memory_files("/src"), before)
        with self.assertRaises(self.batch.UsageError) as caught:
            self.batch.run_batch([("invert",)], ["memory://src/*.tif"], "memory://made", client=self.client)
        self.assertEqual(str(caught.exception), "pixtune: no file matches 'memory://src/*.tif'")
        with self.assertRaises(self.batch.UsageError) as caught:
            self.batch.run_batch([("invert",)], ["memory://src/f001.png"], "memory://made", client=self.client,
                                 timeout=10)
        self.assertIn("--max-memory and --timeout take local paths", str(caught.exception))
        self.assertFalse(self.memory.exists("/made"))
        # With overwrite an input is replaced by its own result.
        self.memory.pipe_file("/mine/f001.png", before["f001.png"])
        results = self.batch.run_batch([("invert",)], ["memory:///mine/f001.png"], "memory://mine",
                                       client=self.client, overwrite=True)
        self.assertTrue(results[0].ok, results)
        inverted = os.path.join(self.root, "inverted.png")
        support.run_tool(["invert", os.path.join(self.root, "in", "f001.png"), inverted]).check_returncode()
        self.assertEqual(self.memory.cat_file("/mine/f001.png"), read(inverted))

    def test_a_file_system_with_a_move_gets_each_result_by_one(self):
        from fsspec.implementations.local import LocalFileSystem
        out = os.path.join(self.root, "moved")
        expected, _ = self.tool_batch(["invert"], [])
        moves = []
        move = LocalFileSystem.mv

        def recorded(fs, source, target, **kwargs):
            moves.append((os.path.basename(source), os.path.basename(target), read(source)))
            return move(fs, source, target, **kwargs)

        with unittest.mock.patch.object(LocalFileSystem, "mv", recorded):
            results = self.batch.run_batch([("invert",)], ["memory://src/*"], "file://" + out, client=self.client)
        self.assertTrue(all(r.ok for r in results), results)
        self.assertEqual(support.files_of(out), expected)
        # Each result written whole under a name of its own, then moved.
        self.assertEqual(sorted(target for _, target, _ in moves), self.names)
        for source, target, data in moves:
            self.assertTrue(source.startswith(".pixtune-") and source.endswith(".tmp"), source)
            self.assertEqual(data, expected[target])

    def test_a_protocol_without_a_file_system(self):
        # (protocol, the line's words): fsspec knows s3 but not its backend
        # here, and no file system at all of the other.
        cases = [("nosuch", "fsspec knows no such protocol")]
        try:
            import s3fs  # noqa: F401
        except ImportError:
            cases.append(("s3", "Install s3fs to access S3"))
        for protocol, words in cases:
            with self.subTest(protocol=protocol):
                for inputs, out in (([protocol + "://bucket/a.png"], self.root + "/never"),
                                    ([self.local[0]], protocol + "://bucket/out")):
                    with self.assertRaises(self.batch.BackendMissing) as caught:
                        self.batch.run_batch([("invert",)], inputs, out, client=self.client)
                    self.assertIn(protocol + "://", str(caught.exception))
                    self.assertIn(words, str(caught.exception))
                cwd = tempfile.mkdtemp(dir=self.root)
                done = support.run_module(["invert", "-o", protocol + "://bucket/out", os.path.abspath(self.local[0])],
                                          cwd=cwd)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(words.encode(), done.stderr)
                self.assertEqual(os.listdir(cwd), [])
                self.assertFalse(os.path.exists(self.root + "/never"))


class WithoutFsspec(unittest.TestCase):
    def test_local_paths_need_no_fsspec_and_a_url_says_what_to_install(self):
        root = support.temporary_directory(self)
        # No fsspec, in the command and its workers.
        env = support.environment_without(root, "fsspec")
        inputs = support.make_inputs(os.path.join(root, "in"), 2)
        done = support.run_module(["invert", "-o", os.path.join(root, "out"), "--workers", "1", "-q"] + inputs,
                                  cwd=root, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(root, "out"))), sorted(map(os.path.basename, inputs)))
        done = support.run_module(["invert", "-o", "s3://bucket/out"] + inputs, cwd=root, env=env)
        self.assertEqual((done.returncode, done.stderr),
                         (2, b"pixtune: s3:// URLs need fsspec: apt install python3-fsspec (or pip install fsspec)\n"))
        self.assertFalse(os.path.exists(os.path.join(root, "s3:")))


def can_hide(directory):
    """Whether a process can be started here with directory hidden from
    it (its own mount namespace, a tmpfs over directory)."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return False
    done = subprocess.run([unshare, "--mount", "--propagation", "private", "mount", "-t", "tmpfs", "tmpfs", directory],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return done.returncode == 0


@contextlib.contextmanager
def worker_without(directory, scheduler):
    """A Dask worker process for scheduler that cannot see directory (its
    own mount namespace with an empty tmpfs there); ended on the way out."""
    script = 'mount -t tmpfs tmpfs "$1" && shift && exec "$@"'
    child = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", directory,
                              sys.executable, "-m", "distributed.cli.dask_worker", scheduler, "--no-nanny",
                              "--nthreads", "1", "--no-dashboard"],
                             env=support.environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield child
    finally:
        child.terminate()
        try:
            child.wait(timeout=60)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


class NoSharedDisk(unittest.TestCase):
    def test_a_worker_that_sees_none_of_the_files_reaches_them_by_sftp(self):
        try:
            import paramiko  # noqa: F401
            import sftp_server
        except ImportError:
            self.skipTest("needs paramiko (python3-paramiko) for an SFTP server")
        if fsspec is None:
            self.skipTest("needs fsspec (python3-fsspec)")
        root = support.temporary_directory(self)
        if not can_hide(root):
            self.skipTest("cannot start a process in a mount namespace of its own (unshare --mount)")
        import distributed
        from pixtune import distributed as batch
        inputs = support.make_inputs(os.path.join(root, "in"), 4)
        tool = support.run_tool(["invert", "-o", os.path.join(root, "tool"), "--"] + inputs)
        self.assertEqual(tool.returncode, 0, tool.stderr)
        with sftp_server.serving() as server, support.local_cluster(0) as cluster, \
                worker_without(root, cluster.scheduler_address), \
                distributed.Client(cluster.scheduler_address, set_as_default=False) as client:
            client.wait_for_workers(1, timeout=120)
            self.assertEqual(client.run(os.listdir, root), {w: [] for w in client.scheduler_info()["workers"]})
            results = batch.run_batch([("invert",)], [server + root + "/in/*"], server + root + "/out",
                                      client=client)
        self.assertEqual([r.input for r in results], [server + path for path in inputs])
        self.assertTrue(all(r.ok for r in results), results)
        self.assertEqual(support.files_of(os.path.join(root, "out")), support.files_of(os.path.join(root, "tool")))


class RelativePathsOnARemoteCluster(unittest.TestCase):
    def test_relative_paths_are_the_caller_s(self):
        from pixtune import distributed as batch
        root = support.temporary_directory(self)
        elsewhere, here = os.path.join(root, "worker"), os.path.join(root, "caller")
        os.makedirs(elsewhere)
        names = [os.path.basename(path) for path in support.make_inputs(os.path.join(here, "in"), 3)]
        # The worker's working directory is not the caller's.
        with working_directory(elsewhere), support.local_cluster(1) as cluster, working_directory(here):
            for options in ({}, {"timeout": 60}):
                with self.subTest(options=options):
                    out = "out-%d" % len(options)
                    inputs = ["in/" + name for name in names]
                    results = batch.run_batch([("invert",)], inputs, out, scheduler=cluster.scheduler_address,
                                              **options)
                    self.assertEqual([(r.input, r.output, r.ok) for r in results],
                                     [(path, out + "/" + name, True) for path, name in zip(inputs, names)], results)
                    self.assertEqual(sorted(os.listdir(out)), sorted(names))
            import distributed
            with distributed.Client(cluster.scheduler_address, set_as_default=False) as client:
                futures = batch.submit_batch(client, [("invert",)], inputs, "out-submitted")
                results = [r for chunk in client.gather(futures) for r in chunk]
            self.assertEqual([(r.input, r.output, r.ok) for r in results],
                             [(path, "out-submitted/" + name, True) for path, name in zip(inputs, names)], results)
            self.assertEqual(sorted(os.listdir("out-submitted")), sorted(names))
            self.assertEqual([name for name in os.listdir(elsewhere) if name.startswith("out")], [])


if __name__ == "__main__":
    unittest.main()
