# SPDX-License-Identifier: MIT
"""The generated manual page and bash completion against the built tool.

The adjustments come from what `pixtune --help` lists (the built tool, not the
generator), the batch options from the generator's table (make_docs
--options, which the tool's help prints from too); the manual must hold each
as a heading or an entry and render without a warning, and the completion,
sourced in bash, must offer each where the command line takes it.

    docs_check.py [unittest arguments]   with PIXTUNE_CLI, PIXTUNE_MAKE_DOCS,
                                         PIXTUNE_MANUAL, PIXTUNE_COMPLETION set
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CLI = os.environ.get("PIXTUNE_CLI", "")
MAKE_DOCS = os.environ.get("PIXTUNE_MAKE_DOCS", "")
MANUAL = os.environ.get("PIXTUNE_MANUAL", "")
COMPLETION = os.environ.get("PIXTUNE_COMPLETION", "")
README = os.environ.get("PIXTUNE_README", "")
LIBRARY = os.environ.get("PIXTUNE_LIBRARY", "")
PYTHON_DIR = os.environ.get("PIXTUNE_PYTHON_DIR", "")
DOCS_DIR = os.path.join(os.path.dirname(README), "docs") if README else ""
# The extension and the interpreter it is built for, which run the examples.
NATIVE = os.environ.get("PIXTUNE_NATIVE", "")
EXAMPLE_PYTHON = shutil.which(os.environ.get("PIXTUNE_EXAMPLE_PYTHON") or sys.executable) or sys.executable
TIMEOUT = 120


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
                          universal_newlines=True, **kwargs)


def listed_adjustments():
    """The adjustments `pixtune --help` lists: the indented lines under
    "Adjustments:", each a name and its summary."""
    out = run([CLI, "--help"]).stdout
    names, inside = [], False
    for line in out.splitlines():
        if line.startswith("Adjustments:"):
            inside = True
        elif inside and re.match(r"^  [a-z][a-z-]* ", line):
            names.append(line.split()[0])
        elif inside:
            break
    return names


def table_options(one_file_only=False):
    """(completion words, value) of each batch option, from the tool's table;
    or of those the one-file forms take too."""
    out = run([MAKE_DOCS, "--options"]).stdout
    options = []
    for line in out.splitlines():
        names, value, forms = line.split("\t")
        if forms == "one-file" or not one_file_only:
            options.append((names.split(), value))
    return options


def unroff(text):
    """Roff source text as read: escapes of minus, backslash and font dropped."""
    text = re.sub(r"\\f[BIRP]", "", text)
    return text.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def rendered(path):
    """The page as man shows it, without bold and underline."""
    return run(["groff", "-man", "-Tutf8", "-P", "-cbou", "-rLL=200n", path]).stdout


class ManualTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(MANUAL, encoding="utf-8") as f:
            cls.source = f.read()
        cls.lines = cls.source.splitlines()
        cls.adjustments = listed_adjustments()

    def headings(self, macro):
        return [unroff(line[len(macro) + 1:]).strip('"') for line in self.lines if line.startswith(macro + " ")]

    def test_the_tool_lists_the_adjustments(self):
        # The other tests rely on this list; an empty one would prove nothing.
        self.assertGreaterEqual(len(self.adjustments), 17)
        self.assertIn("white-balance", self.adjustments)

    def test_each_adjustment_has_its_subsection_and_chain_its_section(self):
        # In the tool's order, none missing and none left over; the batch
        # options have the one other subsection.
        self.assertEqual(self.headings(".SS"), self.adjustments + ["Options"])
        self.assertIn("CHAIN", self.headings(".SH"))

    def test_sections_in_order(self):
        wanted = ["NAME", "SYNOPSIS", "DESCRIPTION", "ADJUSTMENTS", "CHAIN", "BATCH MODE",
                  "STANDARD INPUT AND OUTPUT", "METADATA", "EXIT STATUS", "EXAMPLES", "SEE ALSO"]
        self.assertEqual(self.headings(".SH"), wanted)

    def test_version_from_the_header(self):
        version = run([CLI, "--version"]).stdout.split()[1]
        th = [line for line in self.lines if line.startswith(".TH ")]
        self.assertEqual(len(th), 1)
        self.assertRegex(th[0], r'^\.TH PIXTUNE 1 "[0-9-]*" "pixtune ' + re.escape(version) + '" ')

    def test_each_batch_option_in_its_entry_with_minus_signs(self):
        options = table_options()
        self.assertIn("--out-dir", [n for names, _ in options for n in names])
        for names, _ in options:
            for name in names:
                # Typed as an option: every '-' a minus sign, \-, in bold.
                self.assertIn("\\fB" + name.replace("-", "\\-"), self.source, name)

    def test_renders_without_warnings(self):
        result = run(["groff", "-man", "-Tutf8", "-ww", "-z", MANUAL])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_no_stray_control_lines(self):
        # Every line that begins with '.' or '\'' is a macro the page means:
        # text beginning so would be taken for one and vanish.
        known = {"TH", "nh", "PD", "SH", "SS", "PP", "TP", "RS", "RE", "nf", "fi", "br", '\\"'}
        for line in self.lines:
            if line[:1] in (".", "'"):
                self.assertIn(line[1:].split(" ")[0], known, line)

    def test_examples_render_as_typed(self):
        # The help's example of each adjustment and of chains, as a reader
        # would copy it from the rendered page.
        page = rendered(MANUAL)
        for name in self.adjustments + ["chain"]:
            help_text = run([CLI, "help", name]).stdout
            example = re.search(r"^example: (.*)$", help_text, re.M).group(1)
            self.assertIn(example, page, name)

    def test_usage_lines_render_as_the_tool_prints_them(self):
        page = " ".join(rendered(MANUAL).split())
        for name in self.adjustments + ["chain"]:
            help_text = run([CLI, "help", name]).stdout
            usage = re.findall(r"^(?:usage:|      ) (pixtune .*)$", help_text, re.M)
            self.assertEqual(len(usage), 2, help_text)
            for line in usage:
                self.assertIn(" ".join(line.split()), page, name)


def write_bmp(path, width=8, height=8):
    """A small 24-bit BMP with a gradient, written without the tool."""
    import struct
    row = (width * 3 + 3) & ~3
    pixels = b"".join(bytes(v for x in range(width) for v in ((x * 32) & 255, (y * 32) & 255, 128)).ljust(row, b"\0")
                      for y in range(height))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


class ManualExamplesTest(unittest.TestCase):
    """Every example the page shows runs as printed, with the images it
    names made first: the hand-written ones cannot drift from the tool."""

    def examples(self):
        with open(MANUAL, encoding="utf-8") as f:
            lines = f.read().splitlines()
        found, inside = [], False
        for line in lines:
            if line == ".nf":
                inside = True
            elif line == ".fi":
                inside = False
            elif inside:
                found.append(unroff(line))
        return found

    def test_every_example_runs(self):
        examples = self.examples()
        self.assertGreaterEqual(len(examples), 20)
        image = re.compile(r"^[\w./*-]+\.(jpg|jpeg|png|bmp)$|^[\w.-]+/\*$")
        bin_dir = os.path.dirname(os.path.abspath(CLI))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        self.assertEqual(os.path.basename(CLI), "pixtune")
        for example in examples:
            with self.subTest(example=example), tempfile.TemporaryDirectory() as work:
                write_bmp(os.path.join(work, "source.bmp"))
                for word in example.split():
                    name = word.replace("*", "a")
                    if not image.match(word) or os.path.exists(os.path.join(work, name)):
                        continue
                    os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
                    made = run([CLI, "invert", "source.bmp", name], cwd=work)
                    self.assertEqual(made.returncode, 0, made.stderr)
                result = run(["sh", "-c", example], cwd=work, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)


class CompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.adjustments = listed_adjustments()
        cls.options = [n for names, _ in table_options() for n in names]
        cls.dir = tempfile.mkdtemp(prefix="pixtune-completion-")
        os.mkdir(os.path.join(cls.dir, "results"))
        for name in ("photo.png", "photo-2.jpg", "scan.BMP", "notes.txt", "photos.tar"):
            open(os.path.join(cls.dir, name), "w").close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def complete(self, line):
        """What the completion offers at the end of `line`, with the words
        split as bash splits them (':' and '=' are word breaks)."""
        words = re.findall(r"[:=]+|[^\s:=]+", line)
        if line.endswith(" ") or not words:
            words.append("")
        script = r'''
            source "$1" || exit 3
            function=$(complete -p pixtune | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
            shift
            COMP_LINE=$1 COMP_POINT=${#1}
            shift
            COMP_WORDS=("$@")
            COMP_CWORD=$(($# - 1))
            COMPREPLY=()
            "$function"
            printf '%s\n' "${COMPREPLY[@]}"
        '''
        result = run(["bash", "--norc", "--noprofile", "-c", script, "bash", COMPLETION, line] + words,
                     cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return sorted(w for w in result.stdout.split("\n") if w)

    def test_syntax(self):
        result = run(["bash", "-n", COMPLETION])
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_registered_for_pixtune(self):
        result = run(["bash", "--norc", "-c", 'source "$1" && complete -p pixtune', "bash", COMPLETION])
        self.assertIn("-F", result.stdout)

    def test_first_word(self):
        self.assertEqual(self.complete("pixtune sat"), ["saturation"])
        self.assertEqual(self.complete("pixtune "),
                         sorted(self.adjustments + ["chain", "help", "--help", "--version"]))
        self.assertEqual(self.complete("pixtune --v"), ["--version"])

    def test_help_takes_an_adjustment_or_chain(self):
        self.assertEqual(self.complete("pixtune help col"), ["color-balance", "colorize"])
        self.assertEqual(self.complete("pixtune help ch"), ["chain"])
        self.assertEqual(self.complete("pixtune help chain "), [])

    def test_formats(self):
        self.assertEqual(self.complete("pixtune sepia x.png --format "), ["bmp", "jpeg", "jpg", "png"])
        self.assertEqual(self.complete("pixtune sepia --out-dir d --format j"), ["jpeg", "jpg"])
        self.assertEqual(self.complete("pixtune sepia x.png y.jpg --quality "), ["keep"])
        self.assertEqual(self.complete("pixtune chain sepia --out-dir d --quality k"), ["keep"])
        self.assertEqual(self.complete("pixtune invert a.jpg b.jpg --quality="), ["keep"])
        self.assertEqual(self.complete("pixtune sepia --out-dir d --format=j"), ["jpeg", "jpg"])

    def test_images_for_in_any_file_for_out_then_nothing_for_parameters(self):
        images = ["photo-2.jpg", "photo.png", "results", "scan.BMP"]
        everything = sorted(images + ["notes.txt", "photos.tar"])
        self.assertEqual(self.complete("pixtune brightness ph"), ["photo-2.jpg", "photo.png"])
        self.assertEqual(self.complete("pixtune brightness "), images)
        self.assertEqual(self.complete("pixtune brightness photo.png "), everything)
        self.assertEqual(self.complete("pixtune brightness photo.png out.png "), [])
        self.assertEqual(self.complete("pixtune invert -- "), images)
        self.assertEqual(self.complete("pixtune invert -- photo.png "), everything)
        self.assertEqual(self.complete("pixtune chain "), sorted(self.adjustments + images))
        self.assertEqual(self.complete("pixtune chain photo.png "), everything)

    def test_one_file_options_before_in_and_out(self):
        images = ["photo-2.jpg", "photo.png", "results", "scan.BMP"]
        everything = sorted(images + ["notes.txt", "photos.tar"])
        for line in ("pixtune brightness --strip ", "pixtune brightness --quality 80 ",
                     "pixtune brightness --quality=80 ", "pixtune invert -q --auto-orient ",
                     "pixtune chain --strip ", "pixtune chain --compact -q "):
            self.assertEqual(self.complete(line), images, line)
        self.assertEqual(self.complete("pixtune brightness -q ph"), ["photo-2.jpg", "photo.png"])
        self.assertEqual(self.complete("pixtune brightness --strip photo.png "), everything)
        self.assertEqual(self.complete("pixtune chain --quality 80 photo.png --strip "), everything)
        self.assertEqual(self.complete("pixtune chain --strip photo.png out.png "), sorted(self.adjustments))
        self.assertEqual(self.complete("pixtune chain photo.png out.png --strip sepia --quality 80 in"), ["invert"])

    def test_a_one_file_command_offers_its_own_options_alone(self):
        own = sorted(n for names, _ in table_options(one_file_only=True) for n in names if n != "--format")
        self.assertIn("--quality", own)
        self.assertNotIn("--jobs", own)
        for line in ("pixtune brightness photo.png out.png 20 -", "pixtune invert photo.png out.png -",
                     "pixtune chain photo.png out.png sepia -", "pixtune chain photo.png out.png levels 16 235 1.1 -",
                     "pixtune brightness photo.png out.png -", "pixtune invert --strip photo.png out.png -"):
            self.assertEqual(self.complete(line), own, line)
        self.assertEqual(self.complete("pixtune invert photo.png out.png --"), [n for n in own if n.startswith("--")])
        # --format only with OUT '-'.
        self.assertEqual(self.complete("pixtune invert photo.png - -"), sorted(own + ["--format"]))
        self.assertEqual(self.complete("pixtune chain - - sepia --f"), ["--format"])
        self.assertEqual(self.complete("pixtune curves photo.png out.png 0:0,255:255 --"),
                         [n for n in own if n.startswith("--")])
        self.assertEqual(self.complete("pixtune curves photo.png out.png --r"), ["--red"])
        self.assertEqual(self.complete("pixtune brightness photo.png out.png 20 "), [])

    def test_the_one_file_options_are_those_the_tool_takes(self):
        # The table the completion offers from, held to the tool's parser:
        # each option the one-file forms take is taken, each other one is
        # refused as needing --out-dir.
        values = {"N": "80", "SIZE": "1G", "SECONDS": "5", "png|jpg|jpeg|bmp": "png"}
        own = [names for names, _ in table_options(one_file_only=True)]
        for names, value in table_options():
            if "--" in names or "--out-dir" in names:
                continue
            for name in names:
                with self.subTest(option=name):
                    out = "-" if value == "png|jpg|jpeg|bmp" else "out.png"
                    args = ["invert", "photo.png", out, name] + ([values[value]] if value else [])
                    with tempfile.TemporaryDirectory() as work:
                        write_bmp(os.path.join(work, "source.bmp"))
                        self.assertEqual(run([CLI, "invert", "source.bmp", "photo.png"], cwd=work).returncode, 0)
                        result = subprocess.run([CLI] + args, cwd=work, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.PIPE, universal_newlines=True, timeout=TIMEOUT)
                    if names in own:
                        self.assertEqual(result.returncode, 0, result.stderr)
                    else:
                        self.assertEqual(result.returncode, 2)
                        self.assertIn("needs --out-dir DIR", result.stderr)

    def test_out_dir_takes_directories(self):
        for line in ("pixtune sepia --out-dir ", "pixtune sepia -o ", "pixtune chain sepia -o r",
                     "pixtune sepia --out-dir=r"):
            self.assertEqual(self.complete(line), ["results"], line)

    def test_batch_options_with_out_dir_or_a_dash(self):
        self.assertEqual(self.complete("pixtune sepia --out-dir d -"), sorted(self.options))
        for option in self.options:
            self.assertIn(option, self.complete("pixtune invert --out-dir d " + option[:2]), option)
        self.assertIn("--max-memory", self.complete("pixtune levels 16 235 1.1 --out-dir d -j 2 "))
        self.assertIn("photo.png", self.complete("pixtune levels 16 235 1.1 --out-dir d -j 2 "))
        self.assertEqual(self.complete("pixtune levels 16 235 1.1 --ou"), ["--out-dir"])
        self.assertEqual(self.complete("pixtune levels 16 235 1.1 -- "), ["photo-2.jpg", "photo.png", "results", "scan.BMP"])
        self.assertNotIn("notes.txt", self.complete("pixtune levels 16 235 1.1 --out-dir d "))

    def test_chain_steps(self):
        names = sorted(self.adjustments)
        self.assertEqual(self.complete("pixtune chain photo.png out.png "), names)
        self.assertEqual(self.complete("pixtune chain photo.png out.png levels 16 235 1.1 sat"), ["saturation"])
        self.assertEqual(self.complete("pixtune chain photo.png out.png levels 16 235 "), [])
        self.assertEqual(self.complete("pixtune chain photo.png out.png invert "), names)
        self.assertEqual(self.complete("pixtune chain photo.png out.png selective 0 20 30 10 0 0 0 -10 0 in"),
                         ["invert"])
        self.assertEqual(self.complete("pixtune chain photo.png out.png selective 0 20 30 10 0 0 0 -10 in"), [])

    def test_chain_curves_in_both_forms(self):
        names = sorted(self.adjustments)
        self.assertEqual(self.complete("pixtune chain a.png b.png curves 0:0,128:160,255:255 "), names)
        self.assertEqual(self.complete("pixtune chain a.png b.png curves --red 0:0,255:230 --gr"), ["--green"])
        self.assertEqual(self.complete("pixtune chain a.png b.png curves --red 0:0,255:230 --"),
                         ["--blue", "--green"])
        self.assertEqual(
            self.complete("pixtune chain a.png b.png curves --blue 0:0,255:255 --red 0:0,255:230 "
                          "--green 0:0,255:255 hu"), ["hue"])

    def test_chain_in_batch_mode(self):
        self.assertEqual(self.complete("pixtune chain levels 16 235 1.1 sepia --f"), ["--format"])
        self.assertEqual(self.complete("pixtune chain levels 16 235 1.1 sepia --out-dir d --format "),
                         ["bmp", "jpeg", "jpg", "png"])
        self.assertIn("photo.png", self.complete("pixtune chain invert --out-dir d "))
        self.assertEqual(self.complete("pixtune chain inv"), ["invert"])


DOCUMENTS = [README] + sorted(glob.glob(os.path.join(DOCS_DIR, "*.md"))) if README else []
# The one mark of a block that is not run, its reason where a reader sees it.
NOT_RUN = re.compile(r"^# not run by tests/docs_check\.py: (\S.*)$")


def fenced_blocks(path):
    """(language, line number, lines) of each fenced block of a document."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks, start = [], None
    for number, line in enumerate(lines, 1):
        if start is None and line.startswith("```"):
            start, language = number, line[3:].strip()
        elif start is not None and line == "```":
            blocks.append((language, start, lines[start:number - 1]))
            start = None
    assert start is None, "%s:%d: a block that is never closed" % (path, start)
    return blocks


