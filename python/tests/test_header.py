# SPDX-License-Identifier: MIT
"""The module's list of adjustments against the C header that declares them.

The module's table of prototypes is written by hand; these tests read
include/pixtune.h beside this directory and fail when the table misses an
adjustment, has one the header lacks, or gives one a wrong parameter list,
as the exports check does for the shared library.
"""

import ctypes
import inspect
import os
import pathlib
import pydoc
import re
import typing
import unittest

import pixtune

HEADER = pathlib.Path(__file__).resolve().parent.parent.parent / "include" / "pixtune.h"

# The header's spelling of each ctypes type the module uses.
C_TYPES = {ctypes.c_int: "int", ctypes.c_float: "float", ctypes.c_char_p: "const char *",
           ctypes.POINTER(ctypes.c_int): "const int *"}

# The Python type hint of each C parameter type the table's functions take.
PYTHON_TYPES = {"int": int, "float": float}
PATH_TYPE = typing.Union[str, bytes, os.PathLike]

# The functions that are not adjustments: they take no paths.
NOT_ADJUSTMENTS = {"init", "cleanup", "last_error"}
PATHS = [("const char *", "in_path"), ("const char *", "out_path")]


def c_type(text):
    return " ".join(text.replace("*", " * ").split())


def unspaced(text):
    """pydoc's text without its layout (newer versions wrap long signatures)."""
    return re.sub(r"\s", "", pydoc.plain(text))


def parse_header():
    """{name without the prefix: (return type, [(type, parameter)], comment)}
    for every declaration, with the comment right above it."""
    text = HEADER.read_text()
    declared = {}
    for match in re.finditer(r"/\*((?:(?!\*/).)*)\*/\s*PIXTUNE_API\s+([^;]*);", text, re.S):
        comment, declaration = match.group(1), " ".join(match.group(2).split())
        parts = re.fullmatch(r"(.*?)\s*\bpixtune_(\w+)\((.*)\)", declaration)
        if parts is None:
            raise AssertionError("cannot read the declaration %r" % declaration)
        returns, name, parameters = parts.groups()
        parameter_list = []
        if parameters.strip() != "void":
            for parameter in parameters.split(","):
                typed = re.fullmatch(r"(.*?)(\w+)", parameter.strip())
                parameter_list.append((c_type(typed.group(1)), typed.group(2)))
        declared[name] = (c_type(returns), parameter_list, comment)
    # The loose reading the exports check uses: a declaration the reading
    # above skipped (no comment right above it, say) must not go unchecked.
    loose = set(re.findall(r"^PIXTUNE_API [^(]*[ *]pixtune_([a-z_]*)\(", text, re.M))
    if loose != set(declared):
        raise AssertionError("declarations read two ways differ: %s" % sorted(loose ^ set(declared)))
    return declared


def header_adjustments():
    """{name: ([(type, parameter)] after in_path and out_path, comment)}."""
    declared = parse_header()
    adjustments = {}
    for name, (returns, parameters, comment) in declared.items():
        if name in NOT_ADJUSTMENTS:
            continue
        if returns != "int" or parameters[:2] != PATHS:
            raise AssertionError("pixtune_%s is not an adjustment's declaration: %s %s"
                                 % (name, returns, parameters))
        adjustments[name] = (parameters[2:], comment)
    if set(declared) - set(adjustments) != NOT_ADJUSTMENTS:
        raise AssertionError("the header lacks some of %s" % sorted(NOT_ADJUSTMENTS))
    return adjustments


# The keyword-only parameters of every file function.
HOST = ["strip", "auto_orient", "quality", "compact"]


