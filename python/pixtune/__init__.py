# SPDX-License-Identifier: MIT
"""Colour and tone adjustments for JPEG, PNG and BMP files.

The pixtune library for Python 3.8 or later, through its extension module
pixtune._native (over the library's memory API, libpixtune-mem, built for
one interpreter), else through the shared library over ctypes. Every adjustment reads an input
file, adjusts red, green and blue (alpha is never touched) and writes the
output file, whose extension chooses its format (.jpg/.jpeg, .png, .bmp; a
name without one keeps the input's format, any other is refused as the tool
refuses it)::

    import pixtune
    pixtune.brightness("photo.jpg", "brighter.png", 20)
    pixtune.curves("photo.jpg", "curved.jpg", [(0, 0), (128, 160), (255, 255)])
    pixtune.chain("photo.jpg", "out.png", [("levels", 16, 235, 1.1), ("saturation", 20)])

Each function's docstring says what it does and gives its ranges; the C
header pixtune.h is the reference for the exact arithmetic, precision and
messages of each (pixtune_brightness for brightness, and so on). The
functions carry type hints, and the package is marked as typed (py.typed).

apply(), apply_inplace(), decode() and encode() do the same work in memory,
on numpy arrays, memoryviews, any buffer of H x W x 4 or 3 bytes (or a stack
of them), and PIL images, to the same bytes; decode() gives an Image that
carries its file's Metadata, which encode() writes as the file functions
carry an input's.

A call the library refuses or fails raises PixtuneError, whose text is the
library's own message ("brightness: value 101 out of range -100..+100"); its
subclasses say what failed (ParameterError, a ValueError; FileError and
FileMissingError, OSErrors; DecodeError). A
path of None is passed to the library as NULL, which refuses it: that too is
a PixtuneError ("invert: NULL input/output"). Parameters of the wrong type
raise TypeError, integers that do not fit a 32-bit int and paths with an
embedded null byte raise ValueError, before anything is read or written;
value ranges are checked by the library.

The library is found, in this order: the path given to load() or Library();
the environment variable PIXTUNE_LIBRARY; libpixtune.so.0 in this package's
own directory (where a pip-installed package keeps it); then the system's
search path for libpixtune.so.0 (LD_LIBRARY_PATH, the linker cache).

The extension is looked for in the file PIXTUNE_NATIVE names (a build
tree's), else beside this file (a pip install's); without one for this
interpreter the file functions use the shared library, with its bytes alone
(no metadata carried, no auto_orient or quality), and the in-memory ones
raise PixtuneError.

Threads: through the extension every call has its own error record and
runs on several threads at once, the interpreter lock let go. A Library
over ctypes reads the library's one error text for the process, so its
calls run one at a time, under a lock; a process forked while another
thread is inside one (a multiprocessing pool's worker) starts with the
locks free.
"""

__version__ = "0.1.0"

# Under private names, so that the module's namespace holds its own names only.
import collections.abc as _abc
import errno as _errno
import importlib.util as _importlib_util
import ctypes as _ctypes
import ctypes.util as _ctypes_util
import functools as _functools
import inspect as _inspect
import operator as _operator
import os as _os
import sys as _sys
import shutil as _shutil
import tempfile as _tempfile
import threading as _threading
import typing as _typing
import warnings as _warnings

ENVIRONMENT_VARIABLE = "PIXTUNE_LIBRARY"
_SONAME = "libpixtune.so.0"

# One error text per process, whichever Library object made the call.
_call_lock = _threading.Lock()
_default_lock = _threading.Lock()
_default = None


def _new_locks():
    # A process forked while another thread was inside a call (a
    # multiprocessing pool's worker) inherits the locks held, with no thread
    # left to release them: its first call would wait for ever.
    global _call_lock, _default_lock
    _call_lock = _threading.Lock()
    _default_lock = _threading.Lock()


_os.register_at_fork(after_in_child=_new_locks)

_INT_MIN, _INT_MAX = -(2 ** 31), 2 ** 31 - 1

_c_int, _c_float, _c_char_p = _ctypes.c_int, _ctypes.c_float, _ctypes.c_char_p
_c_int_p = _ctypes.POINTER(_ctypes.c_int)

# The types of the type hints. A path is what os.fsencode takes; None is
# left out, although it is passed on, because the library refuses it.
_Path = _typing.Union[str, bytes, _os.PathLike]
_Ints = _typing.Sequence[int]
# A JPEG output's quality: 1..100, or "keep" for a JPEG input's own.
_Quality = _typing.Union[int, _typing.Literal["keep"]]
_Pairs = _typing.Sequence[_typing.Sequence[int]]
_Steps = _typing.Sequence[_typing.Sequence[_typing.Any]]

# The adjustments, in the header's order: each C function's name without the
# prefix, its parameters after in_path and out_path as pixtune.h declares
# them (a test compares the two), and a short help text: what it does and its
# ranges, the arithmetic being the header's. Everything else follows from
# this table: the prototypes Library loads, its methods, the module's
# functions and __all__. Type checkers, which do not run the code that makes
# them, read the TYPE_CHECKING declarations instead; a test holds those to
# what is made here.
#
# The method is made from the entry when the Python call takes the C
# parameters as they are (ints and floats, by the header's names). An
# adjustment that takes colours, pairs or curve points as sequences has None
# in place of the help text and its method written out in Library.
_PROTOTYPES: _typing.Tuple[_typing.Tuple[str, _typing.List[_typing.Tuple[str, _typing.Any]],
                                        _typing.Optional[str]], ...] = (
    ("brightness", [("value", _c_int)],
     "Lightens (value > 0) or darkens (value < 0) R, G and B by one offset. value: -100..100."),
    ("contrast", [("value", _c_int)],
     "Raises (value > 0) or lowers the contrast around the middle level 128. value: -100..100."),
    ("invert", [],
     "Turns each of R, G and B into 255 minus itself."),
    ("gamma", [("gamma", _c_float)],
     "Bends the levels by a power law; above 1 lightens, below 1 darkens. gamma: 0.1..5.0."),
    ("levels", [("black", _c_int), ("white", _c_int), ("gamma", _c_float)],
     "Stretches black..white to 0..255, then bends it as gamma does.\n\n"
     "black, white: 0..255 each, black < white; gamma: 0.1..5.0."),
    ("auto_levels", [],
     "Stretches each channel from its lowest to its highest level."),
    ("curves", [("count", _c_int), ("xs", _c_int_p), ("ys", _c_int_p), ("per_channel", _c_int)],
     None),
    ("vignette", [("strength", _c_int), ("radius", _c_int)],
     "Darkens the image toward its edges.\n\n"
     "strength: 0..100, percent of darkening at and beyond the radius;\n"
     "radius: 1..100, percent of the smaller side."),
    ("grayscale", [],
     "Turns every pixel into the grey of its luma."),
    ("sepia", [],
     "Gives the image a warm brown tone (a fixed colour matrix)."),
    ("replace", [("from_red", _c_int), ("from_green", _c_int), ("from_blue", _c_int),
                 ("to_red", _c_int), ("to_green", _c_int), ("to_blue", _c_int), ("tolerance", _c_int)],
     None),
    ("white_balance", [("temperature", _c_int)],
     "Warms (more red, less blue) or cools the image. temperature: -50..50."),
    ("colorize", [("color_red", _c_int), ("color_green", _c_int), ("color_blue", _c_int),
                  ("intensity", _c_int)],
     None),
    ("saturation", [("value", _c_int)],
     "Makes the image more or less colourful; -100 gives grey, 0 no change. value: -100..100."),
    ("hue", [("degrees", _c_int)],
     "Turns every hue around the colour wheel. degrees: any int, taken modulo 360."),
    ("selective", [("hue_center", _c_int), ("sat_min", _c_int), ("hue_range", _c_int),
                   ("adj_red_1", _c_int), ("adj_red_2", _c_int), ("adj_green_1", _c_int),
                   ("adj_green_2", _c_int), ("adj_blue_1", _c_int), ("adj_blue_2", _c_int)],
     None),
    ("color_balance", [("shadows_red", _c_int), ("shadows_green", _c_int), ("shadows_blue", _c_int),
                       ("midtones_red", _c_int), ("midtones_green", _c_int), ("midtones_blue", _c_int),
                       ("highlights_red", _c_int), ("highlights_green", _c_int),
                       ("highlights_blue", _c_int)],
     None),
)

