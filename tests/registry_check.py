# SPDX-License-Identifier: MIT
"""Every place that lists the adjustments apart from the library's table
(src/adjustments.def), held to the table: the C header, the Python module's
prototypes and both of its type-checking blocks, the distributed batch's
words, the Debian symbols file, the table of docs/cli.md, the gallery's sliders, the
benchmarks' parameters and report. Each test names the place and the
adjustment it misses or has wrong.

The table comes from the built library (make_docs --adjustments), not from
reading the .def file, so it is what the library compiled.

    registry_check.py [unittest arguments]   with PIXTUNE_MAKE_DOCS set and
                                             the source tree's python/ on
                                             PYTHONPATH
"""
import ast
import ctypes
import os
import pathlib
import re
import runpy
import subprocess
import types
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
MAKE_DOCS = os.environ.get("PIXTUNE_MAKE_DOCS", "")

# The header's type of each kind of parameter, and the ctypes type the
# Python module gives it.
C_TYPES = {"integer": "int", "number": "float", "curve_count": "int", "curve_xs": "const int *",
           "curve_ys": "const int *", "curve_mode": "int"}
CTYPES = {"integer": ctypes.c_int, "number": ctypes.c_float, "curve_count": ctypes.c_int,
          "curve_xs": ctypes.POINTER(ctypes.c_int), "curve_ys": ctypes.POINTER(ctypes.c_int),
          "curve_mode": ctypes.c_int}
NOT_ADJUSTMENTS = ["init", "cleanup", "last_error"]


class Adjustment:
    def __init__(self, line):
        fields = line.split("\t")
        self.name, self.tool_name, self.family = fields[:3]
        self.params = [tuple(field.split(":")) for field in fields[3:]]  # (name, kind, word)

    @property
    def plain(self):
        """Every parameter an int or a float: one word each in the tool."""
        return all(kind in ("integer", "number") for _, kind, _ in self.params)


def table():
    out = subprocess.run([MAKE_DOCS, "--adjustments"], stdout=subprocess.PIPE, check=True,
                         universal_newlines=True).stdout
    return [Adjustment(line) for line in out.splitlines()]


def read(relative):
    return (ROOT / relative).read_text(encoding="utf-8")


def c_type(text):
    return " ".join(text.replace("*", " * ").split())


class RegistryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.table = table()
        cls.names = [a.name for a in cls.table]

    def test_the_table_is_there(self):
        # Everything below compares with it; an empty table would prove nothing.
        self.assertGreaterEqual(len(self.table), 17)
        self.assertIn("white_balance", self.names)
        self.assertEqual(len(set(self.names)), len(self.names))

    def test_header(self):
        text = read("include/pixtune.h")
        declared, family = [], None
        for line in text.splitlines():
            heading = re.match(r"/\* ---- (Tone|Colour):", line)
            if heading:
                family = heading.group(1).lower()
            found = re.match(r"PIXTUNE_API \w+ \*?pixtune_(\w+)\((.*)\);$", line)
            if not found or found.group(1) in NOT_ADJUSTMENTS:
                continue
            parameters = []
            for parameter in found.group(2).split(","):
                typed = re.fullmatch(r"(.*?)(\w+)", parameter.strip())
                parameters.append((typed.group(2), c_type(typed.group(1))))
            self.assertEqual(parameters[:2], [("in_path", "const char *"), ("out_path", "const char *")],
                             found.group(1))
            declared.append((found.group(1), family, parameters[2:]))
        expected = [(a.name, a.family, [(name, C_TYPES[kind]) for name, kind, _ in a.params]) for a in self.table]
        self.assertEqual(declared, expected)

    def test_python_prototypes(self):
        import pixtune
        listed = [(name, [(parameter, c_type) for parameter, c_type in parameters])
                  for name, parameters, _ in pixtune._PROTOTYPES]
        expected = [(a.name, [(name, CTYPES[kind]) for name, kind, _ in a.params]) for a in self.table]
        self.assertEqual(listed, expected)

    def test_python_extension_table(self):
        # The extension's table is the library's, compiled into it: the
        # module's functions are made from what it lists.
        import pixtune
        if pixtune._native is None:
            self.skipTest("the extension pixtune._native is not built for this interpreter")
        expected = tuple((a.name, a.tool_name, a.family, tuple((name, word, kind) for name, kind, word in a.params))
                         for a in self.table)
        self.assertEqual(pixtune._native.adjustments(), expected)

    def type_checking_block(self, body):
        for node in body:
            if (isinstance(node, ast.If) and isinstance(node.test, ast.Attribute)
                    and node.test.attr == "TYPE_CHECKING"):
                return node.body
        self.fail("no TYPE_CHECKING block")

    def test_python_type_checking_blocks(self):
        import pixtune
        tree = ast.parse(read("python/pixtune/__init__.py"))
        library = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Library")
        # The methods made from the prototypes, declared for type checkers
        # with the table's parameters: an int for an integer, a float for a
        # number.
        declared = []
        for node in self.type_checking_block(library.body):
            arguments = [(a.arg, ast.unparse(a.annotation) if a.annotation else None) for a in node.args.args]
            declared.append((node.name, arguments))
        made = {name for name, _, summary in pixtune._PROTOTYPES if summary is not None}
        hint = {"integer": "int", "number": "float"}
        expected = [(a.name, [("self", None), ("in_path", "_Path"), ("out_path", "_Path")]
                     + [(name, hint[kind]) for name, kind, _ in a.params]) for a in self.table if a.name in made]
        self.assertEqual(declared, expected)
        # The module's functions: every adjustment of the table, then chain,
        # each with the method's parameters (less self) and the host's
        # keyword-only strip, auto_orient, quality and compact.
        functions = [node for node in self.type_checking_block(tree.body) if isinstance(node, ast.FunctionDef)]
        self.assertEqual([node.name for node in functions], self.names + ["chain"])
        host = [("strip", "bool", "False"), ("auto_orient", "bool", "False"), ("quality", "_Quality", "92"),
                ("compact", "bool", "False")]
        methods = dict(declared)
        for node in functions:
            with self.subTest(node.name):
                keywords = [(a.arg, ast.unparse(a.annotation), ast.unparse(d))
                            for a, d in zip(node.args.kwonlyargs, node.args.kw_defaults)]
                self.assertEqual(keywords[-4:], host)
                if node.name in methods:
                    arguments = [(a.arg, ast.unparse(a.annotation)) for a in node.args.args]
                    self.assertEqual(arguments, methods[node.name][1:])
                    self.assertEqual(keywords, host)

    def test_debian_symbols(self):
        listed = re.findall(r"^ pixtune_(\w+)@Base ", read("debian/libpixtune0.symbols"), re.M)
        self.assertEqual(sorted(listed), sorted(NOT_ADJUSTMENTS + self.names))

    def test_cli_guide_table(self):
        rows = {}
        for line in read("docs/cli.md").splitlines():
            cells = [c.strip() for c in line.strip("|").split("|")]
            if len(cells) == 3 and re.match(r"`pixtune_\w+\(", cells[1]):
                tool = re.match(r"`([a-z-]+)((?: [A-Z0-9_]+)*)`", cells[0])
                self.assertIsNotNone(tool, line)
                function = re.match(r"`pixtune_(\w+)\(", cells[1]).group(1)
                rows[tool.group(1)] = (function, tool.group(2).split())
        expected = {a.tool_name: (a.name, [word for _, _, word in a.params] if a.plain else ["POINTS"])
                    for a in self.table}
        self.assertEqual(rows, expected)

    def test_gallery_has_a_slider_for_every_parameter(self):
        # The gallery runs what `pixtune --help` lists; each adjustment with
        # parameters needs a slider for each, its values, where it starts,
        # and its value in the parameter's own place on the command line.
        gallery = types.SimpleNamespace(**runpy.run_path(os.path.join(ROOT, "tools", "make_gallery.py")))
        # Any colours a photograph may have, its extremes among them.
        for common, hue in (((109, 80, 22), 70), ((0, 0, 0), 0), ((255, 255, 255), 359)):
            known = dict(gallery.PARAMETERS, **gallery.photo_parameters(common, hue))
            self.assertEqual(set(known), {a.tool_name for a in self.table if a.params or not a.plain})
            for a in self.table:
                if a.tool_name not in known:
                    continue
                words, parameters = known[a.tool_name]
                names = [word for _, _, word in a.params] if a.plain else ["POINTS"]
                with self.subTest(a.tool_name, colours=(common, hue)):
                    self.assertEqual(sorted(p[0] for p in parameters), sorted(names))
                    self.assertEqual(len(words), len(names))
                    for k, (name, values, start) in enumerate(parameters):
                        self.assertEqual(sum(w.count("{%d}" % k) for w in words), 1)
                        self.assertIn("{%d}" % k, words[names.index(name)] if a.plain else words[0])
                        self.assertGreaterEqual(len(values), 3 if k == 0 else 2, name)
                        self.assertEqual(len(set(values)), len(values), name)
                        self.assertIn(start, range(len(values)))

    def test_benchmark_parameters_and_report(self):
        listed = re.findall(r'^    \{"(\w+)", ', read("bench/adjustments.h"), re.M)
        self.assertEqual(listed, self.names)
        report = ast.parse(read("bench/report.py"))
        lists = {node.targets[0].id: node.value for node in report.body if isinstance(node, ast.Assign)}
        groups = []
        for group in ("TABLE_OPS", "CHANNEL_TABLES", "SIMPLE", "HSV"):
            groups += ast.literal_eval(lists[group])
        self.assertEqual(sorted(groups), sorted(self.names))


if __name__ == "__main__":
    unittest.main()