class Header(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.adjustments = header_adjustments()

    def test_the_table_lists_every_adjustment_with_its_parameters(self):
        self.assertIn("brightness", self.adjustments)
        table = {name: [(C_TYPES[t], parameter) for parameter, t in parameters]
                 for name, parameters, _ in pixtune._PROTOTYPES}
        expected = {name: parameters for name, (parameters, _) in self.adjustments.items()}
        self.assertEqual(table, expected)
        self.assertEqual(len(pixtune._PROTOTYPES), len(table), "an adjustment is in the table twice")
        self.assertEqual(set(pixtune.__all__),
                         {"PixtuneError", "ParameterError", "FileError", "FileMissingError", "DecodeError",
                          "MetadataWarning", "Library", "load", "chain", "apply", "apply_inplace", "decode", "encode",
                          "Image", "Metadata", "ENVIRONMENT_VARIABLE"} | set(expected))

    def test_the_loaded_functions_have_the_header_s_prototypes(self):
        # ctypes converts by argtypes: a float where the C function takes an
        # int, or a parameter too few, would pass the wrong bits silently.
        library = pixtune.Library(os.environ["PIXTUNE_LIBRARY"])
        for name, (parameters, _) in self.adjustments.items():
            with self.subTest(name=name):
                function = library._functions[name]
                self.assertEqual([C_TYPES[t] for t in function.argtypes],
                                 [t for t, _ in PATHS + parameters])
                self.assertIs(function.restype, ctypes.c_int)

    def test_every_adjustment_has_a_function_with_its_signature_and_help(self):
        made_from_table = {name for name, _, summary in pixtune._PROTOTYPES if summary is not None}
        for name, (parameters, comment) in self.adjustments.items():
            with self.subTest(name=name):
                function, method = getattr(pixtune, name), getattr(pixtune.Library, name)
                self.assertEqual((function.__name__, function.__qualname__, function.__module__),
                                 (name, name, "pixtune"))
                self.assertEqual((method.__name__, method.__qualname__), (name, "Library." + name))
                signature = inspect.signature(function)
                # The method's parameters, then the host's choices.
                self.assertEqual(list(inspect.signature(method).parameters)[1:] + HOST, list(signature.parameters))
                method_signature = inspect.signature(method)
                self.assertEqual(list(signature.parameters)[:2], ["in_path", "out_path"])
                if name in made_from_table:
                    self.assertEqual(list(signature.parameters)[2:-len(HOST)], [p for _, p in parameters])
                    # The hints follow the header's types: int for int, float for float.
                    self.assertEqual([signature.parameters[p].annotation for _, p in parameters],
                                     [PYTHON_TYPES[t] for t, _ in parameters])
                # Every parameter is hinted, the paths alike everywhere, and
                # the module's function has its method's hints.
                for parameter in signature.parameters.values():
                    self.assertIsNot(parameter.annotation, inspect.Parameter.empty, parameter.name)
                self.assertEqual(signature.parameters["in_path"].annotation, PATH_TYPE)
                self.assertEqual(signature.parameters["out_path"].annotation, PATH_TYPE)
                self.assertIsNone(signature.return_annotation)
                self.assertEqual(inspect.signature(method).return_annotation, None)
                hints = typing.get_type_hints(function)
                self.assertEqual(hints, dict(typing.get_type_hints(method), strip=bool, auto_orient=bool, quality=pixtune._Quality,
                                             compact=bool))
                self.assertEqual(hints, dict({p.name: p.annotation for p in signature.parameters.values()},
                                             **{"return": type(None)}))
                self.assertIn(unspaced("%s%s" % (name, signature)), unspaced(pydoc.render_doc(function)))
                # Docstrings say what and within which ranges; the header
                # alone gives the arithmetic, so the two cannot disagree on it.
                self.assertTrue(function.__doc__.startswith(method.__doc__))
                self.assertIn("pixtune_%s in the C header pixtune.h" % name, function.__doc__)
                for numbers in re.findall(r"-?\d+(?:\.\d+)?\.\.-?\d+(?:\.\d+)?", method.__doc__):
                    self.assertIn(numbers, comment, "a range the header does not give")

    def test_the_signature_reads_as_the_header_s_declaration(self):
        self.assertEqual(str(inspect.signature(pixtune.levels)),
                         "(in_path: Union[str, bytes, os.PathLike], out_path: Union[str, bytes, os.PathLike], "
                         "black: int, white: int, gamma: float, *, strip: bool = False, auto_orient: bool = False, "
                         "quality: Union[int, Literal['keep']] = 92, compact: bool = False) -> None")
        self.assertEqual(str(inspect.signature(pixtune.Library.levels)),
                         "(self, in_path: Union[str, bytes, os.PathLike], out_path: Union[str, bytes, os.PathLike], "
                         "black: int, white: int, gamma: float) -> None")
        self.assertEqual(inspect.signature(pixtune.chain).return_annotation, None)
        self.assertEqual(list(inspect.signature(pixtune.chain).parameters), ["in_path", "out_path", "steps"] + HOST)

    def test_help_on_the_module_lists_the_adjustments(self):
        text = unspaced(pydoc.render_doc(pixtune))
        for name in list(self.adjustments) + ["chain"]:
            function = getattr(pixtune, name)
            self.assertIn(unspaced("%s%s" % (name, inspect.signature(function))), text)


class Version(unittest.TestCase):
    def header_version(self):
        match = re.search(r'^#define PIXTUNE_VERSION_STRING "([^"]*)"$', HEADER.read_text(), re.M)
        self.assertIsNotNone(match, "no PIXTUNE_VERSION_STRING in the header")
        return match.group(1)

    def test_the_module_s_version_is_the_header_s(self):
        self.assertEqual(pixtune.__version__, self.header_version())
        self.assertRegex(pixtune.__version__, r"^\d+\.\d+\.\d+$")
        self.assertNotIn("__version__", pixtune.__all__)

    def test_the_module_s_version_is_the_project_s(self):
        # The build's version, which the configure step also compares with
        # the source line; set by the CTest that runs these tests.
        expected = os.environ.get("PIXTUNE_EXPECTED_VERSION")
        if not expected:
            self.skipTest("PIXTUNE_EXPECTED_VERSION is not set")
        self.assertEqual(pixtune.__version__, expected)

    def test_the_version_line_is_the_one_the_configure_step_reads(self):
        source = pathlib.Path(pixtune.__file__).read_text()
        self.assertEqual(re.findall(r"^__version__ = .*$", source, re.M),
                         ['__version__ = "%s"' % self.header_version()])


if __name__ == "__main__":
    unittest.main()