# The public names; __version__ is there too, outside the star import.
__all__ = (["PixtuneError", "ParameterError", "FileError", "FileMissingError", "DecodeError", "MetadataWarning",
            "Library", "load", "chain", "apply", "apply_inplace", "decode", "encode", "Image", "Metadata",
            "ENVIRONMENT_VARIABLE"]
           + [name for name, _, _ in _PROTOTYPES])


class PixtuneError(Exception):
    """A call that the library refused or failed.

    str(error) and error.message are the library's message; error.function is
    the adjustment's name ("brightness", "white_balance", "chain"); error.raw_message
    is the message as the library's bytes, with a path that is not UTF-8 as
    it was given. A path of None raises it too: the library refuses NULL
    ("invert: NULL input/output").

    What failed chooses the subclass, so that the clauses a Python user
    writes catch it: FileError (an OSError) when a file cannot be read or
    written, FileMissingError (also a FileNotFoundError) when it is not
    there, DecodeError (an OSError, as a file that is no image is to PIL)
    when the bytes are no image the library reads, ParameterError (a
    ValueError) when a parameter is refused.
    """

    def __init__(self, message, function, raw_message=None):
        super().__init__(message)
        self.message = message
        self.function = function
        self.raw_message = message.encode("utf-8", "replace") if raw_message is None else raw_message

    def __str__(self):
        return self.message


class ParameterError(PixtuneError, ValueError):
    """A parameter the library refuses ("brightness: value 101 out of range
    -100..+100"), or an output name whose extension is no format."""


class FileError(PixtuneError, OSError):
    """A file that cannot be read or written. errno is the failed system
    call's (None when no system call failed: an output that is a directory,
    a JPEG too large to write): with the extension, the reason the tool
    gives for the same call; through the library alone, errno as the call
    left it. filename is the path as given."""

    def __init__(self, message, function, raw_message=None, errno=None, filename=None):
        super().__init__(message, function, raw_message)
        self.errno = errno
        self.strerror = _os.strerror(errno) if errno is not None else None
        self.filename = filename


class FileMissingError(FileError, FileNotFoundError):
    """A file, or the directory of an output, that is not there."""


class DecodeError(PixtuneError, OSError):
    """Bytes that are no JPEG, PNG or BMP the library reads. filename is the
    input's path (None for pixtune.decode)."""

    def __init__(self, message, function, raw_message=None, filename=None):
        super().__init__(message, function, raw_message)
        self.filename = filename


class MetadataWarning(UserWarning):
    """What an output could not carry of its input (a colour profile or an
    orientation in a BMP, a malformed segment dropped); the pixels are
    written all the same."""


def _error(raw, function, in_path=None, out_path=None, number=None):
    """The exception of the library's message raw (bytes) for a call of
    function on in_path and out_path (as the caller gave them); number: the
    failed system call's errno, or None."""
    message = _message(raw) or "%s: failed" % function
    rest = message[len(function) + 2:] if message.startswith(function + ": ") else ""
    for prefix, path in (("cannot read ", in_path), ("cannot write ", out_path)):
        if rest.startswith(prefix) and path is not None:
            kind = FileMissingError if number == _errno.ENOENT else FileError
            return kind(message, function, raw, number, path)
    if rest.startswith(("unsupported image format: ", "cannot decode ")):
        return DecodeError(message, function, raw, in_path)
    if rest == "NULL input/output":
        return PixtuneError(message, function, raw)
    # A refusal names its adjustment, in a chain the step's.
    return ParameterError(message, message.split(":", 1)[0], raw)


def _path(value, name, function):
    if value is None:
        return None  # the library reports "NAME: NULL input/output"
    try:
        encoded = _os.fsencode(value)
    except TypeError:
        raise TypeError("%s: a path must be str, bytes or os.PathLike, not %s"
                        % (function, type(value).__name__)) from None
    # The library takes C strings: it would silently use the path up to the
    # NUL, and write "out.png" for "out.png\0.jpg". open() refuses it too.
    if b"\0" in encoded:
        raise ValueError("%s: %s contains an embedded null byte" % (function, name))
    return encoded


def _message(raw):
    """The library's message as text that always prints.

    The bytes are UTF-8 unless a path in them is not, and the cut at 511
    bytes may split a character; those bytes become U+FFFD. os.fsdecode
    would keep them as lone surrogates, which raise UnicodeEncodeError when
    the message is printed.
    """
    return raw.decode("utf-8", "replace")


# Colours, pairs and point lists are taken only as ordered sequences (tuple,
# list, any collections.abc.Sequence): a set has no order, a dict would give
# its keys, and str or bytes would be taken apart into letters or numbers.
_NOT_SEQUENCES = (str, bytes, bytearray, memoryview)


def _is_sequence(value):
    return isinstance(value, _abc.Sequence) and not isinstance(value, _NOT_SEQUENCES)


