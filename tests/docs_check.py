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


def table_options():
    """(completion words, value) of each batch option, from the tool's table."""
    out = run([MAKE_DOCS, "--options"]).stdout
    options = []
    for line in out.splitlines():
        names, _, value = line.partition("\t")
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


def readme_blocks(language):
    """The README's fenced blocks of that language, each a list of lines."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    return [block.split("\n") for block in re.findall(r"^```" + language + r"\n(.*?)^```$", text, re.M | re.S)]


IMAGE_WORD = re.compile(r"^[\w./*-]+\.(jpg|jpeg|png|bmp)$")


def make_images(work, words):
    """Each image the words name, made from a small BMP by the tool (a glob
    such as holiday/*.jpg gets one file)."""
    write_bmp(os.path.join(work, "source.bmp"))
    for word in words:
        name = word.replace("*", "a")
        if not IMAGE_WORD.match(word) or os.path.exists(os.path.join(work, name)):
            continue
        os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
        made = run([CLI, "invert", "source.bmp", name], cwd=work)
        assert made.returncode == 0, made.stderr


class ReadmeExamplesTest(unittest.TestCase):
    """Every pixtune command and every Python example the README shows runs
    as printed, on small images made under the names it uses; what a Python
    example says it prints (a comment after print) is what it prints."""

    def test_every_command_runs(self):
        commands = [line for block in readme_blocks("sh") for line in block if line.startswith("pixtune ")]
        self.assertGreaterEqual(len(commands), 5)
        env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(CLI)) + os.pathsep + os.environ.get("PATH", ""))
        for command in commands:
            with self.subTest(command=command), tempfile.TemporaryDirectory() as work:
                make_images(work, re.split(r"[\s<>]+", command.split(" #")[0]))
                result = run(["sh", "-c", command], cwd=work, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_every_python_example_runs(self):
        blocks = readme_blocks("python")
        self.assertGreaterEqual(sum(line.count("pixtune.") for block in blocks for line in block), 5)
        env = dict(os.environ, PIXTUNE_LIBRARY=LIBRARY, PYTHONPATH=PYTHON_DIR, PYTHONDONTWRITEBYTECODE="1")
        for block in blocks:
            source = "\n".join(block)
            with self.subTest(example=block[0]), tempfile.TemporaryDirectory() as work:
                make_images(work, re.findall(r"[\"']([^\"']+)[\"']", source))
                said = [line.split("# ", 1)[1].strip() for line in block if "print(" in line and "# " in line]
                result = run([sys.executable, "-c", source], cwd=work, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.splitlines(), said)


if __name__ == "__main__":
    unittest.main()
