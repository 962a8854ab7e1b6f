# SPDX-License-Identifier: MIT
"""The words and the plan of a batch, as the pixtune tool's batch mode has them.

The tool keeps these rules in C++ (cli/batch_words.cpp, cli/batch_plan.cpp,
cli/chain.cpp, cli/parameters.cpp, cli/adjustments.cpp); a pip-installed package has the
library but not the tool, so the distributed batch cannot ask it and
carries this copy. A test (python/tests_distributed/test_plan.py) runs the
built tool and this module on one table of tricky command lines and
compares the outcomes, which is what keeps the two in step: change both, or
that test fails.

Standard library only, no Dask: the command line is checked and the plan
made before a cluster is started.
"""

import ctypes
import ctypes.util
import errno as _errno
import os
import stat as _stat

# ---- the adjustments' parameters, as the tool names them -----------------

INTEGER, NUMBER = "integer", "number"

# The tool's name of each adjustment and its parameters in order (the names
# its usage lines and messages show), in the order of `pixtune --help`.
# curves takes words of its own instead (see _parse_curve_words).
ADJUSTMENTS = {
    "brightness": [("VALUE", INTEGER)],
    "contrast": [("VALUE", INTEGER)],
    "invert": [],
    "gamma": [("GAMMA", NUMBER)],
    "levels": [("BLACK", INTEGER), ("WHITE", INTEGER), ("GAMMA", NUMBER)],
    "auto-levels": [],
    "curves": None,
    "vignette": [("STRENGTH", INTEGER), ("RADIUS", INTEGER)],
    "grayscale": [],
    "sepia": [],
    "replace": [(n, INTEGER) for n in ("FR", "FG", "FB", "TR", "TG", "TB", "TOLERANCE")],
    "white-balance": [("TEMPERATURE", INTEGER)],
    "colorize": [(n, INTEGER) for n in ("R", "G", "B", "INTENSITY")],
    "saturation": [("VALUE", INTEGER)],
    "hue": [("DEGREES", INTEGER)],
    "selective": [(n, INTEGER) for n in ("HUE_CENTER", "SAT_MIN", "HUE_RANGE",
                                          "R1", "R2", "G1", "G2", "B1", "B2")],
    "color-balance": [(n, INTEGER) for n in ("SR", "SG", "SB", "MR", "MG", "MB", "HR", "HG", "HB")],
}

CURVES_USAGE = "POINTS | --red POINTS --green POINTS --blue POINTS"
PROGRAM = "python3 -m pixtune batch"
CHAIN_USAGE = PROGRAM + " chain STEP... --out-dir DIR [OPTIONS] [--] IN..."
ADJUSTMENT_USAGE = PROGRAM + " ADJUSTMENT [PARAMETERS...] --out-dir DIR [OPTIONS] [--] IN..."


def usage_line(name):
    """The usage line of one adjustment's batch, as after "usage: "."""
    params = CURVES_USAGE if ADJUSTMENTS[name] is None else " ".join(p for p, _ in ADJUSTMENTS[name])
    return "%s %s%s --out-dir DIR [OPTIONS] IN..." % (PROGRAM, name, " " + params if params else "")


# ---- errors ----------------------------------------------------------------

class UsageError(ValueError):
    """A command line the tool would refuse as a usage error (exit 2).

    str(error) is the first line, as the tool prints it ("pixtune levels:
    BLACK is not an integer: 'x'"); error.usage is the usage line shown
    after it, or None.
    """

    def __init__(self, line, usage=None):
        super().__init__(line)
        self.line = line
        self.usage = usage

    def text(self):
        return self.line + ("\nusage: " + self.usage if self.usage else "")


class PlanError(ValueError):
    """A batch refused before any file is touched (exit 2): the outputs
    clash, or a parameter is refused by the library. error.lines are the
    tool's message lines, in its order, each without its line end."""

    def __init__(self, lines):
        super().__init__("\n".join(lines))
        self.lines = list(lines)


def printable(text):
    """text (str or bytes) with every control character and DEL as '?', as
    the tool prints names and messages: one line, no terminal escapes."""
    if isinstance(text, bytes):
        return bytes(b if b >= 0x20 and b != 0x7F else 0x3F for b in text)
    return "".join(c if ord(c) >= 0x20 and ord(c) != 0x7F else "?" for c in text)


def _usage(name, what, usage):
    return UsageError("pixtune %s: %s" % (name, printable(what)), usage)


# ---- numbers, exactly as the tool parses them ------------------------------