def _int(value, name, function):
    if isinstance(value, bool):
        raise TypeError("%s: %s must be an int, not bool" % (function, name))
    try:
        number = _operator.index(value)
    except TypeError:
        raise TypeError("%s: %s must be an int, not %s"
                        % (function, name, type(value).__name__)) from None
    if not _INT_MIN <= number <= _INT_MAX:
        raise ValueError("%s: %s %d does not fit a 32-bit int" % (function, name, number))
    return number


def _float(value, name, function):
    if not isinstance(value, (bool, str, bytes)):
        try:
            return float(_operator.index(value)) if not isinstance(value, float) else value
        except TypeError:
            pass
        except OverflowError:
            raise ValueError("%s: %s %d does not fit a float" % (function, name, value)) from None
        try:
            return float(value)
        except (TypeError, ValueError):
            pass
    raise TypeError("%s: %s must be a number, not %s" % (function, name, type(value).__name__))


def _points(points, name, function):
    """A sequence of (x, y) pairs as two lists of ints."""
    xs, ys = [], []
    if not _is_sequence(points):
        raise TypeError("%s: %s must be a sequence of (x, y) pairs, not %s"
                        % (function, name, type(points).__name__))
    for k, point in enumerate(points):
        pair = tuple(point) if _is_sequence(point) else ()
        if len(pair) != 2:
            raise TypeError("%s: %s[%d] is not an (x, y) pair: %r" % (function, name, k, point))
        x, y = pair
        xs.append(_int(x, "%s[%d] x" % (name, k), function))
        ys.append(_int(y, "%s[%d] y" % (name, k), function))
    return xs, ys


def _find_library(path):
    if path is not None:
        return _ctypes.CDLL(_os.fspath(path), use_errno=True)
    path = _os.environ.get(ENVIRONMENT_VARIABLE) or None
    if path is not None:
        return _ctypes.CDLL(path, use_errno=True)
    # The copy a pip-installed package carries beside this file, then the
    # system's: LD_LIBRARY_PATH and the linker cache, by soname and by name.
    bundled = _os.path.join(_os.path.dirname(_os.path.abspath(__file__)), _SONAME)
    candidates = [bundled] if _os.path.exists(bundled) else []
    candidates += [_SONAME, _ctypes_util.find_library("pixtune")]
    errors = []
    for candidate in candidates:
        if candidate:
            try:
                return _ctypes.CDLL(candidate, use_errno=True)
            except OSError as error:
                errors.append(str(error))
    raise OSError("cannot load the pixtune library: pass its path to pixtune.load(), "
                  "set %s, or install it where the system finds %s (%s)"
                  % (ENVIRONMENT_VARIABLE, _SONAME, "; ".join(errors)))


def _reference(name):
    """The end of every adjustment's docstring: where the arithmetic is
    stated, and what each kind of mistake raises."""
    return ("pixtune_%s in the C header pixtune.h gives the exact arithmetic and messages.\n\n"
            "Raises PixtuneError with the library's message when the library refuses\n"
            "or fails, a None path included (\"%s: NULL input/output\"); TypeError\n"
            "for an argument of the wrong type and ValueError for an int that does not\n"
            "fit 32 bits or a path with a null byte, before anything is read or\n"
            "written." % (name, name))


# The adjustments' names, and the tool's spelling of them with '-'.
_ADJUSTMENT_NAMES = frozenset(name for name, _, _ in _PROTOTYPES)

