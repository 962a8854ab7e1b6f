"""Colour and tone adjustments for JPEG, PNG and BMP files.

A binding of the pixtune shared library over ctypes (standard library only).
Every adjustment reads an input file, adjusts red, green and blue (alpha is
never touched) and writes the output file, whose extension chooses its format
(.jpg/.jpeg, .png, .bmp; any other extension keeps the input's format)::

    import pixtune
    pixtune.brightness("photo.jpg", "brighter.png", 20)
    pixtune.curves("photo.jpg", "curved.jpg", [(0, 0), (128, 160), (255, 255)])

Each function's docstring says what it does and gives its ranges; the C
header pixtune.h is the reference for the exact arithmetic, precision and
messages of each (pixtune_brightness for brightness, and so on).

A call the library refuses or fails raises PixtuneError, whose text is the
library's own message ("brightness: value 101 out of range -100..+100").
Parameters of the wrong type raise TypeError, integers that do not fit a
32-bit int and paths with an embedded null byte raise ValueError; value
ranges are checked by the library.

The library is found, in this order: the path given to load() or Library(),
the environment variable PIXTUNE_LIBRARY, then the system's search path for
libpixtune.so.0 (LD_LIBRARY_PATH, the linker cache).

Threads: the library keeps one error text for the whole process, so this
module holds one lock around each call and the reading of its message. Calls
from several Python threads are safe; they run one at a time.
"""

__version__ = "0.1.0"

import collections.abc
import ctypes
import ctypes.util
import functools
import inspect
import operator
import os
import threading

ENVIRONMENT_VARIABLE = "PIXTUNE_LIBRARY"
_SONAME = "libpixtune.so.0"

# One error text per process, whichever Library object made the call.
_call_lock = threading.Lock()
_default_lock = threading.Lock()
_default = None

_INT_MIN, _INT_MAX = -(2 ** 31), 2 ** 31 - 1

_c_int, _c_float, _c_char_p = ctypes.c_int, ctypes.c_float, ctypes.c_char_p
_c_int_p = ctypes.POINTER(ctypes.c_int)

# The adjustments, in the header's order: each C function's name without the
# prefix, its parameters after in_path and out_path as pixtune.h declares
# them (a test compares the two), and a short help text: what it does and its
# ranges, the arithmetic being the header's. Everything else follows from
# this table: the prototypes Library loads, its methods, the module's
# functions and __all__.
#
# The method is made from the entry when the Python call takes the C
# parameters as they are (ints and floats, by the header's names). An
# adjustment that takes colours, pairs or curve points as sequences has None
# in place of the help text and its method written out in Library.
_PROTOTYPES = (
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

__all__ = ["PixtuneError", "Library", "load"] + [name for name, _, _ in _PROTOTYPES]


class PixtuneError(Exception):
    """A call that the library refused or failed.

    str(error) and error.message are the library's message; error.function is
    the adjustment's name ("brightness", "white_balance"); error.raw_message
    is the message as the library's bytes, with a path that is not UTF-8 as
    it was given.
    """

    def __init__(self, message, function, raw_message=None):
        super().__init__(message)
        self.message = message
        self.function = function
        self.raw_message = message.encode("utf-8", "replace") if raw_message is None else raw_message


def _path(value, name, function):
    if value is None:
        return None  # the library reports "NAME: NULL input/output"
    try:
        encoded = os.fsencode(value)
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
    return isinstance(value, collections.abc.Sequence) and not isinstance(value, _NOT_SEQUENCES)


def _int(value, name, function):
    if isinstance(value, bool):
        raise TypeError("%s: %s must be an int, not bool" % (function, name))
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s: %s must be an int, not %s"
                        % (function, name, type(value).__name__)) from None
    if not _INT_MIN <= number <= _INT_MAX:
        raise ValueError("%s: %s %d does not fit a 32-bit int" % (function, name, number))
    return number


def _float(value, name, function):
    if not isinstance(value, (bool, str, bytes)):
        try:
            return float(operator.index(value)) if not isinstance(value, float) else value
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
    if path is None:
        path = os.environ.get(ENVIRONMENT_VARIABLE) or None
        if path is None:
            errors = []
            for candidate in (_SONAME, ctypes.util.find_library("pixtune")):
                if candidate:
                    try:
                        return ctypes.CDLL(candidate)
                    except OSError as error:
                        errors.append(str(error))
            raise OSError("cannot load the pixtune library: pass its path to pixtune.load(), "
                          "set %s, or install it where the system finds %s (%s)"
                          % (ENVIRONMENT_VARIABLE, _SONAME, "; ".join(errors)))
    return ctypes.CDLL(os.fspath(path))


def _reference(name):
    return "pixtune_%s in the C header pixtune.h gives the exact arithmetic and messages." % name