# The tool takes its numbers with the C library's strtol and strtof in the C
# locale; calling the same functions gives the same answer for every word
# (the float to the bit, rounding included), which a Python rewrite of
# strtof could not promise.
_libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
_strtol = _libc.strtol
_strtol.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]
_strtol.restype = ctypes.c_long
_strtof = _libc.strtof
_strtof.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]
_strtof.restype = ctypes.c_float
_INT_MIN, _INT_MAX = -(2 ** 31), 2 ** 31 - 1


def _starts_like_a_number(word):
    # strtol and strtof skip leading white space; a word must be the number.
    return word != "" and word[0] in "0123456789-+.iInN"


def _c_parse(function, word, *extra):
    raw = os.fsencode(word)
    if b"\0" in raw:
        return None
    buffer = ctypes.create_string_buffer(raw)
    end = ctypes.c_char_p()
    ctypes.set_errno(0)
    value = function(ctypes.cast(buffer, ctypes.c_char_p), ctypes.byref(end), *extra)
    error = ctypes.get_errno()
    consumed = ctypes.cast(end, ctypes.c_void_p).value - ctypes.addressof(buffer)
    return value, error, consumed == len(raw)


def parse_int(word):
    """The int of a word that is a whole decimal int fitting 32 bits, or None."""
    if not _starts_like_a_number(word):
        return None
    parsed = _c_parse(_strtol, word, 10)
    if parsed is None:
        return None
    value, error, whole = parsed
    if not whole or error == _errno.ERANGE or not _INT_MIN <= value <= _INT_MAX:
        return None
    return value


def parse_float(word):
    """The float (a C float's value) of a word that is a decimal number,
    "inf" and "nan" included (the library's range checks refuse them), or
    None. Finite text too large for a float is refused."""
    if not _starts_like_a_number(word) or "x" in word or "X" in word:
        return None
    parsed = _c_parse(_strtof, word)
    if parsed is None:
        return None
    value, error, whole = parsed
    if not whole or (error == _errno.ERANGE and value in (float("inf"), float("-inf"))):
        return None
    return value


def _is_number(word):
    return parse_float(word) is not None


# ---- the parameters and steps, into Python steps ---------------------------

def _module_name(name):
    return name.replace("-", "_")


def python_step(name, values):
    """The Python step (pixtune.chain's format) of adjustment `name` (the
    tool's spelling) with its parsed parameter values; for curves, values
    is the step's curve: a list of (x, y) or a dict of three."""
    if name == "curves":
        return ("curves", values)
    v = list(values)
    if name == "replace":
        return ("replace", tuple(v[0:3]), tuple(v[3:6]), v[6])
    if name == "colorize":
        return ("colorize", tuple(v[0:3]), v[3])
    if name == "selective":
        return ("selective", v[0], v[1], v[2], tuple(v[3:5]), tuple(v[5:7]), tuple(v[7:9]))
    if name == "color-balance":
        return ("color_balance", tuple(v[0:3]), tuple(v[3:6]), tuple(v[6:9]))
    return (_module_name(name),) + tuple(v)


def _parse_points(word):
    """The points of "x:y,x:y,...", each number strictly an int; None if the
    word is not that. The library checks the count and the ranges."""
    points = []
    for pair in word.split(","):
        x, colon, y = pair.partition(":")
        if not colon:
            return None
        x, y = parse_int(x), parse_int(y)
        if x is None or y is None:
            return None
        points.append((x, y))
    return points


def _parse_curve_words(fail, words):
    if len(words) == 1 and not words[0].startswith("--"):
        points = _parse_points(words[0])
        if points is None:
            fail("POINTS must be x:y pairs separated by commas, like 0:0,128:160,255:255: '%s'" % words[0])
        return points
    options = ("--red", "--green", "--blue")
    given = {}
    for k in range(0, len(words), 2):
        if words[k] not in options:
            fail("unexpected argument '%s'" % words[k])
        if words[k] in given:
            fail("%s given twice" % words[k])
        if k + 1 >= len(words):
            fail("%s needs POINTS" % words[k])
        given[words[k]] = words[k + 1]
    if not words:
        fail("missing argument POINTS")
    curves = {}
    for option in options:
        if option not in given:
            fail("%s is missing: give --red, --green and --blue together" % option)
        points = _parse_points(given[option])
        if points is None:
            fail("%s must be x:y pairs separated by commas, like 0:0,128:160,255:255: '%s'"
                 % (option, given[option]))
        if curves and len(points) != len(curves["red"]):
            fail("--red, --green and --blue need the same number of points")
        curves[option[2:]] = points
    return curves