def runnable_blocks(language):
    """(where, lines) of every block of that language in the README and
    docs/*.md, but those marked as not run, each of which must say why."""
    found = []
    for path in DOCUMENTS:
        for block_language, line, lines in fenced_blocks(path):
            if block_language != language:
                continue
            where = "%s:%d" % (os.path.relpath(path, os.path.dirname(README)), line)
            marks = [NOT_RUN.match(text) for text in lines]
            if any(marks):
                assert marks[0], where + ": the mark of a block not run goes on its first line"
                continue
            assert not any(text.startswith("# not run") for text in lines), where + ": a mark without its reason"
            found.append((where, lines))
    return found


IMAGE_WORD = re.compile(r"^[\w./*-]+\.(jpg|jpeg|png|bmp)$|^[\w.-]+/\*$")


def make_images(work, words):
    """Each image the words name, made from a small BMP by the tool (a glob
    such as holiday/*.jpg or scans/* gets one file)."""
    write_bmp(os.path.join(work, "source.bmp"))
    # A glob of every name (scans/*) after those of one extension, and only
    # into a directory they left empty: the files a reader would have.
    for word in sorted(words, key=lambda word: word.endswith("/*")):
        name = word.replace("*", "a")
        if not IMAGE_WORD.match(word) or os.path.exists(os.path.join(work, name)):
            continue
        if word.endswith("/*") and os.path.isdir(os.path.join(work, os.path.dirname(word))):
            continue
        os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
        made = run([CLI, "invert", "source.bmp", name], cwd=work)
        assert made.returncode == 0, made.stderr