class Library:
    """One loaded pixtune library; its methods are the adjustments.

    Library(path) loads the library at path; Library() looks for it as the
    module does (PIXTUNE_LIBRARY, then the system's search path).
    """

    def __init__(self, path=None):
        self._dll = _find_library(path)
        self.path = getattr(self._dll, "_name", path)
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
            if function(in_bytes, out_bytes, *args) == 1:
                return
            raw = self._last_error() or b""
        message = _message(raw)
        raise PixtuneError(message or "%s: failed" % name, name, raw)

    # The adjustments whose Python parameters differ from the C ones; the
    # others are made from _PROTOTYPES below the class.

    def curves(self, in_path, out_path, points=None, *, red=None, green=None, blue=None):
        """Maps the levels through a smooth curve through control points.

        points: (x, y) pairs, one curve for R, G and B alike; or red=, green=
        and blue=, one curve each, all with the same number of points. 2..64
        points; x and y in 0..255, x strictly increasing.

        pixtune_curves in the C header pixtune.h gives the exact arithmetic and messages.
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
        x_array = (ctypes.c_int * max(len(xs), 1))(*xs)
        y_array = (ctypes.c_int * max(len(ys), 1))(*ys)
        self._call("curves", in_path, out_path, count, x_array, y_array, 3 if per_channel else 0)

    def replace(self, in_path, out_path, from_color, to_color, tolerance):
        """Paints every pixel within tolerance of from_color with to_color.

        from_color, to_color: (red, green, blue), each 0..255; tolerance:
        0..255, the largest sum of the three channel differences replaced.

        pixtune_replace in the C header pixtune.h gives the exact arithmetic and messages.
        """
        a = _triple(from_color, "from_color", "replace")
        b = _triple(to_color, "to_color", "replace")
        self._call("replace", in_path, out_path, *a, *b, _int(tolerance, "tolerance", "replace"))

    def colorize(self, in_path, out_path, color, intensity):
        """Blends every pixel toward color.

        color: (red, green, blue), each 0..255; intensity: 0..100 percent.

        pixtune_colorize in the C header pixtune.h gives the exact arithmetic and messages.
        """
        self._call("colorize", in_path, out_path, *_triple(color, "color", "colorize"),
                   _int(intensity, "intensity", "colorize"))

    def selective(self, in_path, out_path, hue_center, sat_min, hue_range,
                  red=(0, 0), green=(0, 0), blue=(0, 0)):
        """Shifts R, G and B of the pixels near one hue.

        hue_center: degrees (any int); sat_min: 0..100; hue_range: 1..180;
        red, green, blue: two adjustments each, -100..100, percent of 255,
        whose sum shifts that channel.

        pixtune_selective in the C header pixtune.h gives the exact arithmetic and messages.
        """
        values = [_int(hue_center, "hue_center", "selective"), _int(sat_min, "sat_min", "selective"),
                  _int(hue_range, "hue_range", "selective")]
        for pair, name in ((red, "red"), (green, "green"), (blue, "blue")):
            values += _tuple(pair, 2, name, "selective")
        self._call("selective", in_path, out_path, *values)

    def color_balance(self, in_path, out_path, shadows=(0, 0, 0), midtones=(0, 0, 0), highlights=(0, 0, 0)):
        """Shifts R, G and B apart in the shadows, midtones and highlights.

        shadows, midtones, highlights: (red, green, blue), each -100..100.

        pixtune_color_balance in the C header pixtune.h gives the exact arithmetic and messages.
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


def _made_method(name, parameters, summary):
    """A Library method taking the C parameters by their header names,
    checked as ints or floats, with a real signature for help()."""
    names = [parameter for parameter, _ in parameters]
    converters = [_CONVERTERS[c_type] for _, c_type in parameters]
    signature = inspect.Signature([inspect.Parameter(parameter, inspect.Parameter.POSITIONAL_OR_KEYWORD)
                                   for parameter in ["self", "in_path", "out_path"] + names])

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
    method.__doc__ = summary + "\n\n" + _reference(name)
    method.__signature__ = signature
    return method


def _module_function(name):
    """The module-level adjustment: the Library method of the default
    library, with the method's signature (less self) and docstring."""
    method = getattr(Library, name)

    @functools.wraps(method)
    def adjustment(*args, **kwargs):
        return getattr(_library(), name)(*args, **kwargs)

    adjustment.__qualname__ = name
    signature = inspect.signature(method)
    adjustment.__signature__ = signature.replace(parameters=list(signature.parameters.values())[1:])
    return adjustment


def _add_adjustments(namespace):
    for name, parameters, summary in _PROTOTYPES:
        written_out = name in vars(Library)
        if written_out != (summary is None):
            raise RuntimeError("pixtune: %s needs either a line in _PROTOTYPES or a method in Library, "
                               "not both or neither" % name)
        if summary is not None:
            if any(c_type not in _CONVERTERS for _, c_type in parameters):
                raise RuntimeError("pixtune: %s takes more than ints and floats: write its method in Library"
                                   % name)
            setattr(Library, name, _made_method(name, parameters, summary))
        namespace[name] = _module_function(name)


def load(path=None):
    """Loads the library (see the module's text for where it is looked for)
    and makes it the one the module's functions use. Returns the Library."""
    global _default
    library = Library(path)
    with _default_lock:
        _default = library
    return library


def _library():
    global _default
    with _default_lock:
        if _default is None:
            _default = Library()
        return _default


_add_adjustments(globals())