def _parse_parameters(name, words, fail):
    """The Python step of adjustment `name` from its parameter words; a bad,
    missing or surplus word goes to fail(what), which raises."""
    params = ADJUSTMENTS[name]
    if params is None:
        return python_step(name, _parse_curve_words(fail, words))
    if len(words) < len(params):
        fail("missing argument %s" % params[len(words)][0])
    if len(words) > len(params):
        fail("extra argument '%s'" % words[len(params)])
    values = []
    for (param, kind), word in zip(params, words):
        value = parse_int(word) if kind == INTEGER else parse_float(word)
        if value is None:
            fail("%s is not %s: '%s'" % (param, "an integer" if kind == INTEGER else "a number", word))
        values.append(value)
    return python_step(name, values)


def _edits(a, b):
    """Insertions, deletions, substitutions and swaps of two neighbouring
    letters that turn a into b, each one edit."""
    d = [[i + j if i * j == 0 else 0 for j in range(len(b) + 1)] for i in range(len(a) + 1)]
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]))
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                d[i][j] = min(d[i][j], d[i - 2][j - 2] + 1)
    return d[len(a)][len(b)]


def nearest_name(word, names):
    """The one name nearest to word, as the tool finds it: at most two edits
    and fewer than half the name's letters (letter case and '_' for '-' not
    counted), else a beginning of three letters or more that only one name
    has; "" when none is near or two are as near."""
    if not word or len(word) > 64:
        return ""
    typed = word.replace("_", "-").lower()
    best, best_edits, tie = "", 3, False
    for name in names:
        e = _edits(typed, name)
        if e * 2 >= len(name) or e > best_edits:
            continue
        if e == best_edits:
            tie = tie or name != best
            continue
        best, best_edits, tie = name, e, False
    if best and not tie:
        return best
    if len(typed.lstrip("-")) < 3:
        return ""
    starting = [name for name in names if name.startswith(typed)]
    return starting[0] if len(starting) == 1 else ""


def did_you_mean(name, names=None):
    if names is None:
        if name == "chain":
            return ""
        names = list(ADJUSTMENTS)
    found = nearest_name(name, names)
    return " (did you mean '%s'?)" % found if found else ""


def _chain_fail(what):
    raise _usage("chain", what, CHAIN_USAGE)


def _step_fail(number, name):
    def fail(what):
        _chain_fail("step %d (%s): %s" % (number, name, what))
    return fail


def _is_curve_option(word):
    return word in ("--red", "--green", "--blue")


def _parameter_words(name, words, at):
    """How many of words[at:] are the parameters of step `name`: a name of
    an adjustment ends a step early, so that a missing number is reported as
    missing rather than as a name that does not parse."""
    n = 0
    if ADJUSTMENTS[name] is None:
        if at < len(words) and not _is_curve_option(words[at]):
            return 1
        while at + n < len(words) and _is_curve_option(words[at + n]):
            n += 2 if at + n + 1 < len(words) else 1
        return n
    wanted = len(ADJUSTMENTS[name])
    while (n < wanted and at + n < len(words) and words[at + n] not in ADJUSTMENTS
           and words[at + n] != "chain"):
        n += 1
    return n


def parse_steps(words):
    """The Python steps of a chain's step words (before the options)."""
    if not words:
        _chain_fail("missing STEP: an adjustment and its parameters")
    steps, names = [], []
    at, number = 0, 1
    while at < len(words):
        name = words[at]
        if name == "chain":
            _chain_fail("step %d: a chain cannot be a step of a chain" % number)
        if name not in ADJUSTMENTS:
            # A number where a name should be is one too many for the step
            # before it.
            if steps and _is_number(name):
                _step_fail(number - 1, names[-1])("extra argument '%s'" % name)
            _chain_fail("step %d: unknown adjustment '%s'%s" % (number, name, did_you_mean(name)))
        at += 1
        n = _parameter_words(name, words, at)
        steps.append(_parse_parameters(name, words[at:at + n], _step_fail(number, name)))
        names.append(name)
        at += n
        number += 1
    return steps


# ---- the options -------------------------------------------------------------