# A one-pixel 24-bit BMP: every step of a chain is first tried on it.
_PROBE_BMP = (b"BM" + (58).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little")
              + (40).to_bytes(4, "little") + (1).to_bytes(4, "little") + (1).to_bytes(4, "little")
              + (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(4)
              + (4).to_bytes(4, "little") + bytes(16) + bytes((64, 128, 192, 0)))


def _chain_steps(library, steps, function="chain"):
    """[(name, method, args, kwargs)] of a chain's steps, checked in form
    only: the methods check their own arguments. function names the caller
    in the messages."""
    if not _is_sequence(steps):
        raise TypeError("%s: steps must be a sequence of steps, not %s" % (function, type(steps).__name__))
    if len(steps) == 0:
        raise ValueError("%s: steps is empty: give at least one step" % function)
    calls = []
    for number, step in enumerate(steps, 1):
        if not _is_sequence(step) or len(step) == 0:
            raise TypeError("%s: step %d must be a tuple of an adjustment's name and its "
                            "parameters, not %r" % (function, number, step))
        name = step[0]
        if not isinstance(name, str):
            raise TypeError("%s: step %d: the adjustment's name must be a str, not %s"
                            % (function, number, type(name).__name__))
        key = name.replace("-", "_")
        if key not in _ADJUSTMENT_NAMES:
            raise ValueError("%s: step %d: unknown adjustment %r" % (function, number, name))
        args, kwargs = list(step[1:]), {}
        if args and isinstance(args[-1], dict):
            kwargs = args.pop()
        calls.append((key, getattr(library, key), args, kwargs))
    return calls


def _format_named(path):
    """The format the library writes for the name path (bytes): "jpeg",
    "png", "bmp", or None for a name that keeps the input's format. The
    library's rule: the letters after the last dot of the whole path."""
    dot = path.rfind(b".")
    extension = path[dot + 1:].lower() if dot >= 0 else b""
    return {b"jpg": "jpeg", b"jpeg": "jpeg", b"png": "png", b"bmp": "bmp"}.get(extension)


def _format_read(path):
    """The format of the file at path (bytes) by its first bytes, as the
    library recognises it, or None when it cannot be read or is none."""
    try:
        with open(path, "rb") as file:
            head = file.read(8)
    except OSError:
        return None
    if head[:2] == b"\xff\xd8":
        return "jpeg"
    if len(head) == 8 and head[:4] == b"\x89PNG":
        return "png"
    if head[:2] == b"BM":
        return "bmp"
    return None


class Library:
    """One loaded pixtune library; its methods are the adjustments and chain().

    Library(path) loads the library at path; Library() looks for it as the
    module does (PIXTUNE_LIBRARY, the package's own directory, then the
    system's search path).
    """

    def __init__(self, path: _typing.Optional[_Path] = None) -> None:
        self._dll = _find_library(path)
        self.path = self._dll._name
        self._functions = {}
        for name, parameters, _ in _PROTOTYPES:
            try:
                function = getattr(self._dll, "pixtune_" + name)
            except AttributeError:
                raise OSError("%s has no function pixtune_%s" % (self.path, name)) from None
            function.argtypes = [_c_char_p, _c_char_p] + [c_type for _, c_type in parameters]
            function.restype = _c_int
            self._functions[name] = function
        self._last_error = self._dll.pixtune_last_error
        self._last_error.argtypes = []
        self._last_error.restype = _c_char_p

    def _call(self, name, in_path, out_path, *args):
        in_bytes, out_bytes = _path(in_path, "in_path", name), _path(out_path, "out_path", name)
        function = self._functions[name]
        with _call_lock:
            # errno as the call left it: the library's last system call's,
            # 0 when a refusal of its own (an output that is a directory)
            # came after none.
            _ctypes.set_errno(0)
            if function(in_bytes, out_bytes, *args) == 1:
                return
            number = _ctypes.get_errno() or None
            raw = self._last_error() or b""
        raise _error(raw, name, in_path, out_path, number)

    def chain(self, in_path: _Path, out_path: _Path, steps: _Steps) -> None:
        """Runs several adjustments one after the other, from in_path to out_path.

        steps: a sequence of steps, each a tuple (or list) of an adjustment's
        name followed by the arguments its function takes after in_path and
        out_path; a dict as the last item gives keyword arguments. The tool's
        names with '-' ("white-balance") are taken too:

            pixtune.chain("photo.jpg", "out.png", [
                ("levels", 16, 235, 1.1),
                ("curves", [(0, 0), (128, 160), (255, 255)]),
                ("color_balance", {"shadows": (10, 0, -10)}),
                ("invert",),
            ])

        Before in_path is read or anything is written, every step is tried
        on a one-pixel image of the module's own: a step the library refuses
        raises that step's PixtuneError ("saturation: value 101 out of range
        -100..+100"), a step with a wrong number or type of arguments raises
        what its function raises (TypeError or ValueError), and an unknown
        name raises ValueError. After that, a file that cannot be read or
        decoded raises the first step's PixtuneError, one that cannot be
        written the last step's. A None path is the library's to refuse, as
        with every function: PixtuneError, "levels: NULL input/output" for a
        chain whose first step is levels.

        The result is the same bytes as calling the functions one at a time
        with lossless BMP files in between and the last writing out_path:
        out_path's extension names its format. An out_path with no
        .jpg/.jpeg/.png/.bmp extension keeps the input's format, as a single
        call does: for a PNG or BMP input the last file in between is in
        that format; a JPEG input cannot keep its pixels through one, so
        such a name raises ValueError and nothing is done (name the output
        .jpg). The last step writes out_path itself, with the library's
        replacement of the whole file.

        The cost: one decode and one encode per step (the files in between
        are BMPs, in a private directory made by tempfile.mkdtemp in
        $TMPDIR and removed whatever happens; OSError when it cannot be
        made), where one pass would decode once and encode once. The tool's "pixtune chain IN OUT STEP..." runs
        a chain in one pass. A chain of one step is its function's call.
        """
        calls = _chain_steps(self, steps)
        if len(calls) == 1:
            _, method, args, kwargs = calls[0]
            method(in_path, out_path, *args, **kwargs)
            return
        in_bytes, out_bytes = _path(in_path, "in_path", "chain"), _path(out_path, "out_path", "chain")
        work = _tempfile.mkdtemp(prefix="pixtune-chain-")
        try:
            probe = _os.path.join(work, "probe.bmp")
            for _, method, args, kwargs in calls:
                with open(probe, "wb") as file:
                    file.write(_PROBE_BMP)
                method(probe, probe, *args, **kwargs)
            if in_bytes is None or out_bytes is None:
                # The library refuses NULL before reading or writing anything.
                _, method, args, kwargs = calls[0]
                method(in_path, out_path, *args, **kwargs)
                raise AssertionError("pixtune: a NULL path was accepted")
            kept = "bmp"
            if _format_named(out_bytes) is None:
                kept = _format_read(in_bytes) or "bmp"
                if kept == "jpeg":
                    raise ValueError("chain: %r names no image format (.jpg, .jpeg, .png, .bmp) and the "
                                     "input is a JPEG, whose format it would keep: name it .jpg"
                                     % (out_path,))
            middle = _os.path.join(work, "image.bmp")
            last_middle = _os.path.join(work, "image." + kept)
            source = in_bytes
            for number, (_, method, args, kwargs) in enumerate(calls, 1):
                if number == len(calls):
                    target = out_bytes
                elif number == len(calls) - 1:
                    target = last_middle
                else:
                    target = middle
                method(source, target, *args, **kwargs)
                source = target
        finally:
            _shutil.rmtree(work, ignore_errors=True)

    if _typing.TYPE_CHECKING:
        # What static type checkers see of the methods made from _PROTOTYPES
        # below the class; never run. A test compares them with the made ones.
        def brightness(self, in_path: _Path, out_path: _Path, value: int) -> None: ...
        def contrast(self, in_path: _Path, out_path: _Path, value: int) -> None: ...
        def invert(self, in_path: _Path, out_path: _Path) -> None: ...
        def gamma(self, in_path: _Path, out_path: _Path, gamma: float) -> None: ...
        def levels(self, in_path: _Path, out_path: _Path, black: int, white: int, gamma: float) -> None: ...
        def auto_levels(self, in_path: _Path, out_path: _Path) -> None: ...
        def vignette(self, in_path: _Path, out_path: _Path, strength: int, radius: int) -> None: ...
        def grayscale(self, in_path: _Path, out_path: _Path) -> None: ...
        def sepia(self, in_path: _Path, out_path: _Path) -> None: ...
        def white_balance(self, in_path: _Path, out_path: _Path, temperature: int) -> None: ...
        def saturation(self, in_path: _Path, out_path: _Path, value: int) -> None: ...
        def hue(self, in_path: _Path, out_path: _Path, degrees: int) -> None: ...

    # The adjustments whose Python parameters differ from the C ones; the
    # others are made from _PROTOTYPES below the class. Their docstrings get
    # the reference and the errors there too.

    def curves(self, in_path: _Path, out_path: _Path, points: _typing.Optional[_Pairs] = None, *,
               red: _typing.Optional[_Pairs] = None, green: _typing.Optional[_Pairs] = None,
               blue: _typing.Optional[_Pairs] = None) -> None:
        """Maps the levels through a smooth curve through control points.

        points: (x, y) pairs, one curve for R, G and B alike; or red=, green=
        and blue=, one curve each, all with the same number of points. 2..64
        points; x and y in 0..255, x strictly increasing.
        """
        per_channel = (red, green, blue) != (None, None, None)
        if per_channel == (points is not None):
            raise TypeError("curves: give either points or all of red, green and blue")
        if per_channel:
            if None in (red, green, blue):
                raise TypeError("curves: give all of red, green and blue")
            curves = [_points(c, n, "curves") for c, n in ((red, "red"), (green, "green"), (blue, "blue"))]
            if len({len(xs) for xs, _ in curves}) != 1:
                raise ValueError("curves: red, green and blue need the same number of points")
            count = len(curves[0][0])
            xs = [x for c in curves for x in c[0]]
            ys = [y for c in curves for y in c[1]]
        else:
            xs, ys = _points(points, "points", "curves")
            count = len(xs)
        x_array = (_ctypes.c_int * max(len(xs), 1))(*xs)
        y_array = (_ctypes.c_int * max(len(ys), 1))(*ys)
        self._call("curves", in_path, out_path, count, x_array, y_array, 3 if per_channel else 0)

    def replace(self, in_path: _Path, out_path: _Path, from_color: _Ints, to_color: _Ints,
                tolerance: int) -> None:
        """Paints every pixel within tolerance of from_color with to_color.

        from_color, to_color: (red, green, blue), each 0..255; tolerance:
        0..255, the largest sum of the three channel differences replaced.
        """
        a = _triple(from_color, "from_color", "replace")
        b = _triple(to_color, "to_color", "replace")
        self._call("replace", in_path, out_path, *a, *b, _int(tolerance, "tolerance", "replace"))

    def colorize(self, in_path: _Path, out_path: _Path, color: _Ints, intensity: int) -> None:
        """Blends every pixel toward color.

        color: (red, green, blue), each 0..255; intensity: 0..100 percent.
        """
        self._call("colorize", in_path, out_path, *_triple(color, "color", "colorize"),
                   _int(intensity, "intensity", "colorize"))

    def selective(self, in_path: _Path, out_path: _Path, hue_center: int, sat_min: int, hue_range: int,
                  red: _Ints = (0, 0), green: _Ints = (0, 0), blue: _Ints = (0, 0)) -> None:
        """Shifts R, G and B of the pixels near one hue.

        hue_center: degrees (any int); sat_min: 0..100; hue_range: 1..180;
        red, green, blue: two adjustments each, -100..100, percent of 255,
        whose sum shifts that channel.
        """
        values = [_int(hue_center, "hue_center", "selective"), _int(sat_min, "sat_min", "selective"),
                  _int(hue_range, "hue_range", "selective")]
        for pair, name in ((red, "red"), (green, "green"), (blue, "blue")):
            values += _tuple(pair, 2, name, "selective")
        self._call("selective", in_path, out_path, *values)

    def color_balance(self, in_path: _Path, out_path: _Path, shadows: _Ints = (0, 0, 0),
                      midtones: _Ints = (0, 0, 0), highlights: _Ints = (0, 0, 0)) -> None:
        """Shifts R, G and B apart in the shadows, midtones and highlights.

        shadows, midtones, highlights: (red, green, blue), each -100..100.
        """
        values = []
        for triple, name in ((shadows, "shadows"), (midtones, "midtones"), (highlights, "highlights")):
            values += _triple(triple, name, "color_balance")
        self._call("color_balance", in_path, out_path, *values)


def _tuple(values, size, name, function):
    if not _is_sequence(values):
        raise TypeError("%s: %s must be a sequence of %d ints, not %s"
                        % (function, name, size, type(values).__name__))
    items = tuple(values)
    if len(items) != size:
        raise TypeError("%s: %s must have %d values, not %d" % (function, name, size, len(items)))
    return [_int(v, "%s[%d]" % (name, k), function) for k, v in enumerate(items)]


def _triple(values, name, function):
    return _tuple(values, 3, name, function)


_CONVERTERS = {_c_int: _int, _c_float: _float}
_ANNOTATIONS = {_c_int: int, _c_float: float}


def _made_method(name, parameters, summary):
    """A Library method taking the C parameters by their header names,
    checked as ints or floats, with a real signature and type hints."""
    names = [parameter for parameter, _ in parameters]
    converters = [_CONVERTERS[c_type] for _, c_type in parameters]
    annotations = dict([("in_path", _Path), ("out_path", _Path)]
                       + [(parameter, _ANNOTATIONS[c_type]) for parameter, c_type in parameters])
    kind = _inspect.Parameter.POSITIONAL_OR_KEYWORD
    signature = _inspect.Signature(
        [_inspect.Parameter("self", kind)]
        + [_inspect.Parameter(parameter, kind, annotation=annotations[parameter])
           for parameter in ["in_path", "out_path"] + names],
        return_annotation=None)

    def method(*args, **kwargs):
        try:
            bound = signature.bind(*args, **kwargs)
        except TypeError as error:
            raise TypeError("%s: %s" % (name, error)) from None
        self, in_path, out_path, *values = bound.args
        checked = [convert(value, parameter, name)
                   for convert, parameter, value in zip(converters, names, values)]
        self._call(name, in_path, out_path, *checked)

    method.__name__ = name
    method.__qualname__ = "Library." + name
    method.__doc__ = summary
    method.__signature__ = signature
    method.__annotations__ = dict(annotations, **{"return": None})
    return method


# ---- the module's functions: the extension, else the default Library ------

def _load_native():
    """pixtune._native, the extension over the library's own code: from the
    file PIXTUNE_NATIVE names (a build tree), else beside this file; None
    when there is none for this interpreter."""
    path = _os.environ.get("PIXTUNE_NATIVE") or None
    if path is not None:
        found = _importlib_util.spec_from_file_location(__name__ + "._native", path)
        module = _importlib_util.module_from_spec(found)
        found.loader.exec_module(module)
        _sys.modules[found.name] = module
    else:
        try:
            from . import _native as module
        except ImportError:
            return None
    listed = [(name, [parameter for parameter, _ in parameters]) for name, parameters, _ in _PROTOTYPES]
    built = [(name, [parameter for parameter, _, _ in parameters]) for name, _, _, parameters in module.adjustments()]
    if built != listed:
        raise ImportError("pixtune: the extension %s was built from another version of the library"
                          % module.__file__)
    return module


class _Recorder(Library):
    """A Library that calls nothing: each method checks its arguments as
    always and leaves behind what it would hand the library, (name,
    in_path, out_path, C arguments), the curve points as lists."""

    def __init__(self):
        self.call = None

    def _call(self, name, in_path, out_path, *args):
        self.call = (name, in_path, out_path,
                     tuple(list(a) if isinstance(a, _ctypes.Array) else a for a in args))


def _recorded(method, args, kwargs):
    recorder = _Recorder()
    method(recorder, *args, **kwargs)
    return recorder.call


def _native_steps(steps, function):
    """A chain's steps as the extension takes them: [(name, C arguments)]."""
    recorder = _Recorder()
    made = []
    for key, _, args, kwargs in _chain_steps(recorder, steps, function):
        getattr(Library, key)(recorder, None, None, *args, **kwargs)
        made.append((key, recorder.call[3]))
    return made


def _host(function, strip, auto_orient, quality, compact=False):
    for value, name in ((strip, "strip"), (auto_orient, "auto_orient"), (compact, "compact")):
        if not isinstance(value, bool):
            raise TypeError("%s: %s must be a bool, not %s" % (function, name, type(value).__name__))
    if quality == "keep":
        return
    if isinstance(quality, bool) or not isinstance(quality, int):
        raise TypeError("%s: quality must be an int or 'keep', not %s" % (function, type(quality).__name__))
    if not 1 <= quality <= 100:
        raise ValueError("%s: quality %d out of range 1..100" % (function, quality))


def _check_extension(function, out_path, out_bytes):
    """Refuses, as the tool does, a name whose extension is no format the
    library writes: "out.webp" would otherwise be a JPEG or PNG so named."""
    base = out_bytes.rsplit(b"/", 1)[-1]
    dot = base.rfind(b".")
    if dot >= 0 and _format_named(out_bytes) is None:
        raise ParameterError("%s: %s: unknown output extension '%s' (pixtune writes .jpg, .jpeg, .png, .bmp)"
                             % (function, _os.fsdecode(out_bytes), _os.fsdecode(base[dot:])), function)


def _run_file(function, in_path, out_path, steps, chain, strip, auto_orient, quality, compact):
    in_bytes, out_bytes = _path(in_path, "in_path", function), _path(out_path, "out_path", function)
    if out_bytes is not None:
        _check_extension(function, out_path, out_bytes)
    ok, raw, notes, after = _native.run_file(in_bytes, out_bytes, steps, chain, strip, auto_orient, quality,
                                             compact=compact)
    for note in notes:
        _warnings.warn("%s: %s" % (_os.fsdecode(in_bytes), _message(note)), MetadataWarning, stacklevel=3)
    if not ok:
        raise _error(raw, function, in_path, out_path, _system_reason(raw, in_bytes, out_bytes, after)[0] or None)


def _load_planner():
    """pixtune._planner, the tool's own batch decisions asked of the tool;
    imported when first needed."""
    from . import _planner
    return _planner


def _system_reason(raw, in_bytes, out_bytes, after):
    """(errno, message): the errno the tool gives as the reason of a failed
    file call's message raw, from errno as the call left it (0 for none),
    and the message with it as the tool prints it. Only a "cannot read" or
    "cannot write" has one: the tool is asked for those alone."""
    rest = raw.split(b": ", 1)[1] if b": " in raw else b""
    if in_bytes is None or out_bytes is None or not rest.startswith((b"cannot read ", b"cannot write ")):
        return 0, raw
    return _load_planner().system_reason(raw, in_bytes, out_bytes, after)


_HOST_PARAMETERS = [
    _inspect.Parameter("strip", _inspect.Parameter.KEYWORD_ONLY, default=False, annotation=bool),
    _inspect.Parameter("auto_orient", _inspect.Parameter.KEYWORD_ONLY, default=False, annotation=bool),
    _inspect.Parameter("quality", _inspect.Parameter.KEYWORD_ONLY, default=92, annotation=_Quality),
    _inspect.Parameter("compact", _inspect.Parameter.KEYWORD_ONLY, default=False, annotation=bool),
]

_HOST_HELP = """
The output carries the input's metadata (EXIF, colour profile, XMP, PNG
text and colour chunks) where its format can; what it cannot carry is said
by a MetadataWarning. strip=True writes the library's bytes alone;
auto_orient=True turns the pixels upright as the EXIF orientation says
before adjusting and writes orientation 1; quality (1..100) is a JPEG
output's, "keep" a JPEG input's own as its quantisation tables give it
(said by a MetadataWarning when they match no quality exactly and the
nearest is used, and for an input that is no JPEG, written at 92);
compact=True writes the same pixels in fewer bytes (a JPEG's
Huffman tables made for it, an opaque PNG as RGB and compressed harder, an
opaque BMP at 24 bits). An output name whose extension is no format (.webp) raises
ParameterError before anything is read. These need the extension
pixtune._native; without it (the library loaded through ctypes, or
load() called) the output is always the library's bytes alone."""


def _module_function(name):
    """The module-level function: through the extension when there is one
    and load() has not chosen a library, else the Library method of the
    default library; with the method's signature (less self) and the host's
    keyword arguments, type hints and docstring."""
    method = getattr(Library, name)

    @_functools.wraps(method)
    def function(*args, strip=False, auto_orient=False, quality=92, compact=False, **kwargs):
        _host(name, strip, auto_orient, quality, compact)
        if _native is None or _chosen:
            if auto_orient or quality != 92 or compact:
                raise PixtuneError("%s: auto_orient, quality and compact need the extension pixtune._native" % name,
                                   name)
            if args[1:2] and args[1] is not None:
                _check_extension(name, args[1], _path(args[1], "out_path", name))
            return getattr(_library(), name)(*args, **kwargs)
        if name == "chain":
            bound = _inspect.signature(method).bind(None, *args, **kwargs)
            _, in_path, out_path, steps = bound.args
            return _run_file("chain", in_path, out_path, _native_steps(steps, "chain"), True,
                             strip, auto_orient, quality, compact)
        call, in_path, out_path, c_args = _recorded(method, args, kwargs)
        return _run_file(name, in_path, out_path, [(call, c_args)], False, strip, auto_orient, quality, compact)

    function.__qualname__ = name
    signature = _inspect.signature(method)
    function.__signature__ = signature.replace(parameters=list(signature.parameters.values())[1:]
                                               + _HOST_PARAMETERS)
    function.__annotations__ = dict(method.__annotations__, strip=bool, auto_orient=bool, quality=_Quality, compact=bool)
    function.__doc__ = (method.__doc__ or "") + "\n" + _HOST_HELP
    return function


# ---- in memory ------------------------------------------------------------------

def _is_pil(image):
    return type(image).__module__.startswith("PIL.") and hasattr(image, "tobytes") and hasattr(image, "mode")


def _pil_pixels(image, function):
    if image.mode not in ("RGB", "RGBA"):
        raise ValueError("%s: a PIL image must be in mode RGB or RGBA, not %r (image.convert(\"RGBA\") makes one)"
                         % (function, image.mode))
    width, height = image.size
    data = image.tobytes()
    if not data:
        raise ValueError("%s: the image is empty (%d x %d)" % (function, height, width))
    return memoryview(data).cast("B", (height, width, len(image.mode)))


def _needs_native(function):
    if _native is None:
        raise PixtuneError("%s: needs the extension pixtune._native, which is not built for this interpreter "
                           "(pip install pixtune with it builds one)" % function, function)


def _refused(raw):
    message = _message(raw)
    return ParameterError(message, message.split(":", 1)[0], raw)


def _pil_info(image):
    """What a PIL image's info holds that a file carries: exif,
    icc_profile, xmp, as bytes."""
    info = getattr(image, "info", None) or {}
    return {key: bytes(info[key]) for key in ("exif", "icc_profile", "xmp")
            if isinstance(info.get(key), (bytes, bytearray)) and info[key]}


@_typing.overload
def apply(image: "_NumpyT", steps: _Steps) -> "_NumpyT": ...
@_typing.overload
def apply(image: "_PILT", steps: _Steps) -> "_PILT": ...
@_typing.overload
def apply(image: "_Buffer", steps: _Steps) -> memoryview: ...


def apply(image: _typing.Any, steps: _Steps) -> _typing.Any:
    """Runs the steps on an image in memory and returns the result, of the
    same kind: a numpy array, a memoryview, or a PIL image (with the
    image's info, as Pillow's own operations keep it).

    image: a C-contiguous buffer of unsigned bytes shaped height x width x 4
    (RGBA) or x 3 (RGB), such as a numpy uint8 array, a memoryview or an
    Image from decode(), or a PIL image in mode RGB or RGBA; any other
    buffer (an Image too) gives a memoryview. A buffer shaped count x
    height x width x channels is a stack of images, each adjusted as if
    alone (a data loader's batch): the same bytes as one call per image.
    steps: as chain() takes them. Alpha passes through untouched. The bytes
    are those the file functions give through a BMP file: the same decode,
    the same passes.

    Raises ParameterError (a ValueError) with the library's message for a
    refused step, before anything is computed; TypeError for an image that
    is no buffer or holds no bytes; ValueError for a wrong shape or channel
    count, a non-contiguous buffer, an empty or too large image.
    """
    _needs_native("apply")
    steps = _native_steps(steps, "apply")
    pil = _is_pil(image)
    source = _pil_pixels(image, "apply") if pil else image
    raw, result = _native.apply(source, steps, False)
    if raw:
        raise _refused(raw)
    if pil:
        made = _sys.modules["PIL.Image"].frombytes(image.mode, image.size, bytes(result))
        made.info = image.info.copy()
        return made
    shape = memoryview(source).shape or ()  # never None for a buffer; said for type checkers
    if type(image).__module__ == "numpy":
        return _sys.modules["numpy"].frombuffer(result, dtype="uint8").reshape(shape)
    return memoryview(result).cast("B", shape)


def apply_inplace(image: "_Adjustable", steps: _Steps) -> None:
    """apply() writing the result into the image itself: a writable buffer
    (ValueError for a read-only one), a stack of them, an Image from
    decode() or a PIL image. On any error the image is left as it was."""
    _needs_native("apply_inplace")
    steps = _native_steps(steps, "apply_inplace")
    if _is_pil(image):
        raw, result = _native.apply(_pil_pixels(image, "apply_inplace"), steps, False)
        if raw:
            raise _refused(raw)
        image.frombytes(bytes(result))
        return
    raw, _ = _native.apply(image, steps, True)
    if raw:
        raise _refused(raw)


def _warn_notes(function, notes):
    for note in notes:
        _warnings.warn("%s: %s" % (function, _message(note)), MetadataWarning, stacklevel=3)


def decode(data: _typing.Any, auto_orient: bool = False) -> "Image":
    """The image in a JPEG, PNG or BMP file's bytes, as the library decodes
    it: an Image, whose pixels are unsigned bytes shaped height x width x 4
    (RGBA) through the buffer protocol (numpy.asarray(image) takes them
    without a copy; bytes(image), image.shape, image.tobytes() and indexing
    work as on a memoryview), and whose metadata (image.metadata) is what
    the file carries: encode() carries it on as the file functions carry
    an input's. auto_orient=True turns the pixels upright as the EXIF
    orientation says and the metadata says orientation 1, as the file
    functions' auto_orient does. What does not frame is left out, said by a
    MetadataWarning. Raises DecodeError for bytes that are no image the
    library reads, TypeError for data that is not bytes-like."""
    _needs_native("decode")
    try:
        memoryview(data)
    except TypeError:
        raise TypeError("decode: data must be bytes-like, not %s" % type(data).__name__) from None
    _host("decode", False, auto_orient, 92)
    image, notes_or_message = _native.decode(data, auto_orient)
    if image is None:
        raise DecodeError(notes_or_message, "decode")
    _warn_notes("decode", notes_or_message)
    return image


_FORMATS = {"jpeg": "jpeg", "jpg": "jpeg", "png": "png", "bmp": "bmp"}


def _metadata_of(image, metadata, function):
    """The record encode carries: metadata as given (a Metadata, or a
    mapping as PIL's info: exif, icc_profile, xmp), else the image's own (an
    Image's, a PIL image's info); None for nothing."""
    if metadata is None:
        if _native is not None and isinstance(image, _native.Image):
            return image.metadata
        metadata = _pil_info(image) if _is_pil(image) else {}
    if _native is not None and isinstance(metadata, _native.Metadata):
        return metadata
    if not isinstance(metadata, _abc.Mapping):
        raise TypeError("%s: metadata must be a pixtune.Metadata or a mapping such as a PIL image's info, not %s"
                        % (function, type(metadata).__name__))
    parts = {}
    for key in ("exif", "icc_profile", "xmp"):
        value = metadata.get(key)
        if value is None:
            continue
        if not isinstance(value, (bytes, bytearray, memoryview)):
            raise TypeError("%s: metadata[%r] must be bytes, not %s" % (function, key, type(value).__name__))
        if len(value):
            parts[key] = bytes(value)
    if not parts:
        return None
    try:
        return _native.Metadata(**parts)
    except ValueError as error:
        raise ValueError("%s: %s" % (function, error)) from None


def encode(image: "_Encodable", format: str, quality: _Quality = 92, compact: bool = False,
           metadata: "_typing.Optional[_MetadataLike]" = None) -> bytes:
    """The bytes of a file in format ("jpeg" or "jpg", "png", "bmp", any
    letter case) holding the image (what apply() takes), as the library
    writes them: always four channels, an RGB image with alpha 255; a JPEG
    at quality (1..100, the library's own files are 92; "keep": an Image's
    from decode() at its JPEG's own, image.quality, with a MetadataWarning
    when that is an estimate, any other image at 92 with one). compact=True: the
    same pixels in fewer bytes, as the functions' compact=True writes
    them (an opaque image's PNG or BMP then has three channels).

    The file carries metadata as a file function carries its input's
    (EXIF, colour profile, XMP; PNG or JPEG segments of their own kind to
    the same format), what the format cannot carry said by a
    MetadataWarning: by default the image's own (an Image's from decode(),
    a PIL image's info exif, icc_profile and xmp); else metadata, a
    Metadata (decode()'s image.metadata) or a mapping such as a PIL image's
    info; {} for none: the library's bytes alone. ValueError for metadata
    that does not frame."""
    _needs_native("encode")
    chosen = _FORMATS.get(format.lower()) if isinstance(format, str) else None
    if chosen is None:
        if not isinstance(format, str):
            raise TypeError("encode: format must be a str, not %s" % type(format).__name__)
        raise ValueError("encode: unknown format %r (jpeg, jpg, png, bmp)" % format)
    _host("encode", False, False, quality, compact)
    carried = _metadata_of(image, metadata, "encode")
    source = _pil_pixels(image, "encode") if _is_pil(image) else image
    data, notes = _native.encode(source, chosen, quality, compact, carried)
    _warn_notes("encode", notes)
    return data


def _add_adjustments(namespace):
    for name, parameters, summary in _PROTOTYPES:
        written_out = name in vars(Library)
        if written_out != (summary is None):
            raise RuntimeError("pixtune: %s needs either a line in _PROTOTYPES or a method in Library, "
                               "not both or neither" % name)
        if summary is None:
            method = vars(Library)[name]
            method.__doc__ = _inspect.cleandoc(method.__doc__) + "\n\n" + _reference(name)
        else:
            if any(c_type not in _CONVERTERS for _, c_type in parameters):
                raise RuntimeError("pixtune: %s takes more than ints and floats: write its method in Library"
                                   % name)
            setattr(Library, name, _made_method(name, parameters, summary + "\n\n" + _reference(name)))
        namespace[name] = _module_function(name)
    namespace["chain"] = _module_function("chain")


def load(path: _typing.Optional[_Path] = None) -> Library:
    """Loads the library and makes it the one the module's functions use.

    Returns the Library. Without a path the library is looked for as the
    module's docstring says: PIXTUNE_LIBRARY, the package's own directory,
    then the system's search path. Raises OSError when it cannot be loaded.
    """
    global _default, _chosen
    library = Library(path)
    with _default_lock:
        _default = library
        _chosen = True
    return library


def _library():
    global _default
    with _default_lock:
        if _default is None:
            _default = Library()
        return _default


_chosen = False  # load() was called: the module's functions use its library
_native = _load_native()
_add_adjustments(globals())


class _NumpyArray(_typing.Protocol):
    """What type checkers take for a numpy array."""

    def __array__(self) -> _typing.Any: ...

    @property
    def dtype(self) -> _typing.Any: ...


class _PILImage(_typing.Protocol):
    """What type checkers take for a PIL image."""

    @property
    def mode(self) -> str: ...

    def frombytes(self, data: bytes, decoder_name: str = ..., *args: _typing.Any) -> None: ...


_NumpyT = _typing.TypeVar("_NumpyT", bound=_NumpyArray)
_PILT = _typing.TypeVar("_PILT", bound=_PILImage)

# The classes of decode()'s images and their metadata: the extension's
# (declared for type checkers in _native.pyi).
try:
    from ._native import Image as Image, Metadata as Metadata  # the extension's, re-exported
except ImportError:
    Image = Metadata = None  # type: ignore  # without the extension

_Buffer = _typing.Union[bytes, bytearray, memoryview, Image]
_Adjustable = _typing.Union[_NumpyArray, _PILImage, bytearray, memoryview, Image]
_Encodable = _typing.Union[_NumpyArray, _PILImage, bytes, bytearray, memoryview, Image]
_MetadataLike = _typing.Union[Metadata, _typing.Mapping[str, _typing.Any]]

if _typing.TYPE_CHECKING:
    # What static type checkers see of the module's functions that
    # _add_adjustments made: the Library methods' parameters, then the
    # host's keyword-only strip, auto_orient, quality and compact. Never run; a test
    # compares them with the made ones.
    def brightness(in_path: _Path, out_path: _Path, value: int, *,
                   strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
                   compact: bool = False) -> None: ...
    def contrast(in_path: _Path, out_path: _Path, value: int, *,
                 strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
                 compact: bool = False) -> None: ...
    def invert(in_path: _Path, out_path: _Path, *,
               strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
               compact: bool = False) -> None: ...
    def gamma(in_path: _Path, out_path: _Path, gamma: float, *,
              strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
              compact: bool = False) -> None: ...
    def levels(in_path: _Path, out_path: _Path, black: int, white: int, gamma: float, *,
               strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
               compact: bool = False) -> None: ...
    def auto_levels(in_path: _Path, out_path: _Path, *,
                    strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
                    compact: bool = False) -> None: ...
    def curves(in_path: _Path, out_path: _Path, points: _typing.Optional[_Pairs] = None, *,
               red: _typing.Optional[_Pairs] = None, green: _typing.Optional[_Pairs] = None,
               blue: _typing.Optional[_Pairs] = None,
               strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
               compact: bool = False) -> None: ...
    def vignette(in_path: _Path, out_path: _Path, strength: int, radius: int, *,
                 strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
                 compact: bool = False) -> None: ...
    def grayscale(in_path: _Path, out_path: _Path, *,
                  strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
                  compact: bool = False) -> None: ...
    def sepia(in_path: _Path, out_path: _Path, *,
              strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
              compact: bool = False) -> None: ...
    def replace(in_path: _Path, out_path: _Path, from_color: _Ints, to_color: _Ints, tolerance: int, *,
                strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
                compact: bool = False) -> None: ...
    def white_balance(in_path: _Path, out_path: _Path, temperature: int, *,
                      strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
                      compact: bool = False) -> None: ...
    def colorize(in_path: _Path, out_path: _Path, color: _Ints, intensity: int, *,
                 strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
                 compact: bool = False) -> None: ...
    def saturation(in_path: _Path, out_path: _Path, value: int, *,
                   strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
                   compact: bool = False) -> None: ...
    def hue(in_path: _Path, out_path: _Path, degrees: int, *,
            strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
            compact: bool = False) -> None: ...
    def selective(in_path: _Path, out_path: _Path, hue_center: int, sat_min: int, hue_range: int,
                  red: _Ints = (0, 0), green: _Ints = (0, 0), blue: _Ints = (0, 0), *,
                  strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
                  compact: bool = False) -> None: ...
    def color_balance(in_path: _Path, out_path: _Path, shadows: _Ints = (0, 0, 0),
                      midtones: _Ints = (0, 0, 0), highlights: _Ints = (0, 0, 0), *,
                      strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
                      compact: bool = False) -> None: ...
    def chain(in_path: _Path, out_path: _Path, steps: _Steps, *,
              strip: bool = False, auto_orient: bool = False, quality: _Quality = 92,
              compact: bool = False) -> None: ...