def said_to_print(lines):
    """What a Python example says it prints: the comment after each print."""
    return [line.split("# ", 1)[1].strip() for line in lines if "print(" in line and "# " in line]


class DocsExamplesTest(unittest.TestCase):
    """Every shell and Python block of the README and docs/*.md runs as
    printed, on small images made under the names it uses, each block in a
    directory of its own: a shell block as one script (`set -e`, the built
    tool as `pixtune` and the extension's interpreter as `python3` on PATH),
    a Python block as a script file, whose output is what its comments say
    it prints. A block that cannot run here says so on its first line, with
    its reason (a build, an installation, a cluster)."""

    @classmethod
    def setUpClass(cls):
        cls.bin = tempfile.mkdtemp(prefix="pixtune-docs-bin-")
        os.symlink(os.path.abspath(CLI), os.path.join(cls.bin, "pixtune"))
        os.symlink(EXAMPLE_PYTHON, os.path.join(cls.bin, "python3"))
        cls.env = dict(os.environ, PATH=cls.bin + os.pathsep + os.environ.get("PATH", ""),
                       PIXTUNE_LIBRARY=LIBRARY, PIXTUNE_TOOL=os.path.abspath(CLI),
                       PYTHONPATH=PYTHON_DIR, PYTHONDONTWRITEBYTECODE="1")
        if NATIVE:
            cls.env["PIXTUNE_NATIVE"] = NATIVE
        cls.has_dask = run([EXAMPLE_PYTHON, "-c", "import distributed"]).returncode == 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.bin)

    def needs(self, source):
        """Why this machine cannot run an example, or None."""
        if re.search(r"\bpixtune batch\b|pixtune\.distributed|\bdask\b", source) and not (self.has_dask and NATIVE):
            return "Dask (python3-distributed) or the extension missing"
        if re.search(r"pixtune\.(apply|decode|encode)", source) and not NATIVE:
            return "the extension missing"
        return None

    def test_the_documents_are_found(self):
        self.assertIn(os.path.join(DOCS_DIR, "python.md"), DOCUMENTS)
        self.assertGreaterEqual(len(runnable_blocks("sh")), 10)
        self.assertGreaterEqual(len(runnable_blocks("python")), 3)

    def for_each_block(self, language, check):
        """check(lines, source, directory) on each block to run, each in a
        subtest and an empty directory of its own; one this machine cannot
        run is skipped, saying why."""
        for where, lines in runnable_blocks(language):
            source = "\n".join(lines)
            with self.subTest(where=where), tempfile.TemporaryDirectory() as work:
                if self.needs(source):
                    self.skipTest("%s: %s" % (where, self.needs(source)))
                check(lines, source, work)

    def test_every_shell_block_runs(self):
        def check(lines, source, work):
            make_images(work, [w for line in lines for w in re.split(r"[\s<>|]+", line.split(" #")[0])])
            result = run(["sh", "-e", "-c", source], cwd=work, env=self.env)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.for_each_block("sh", check)

    def test_every_python_block_runs_and_prints_what_it_says(self):
        def check(lines, source, work):
            make_images(work, re.findall(r"[\"']([\w./*-]+\.(?:jpg|jpeg|png|bmp))[\"']", source))
            script = os.path.join(work, "example.py")
            with open(script, "w", encoding="utf-8") as f:
                f.write(source + "\n")
            result = run([EXAMPLE_PYTHON, script], cwd=work, env=self.env)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.splitlines(), said_to_print(lines))
        self.for_each_block("python", check)

    def test_a_block_is_left_out_only_with_its_reason(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "doc.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write("```sh\n# not run by tests/docs_check.py: it needs a cluster\ndask scheduler\n```\n"
                        "```sh\npixtune --version\n```\n")
            self.assertEqual([b[2] for b in fenced_blocks(path)],
                             [["# not run by tests/docs_check.py: it needs a cluster", "dask scheduler"],
                              ["pixtune --version"]])
            for bad in ("```sh\n# not run by tests/docs_check.py:\nx\n```\n",
                        "```sh\nx\n# not run by tests/docs_check.py: later\n```\n"):
                with open(path, "w", encoding="utf-8") as f:
                    f.write(bad)
                global DOCUMENTS
                kept, DOCUMENTS = DOCUMENTS, [path]
                try:
                    with self.assertRaises(AssertionError):
                        runnable_blocks("sh")
                finally:
                    DOCUMENTS = kept


if __name__ == "__main__":
    unittest.main()