_WHOLE = {
    "--out-dir": "out_dir", "-o": "out_dir", "--format": "format", "--jobs": "workers", "-j": "workers",
    "--workers": "workers", "--scheduler": "scheduler", "--max-memory": "max_memory",
    "--timeout": "timeout", "--quiet": "quiet", "-q": "quiet", "--overwrite": "overwrite", "--": "end",
}
_JOINED = (("--out-dir=", "out_dir"), ("--format=", "format"), ("--jobs=", "workers"),
           ("--workers=", "workers"), ("--scheduler=", "scheduler"), ("--max-memory=", "max_memory"),
           ("--timeout=", "timeout"), ("-j", "workers"))
_SHOWN = {"out_dir": "--out-dir", "format": "--format", "workers": "--workers/-j/--jobs",
          "scheduler": "--scheduler"}


def _recognise(word):
    """(option, value joined to the word or None), or (None, None)."""
    if word in _WHOLE:
        return _WHOLE[word], None
    for prefix, option in _JOINED:
        if word.startswith(prefix):
            return option, word[len(prefix):]
    return None, None


def words_before_options(words):
    n = 0
    while n < len(words) and _recognise(words[n])[0] is None:
        n += 1
    return n


def parse_format(value):
    """The format a --format value names, lower case without a dot (png,
    jpg, jpeg, bmp, in any letter case), or None."""
    lower = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in value)
    return lower if lower in ("png", "jpg", "jpeg", "bmp") else None


class Batch:
    """A parsed batch command line: the task's name ("levels", "chain"),
    its Python steps, and the options."""

    def __init__(self, name, usage, steps):
        self.name = name
        self.usage = usage
        self.steps = steps
        self.out_dir = None
        self.format = None
        self.workers = None
        self.scheduler = None
        self.quiet = False
        self.overwrite = False
        self.inputs = []


def _parse_options(batch, words):
    def refuse(what):
        raise _usage(batch.name, what, batch.usage)

    options_done = False
    given = set()
    k = 0
    while k < len(words):
        word = words[k]
        option, value = (None, None) if options_done else _recognise(word)
        k += 1
        if option == "end":
            options_done = True
            continue
        if option is None:
            if not options_done and word.startswith("-") and word != "-":
                if _is_number(word):
                    refuse("parameters go right after the adjustment's name, before the options: '%s'" % word)
                long_names = [n for n in _WHOLE if len(n) > 2]
                refuse("unknown option '%s'%s" % (word, did_you_mean(word.split("=", 1)[0], long_names)))
            # Many workers cannot share one standard input; "./-" names a
            # file called "-".
            if word == "-":
                refuse("'-' (standard input) cannot be an input of batch mode")
            if not options_done and _is_number(word) and not os.access(word, os.F_OK):
                refuse("parameters go right after the adjustment's name, before the options: '%s'" % word)
            batch.inputs.append(word)
            continue
        if option in ("quiet", "overwrite"):
            setattr(batch, option, True)
            continue
        if value is None:
            if k >= len(words):
                refuse("%s needs a value" % word)
            value = words[k]
            k += 1
        if option in ("max_memory", "timeout"):
            # Dask's workers are long-lived processes that run many files one
            # after the other: there is no process of one file to limit or
            # to kill when its time is up.
            refuse("%s is not available in the distributed batch (use the tool's batch mode)"
                   % ("--max-memory" if option == "max_memory" else "--timeout"))
        if option in given:
            refuse("%s given more than once" % _SHOWN[option])
        given.add(option)
        if option == "out_dir":
            if not value:
                refuse("--out-dir needs a directory")
            batch.out_dir = value
        elif option == "format":
            batch.format = parse_format(value)
            if batch.format is None:
                refuse("--format must be png, jpg or bmp: '%s'" % value)
        elif option == "workers":
            workers = parse_int(value)
            if workers is None or workers < 1:
                refuse("%s needs a whole number of workers, 1 or more: '%s'"
                       % ("--workers" if word.startswith("--workers") else "-j", value))
            batch.workers = workers
        else:
            if not value:
                refuse("--scheduler needs an address, like tcp://host:8786")
            batch.scheduler = value
    if not batch.out_dir:
        refuse("missing --out-dir DIR")
    if not batch.inputs:
        refuse("missing input files")


def parse_command_line(words):
    """The Batch of the words after "batch": an adjustment's name and its
    parameters, or "chain" and its steps; then the options and the inputs.
    Raises UsageError with the tool's message for a word it would refuse."""
    if not words:
        raise UsageError("pixtune: missing ADJUSTMENT", ADJUSTMENT_USAGE)
    name, rest = words[0], list(words[1:])
    if name.startswith("-"):
        raise UsageError("pixtune: unknown option '%s'" % printable(name), ADJUSTMENT_USAGE)
    count = words_before_options(rest)
    if name == "chain":
        batch = Batch("chain", CHAIN_USAGE, parse_steps(rest[:count]))
    elif name in ADJUSTMENTS:
        def fail(what):
            raise _usage(name, what, usage_line(name))
        batch = Batch(name, usage_line(name), [_parse_parameters(name, rest[:count], fail)])
    else:
        raise UsageError("pixtune: unknown adjustment '%s'%s" % (printable(name), did_you_mean(name)),
                         ADJUSTMENT_USAGE)
    _parse_options(batch, rest[count:])
    return batch


# ---- the plan ------------------------------------------------------------

def output_name(input_path, format=None):
    """The result's name of one input: its base name, with the extension
    replaced by format's when there is one; None when the input names no
    file (a path ending in '/', ".", "..")."""
    base = input_path.rpartition("/")[2] if isinstance(input_path, str) else input_path.rpartition(b"/")[2]
    if base in ("", ".", "..", b"", b".", b".."):
        return None
    if not format:
        return base
    dot = base.rfind("." if isinstance(base, str) else b".")
    if dot > 0:
        base = base[:dot]
    return base + ("." + format if isinstance(base, str) else b"." + os.fsencode(format))


def _identity(path):
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    return st.st_dev, st.st_ino


def _shown(path):
    return printable(os.fsdecode(path))


def plan(inputs, out_dir, format=None, overwrite=False, name="batch", usage=None):
    """[(input, output)] in the order given, each output in out_dir under
    its input's result name; touches nothing.

    Raises UsageError for an input that names no file, and PlanError with
    one line for each clash, in the tool's words: two inputs with the same
    result, a result that is another input, a result that is its own input
    without overwrite (by identity: links and "./a.png" count).
    """
    if format is not None:
        checked = parse_format(format)
        if checked is None:
            raise ValueError("format must be png, jpg, jpeg or bmp, not %r" % (format,))
        format = checked
    directory = out_dir if out_dir.endswith("/" if isinstance(out_dir, str) else b"/") else (
        out_dir + ("/" if isinstance(out_dir, str) else b"/"))
    jobs, lines, claimed = [], [], {}
    for input_path in inputs:
        result = output_name(input_path, format)
        if result is None:
            # At once, as the tool does: the clashes before it stand reported.
            error = _usage(name, "input '%s' names no file" % os.fsdecode(input_path), usage)
            if lines:
                raise PlanError(lines + [error.text()])
            raise error
        if isinstance(directory, str) != isinstance(result, str):
            result = os.fsdecode(result) if isinstance(directory, str) else os.fsencode(result)
        output = directory + result
        if output in claimed:
            lines.append("pixtune: %s and %s would both be written to %s"
                         % (_shown(claimed[output]), _shown(input_path), _shown(output)))
        else:
            claimed[output] = input_path
        jobs.append((input_path, output))
    input_files = {}
    for input_path in inputs:
        identity = _identity(input_path)
        if identity is not None:
            input_files.setdefault(identity, input_path)
    for input_path, output in jobs:
        identity = _identity(output)
        if identity is None or identity not in input_files:
            continue
        if _identity(input_path) != identity:
            lines.append("pixtune: %s: the output %s is the input %s"
                         % (_shown(input_path), _shown(output), _shown(input_files[identity])))
        elif not overwrite:
            lines.append("pixtune: %s: the output %s is the input itself (--overwrite allows it)"
                         % (_shown(input_path), _shown(output)))
    if lines:
        raise PlanError(lines)
    return jobs


class DirectoryError(OSError):
    """The output directory cannot be made (the tool exits 1 on it)."""


def make_directories(path):
    """mkdir -p, as the tool does it: each missing directory on the way is
    made (mode 0777 less the umask). Raises DirectoryError with the tool's
    message ("pixtune: cannot create directory D: WHY")."""
    sep = "/" if isinstance(path, str) else b"/"
    for at in range(1, len(path) + 1):
        if at != len(path) and path[at:at + 1] != sep:
            continue
        try:
            os.mkdir(path[:at], 0o777)
        except FileExistsError:
            pass
        except OSError as error:
            raise DirectoryError("pixtune: cannot create directory %s: %s"
                                 % (_shown(path), os.strerror(error.errno))) from None
    try:
        is_dir = _stat.S_ISDIR(os.stat(path).st_mode)
    except OSError:
        is_dir = False
    if not is_dir:
        raise DirectoryError("pixtune: cannot create directory %s: not a directory" % _shown(path))
