"""Colour and tone adjustments for JPEG, PNG and BMP files.

A binding of the pixtune shared library over ctypes (standard library only).
Every adjustment reads an input file, adjusts red, green and blue (alpha is
never touched) and writes the output file, whose extension chooses its format
(.jpg/.jpeg, .png, .bmp; any other extension keeps the input's format)::

    import pixtune
    pixtune.brightness("photo.jpg", "brighter.png", 20)
    pixtune.curves("photo.jpg", "curved.jpg", [(0, 0), (128, 160), (255, 255)])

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

import collections.abc
import ctypes
import ctypes.util
import operator
import os
import threading

__all__ = [
    "PixtuneError", "Library", "load",
    "brightness", "contrast", "invert", "gamma", "levels", "auto_levels", "curves", "vignette",
    "grayscale", "sepia", "replace", "white_balance", "colorize", "color_balance",
    "saturation", "hue", "selective",
]

ENVIRONMENT_VARIABLE = "PIXTUNE_LIBRARY"
_SONAME = "libpixtune.so.0"

# One error text per process, whichever Library object made the call.
_call_lock = threading.Lock()
_default_lock = threading.Lock()
_default = None

_INT_MIN, _INT_MAX = -(2 ** 31), 2 ** 31 - 1

_c_int, _c_float, _c_char_p = ctypes.c_int, ctypes.c_float, ctypes.c_char_p
_c_int_p = ctypes.POINTER(ctypes.c_int)

# The exported functions and their parameters after in_path and out_path.
_PROTOTYPES = {
    "brightness": [_c_int],
    "contrast": [_c_int],
    "invert": [],
    "gamma": [_c_float],
    "levels": [_c_int, _c_int, _c_float],
    "auto_levels": [],
    "curves": [_c_int, _c_int_p, _c_int_p, _c_int],
    "vignette": [_c_int, _c_int],
    "grayscale": [],
    "sepia": [],
    "replace": [_c_int] * 7,
    "white_balance": [_c_int],
    "colorize": [_c_int] * 4,
    "color_balance": [_c_int] * 9,
    "saturation": [_c_int],
    "hue": [_c_int],
    "selective": [_c_int] * 9,
}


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


class Library:
    """One loaded pixtune library; its methods are the adjustments.

    Library(path) loads the library at path; Library() looks for it as the
    module does (PIXTUNE_LIBRARY, then the system's search path).
    """

    def __init__(self, path=None):
        self._dll = _find_library(path)
        self.path = getattr(self._dll, "_name", path)
        self._functions = {}
        for name, parameters in _PROTOTYPES.items():
            try:
                function = getattr(self._dll, "pixtune_" + name)
            except AttributeError:
                raise OSError("%s has no function pixtune_%s" % (self.path, name)) from None
            function.argtypes = [_c_char_p, _c_char_p] + parameters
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

    # ---- Tone ----------------------------------------------------------

    def brightness(self, in_path, out_path, value):
        """Adds value * 255 // 100 to R, G and B. value: -100..100."""
        self._call("brightness", in_path, out_path, _int(value, "value", "brightness"))

    def contrast(self, in_path, out_path, value):
        """Scales each channel's distance from 128 by (value + 100) / 100. value: -100..100."""
        self._call("contrast", in_path, out_path, _int(value, "value", "contrast"))

    def invert(self, in_path, out_path):
        """Replaces each channel by 255 minus itself."""
        self._call("invert", in_path, out_path)

    def gamma(self, in_path, out_path, gamma):
        """Raises the levels to the power 1 / gamma. gamma: 0.1..5.0 (single precision)."""
        self._call("gamma", in_path, out_path, _float(gamma, "gamma", "gamma"))

    def levels(self, in_path, out_path, black, white, gamma):
        """Stretches black..white to 0..255, then applies gamma.

        black, white: 0..255 with black < white; gamma: 0.1..5.0.
        """
        self._call("levels", in_path, out_path, _int(black, "black", "levels"),
                   _int(white, "white", "levels"), _float(gamma, "gamma", "levels"))

    def auto_levels(self, in_path, out_path):
        """Stretches each channel from its lowest to its highest level."""
        self._call("auto_levels", in_path, out_path)

    def curves(self, in_path, out_path, points=None, *, red=None, green=None, blue=None):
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
        x_array = (ctypes.c_int * max(len(xs), 1))(*xs)
        y_array = (ctypes.c_int * max(len(ys), 1))(*ys)
        self._call("curves", in_path, out_path, count, x_array, y_array, 3 if per_channel else 0)

    def vignette(self, in_path, out_path, strength, radius):
        """Darkens toward the corners.

        strength: 0..100, percent of darkening at and beyond the radius;
        radius: 1..100, percent of the smaller side.
        """
        self._call("vignette", in_path, out_path, _int(strength, "strength", "vignette"),
                   _int(radius, "radius", "vignette"))

    # ---- Colour --------------------------------------------------------

    def grayscale(self, in_path, out_path):
        """Turns each pixel into its luma grey (0.299 R + 0.587 G + 0.114 B)."""
        self._call("grayscale", in_path, out_path)

    def sepia(self, in_path, out_path):
        """Gives the image a warm brown tone."""
        self._call("sepia", in_path, out_path)

    def replace(self, in_path, out_path, from_color, to_color, tolerance):
        """Paints every pixel within tolerance of from_color with to_color.

        from_color, to_color: (red, green, blue), each 0..255; tolerance:
        0..255, the largest sum of the three channel differences replaced.
        """
        a = _triple(from_color, "from_color", "replace")
        b = _triple(to_color, "to_color", "replace")
        self._call("replace", in_path, out_path, *a, *b, _int(tolerance, "tolerance", "replace"))

    def white_balance(self, in_path, out_path, temperature):
        """Warmer (more red, less blue) or cooler. temperature: -50..50."""
        self._call("white_balance", in_path, out_path, _int(temperature, "temperature", "white_balance"))

    def colorize(self, in_path, out_path, color, intensity):
        """Blends every pixel toward color.

        color: (red, green, blue), each 0..255; intensity: 0..100 percent.
        """
        self._call("colorize", in_path, out_path, *_triple(color, "color", "colorize"),
                   _int(intensity, "intensity", "colorize"))

    def color_balance(self, in_path, out_path, shadows=(0, 0, 0), midtones=(0, 0, 0), highlights=(0, 0, 0)):
        """Shifts R, G and B apart in the shadows, midtones and highlights.

        shadows, midtones, highlights: (red, green, blue), each -100..100.
        """
        values = []
        for triple, name in ((shadows, "shadows"), (midtones, "midtones"), (highlights, "highlights")):
            values += _triple(triple, name, "color_balance")
        self._call("color_balance", in_path, out_path, *values)

    def saturation(self, in_path, out_path, value):
        """More or less colourful. value: -100..100 (-100 grey, 0 unchanged)."""
        self._call("saturation", in_path, out_path, _int(value, "value", "saturation"))

    def hue(self, in_path, out_path, degrees):
        """Rotates every hue by degrees (any int, taken modulo 360)."""
        self._call("hue", in_path, out_path, _int(degrees, "degrees", "hue"))

    def selective(self, in_path, out_path, hue_center, sat_min, hue_range,
                  red=(0, 0), green=(0, 0), blue=(0, 0)):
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


def _forward(name):
    def adjustment(*args, **kwargs):
        return getattr(_library(), name)(*args, **kwargs)
    method = getattr(Library, name)
    adjustment.__name__ = name
    adjustment.__qualname__ = name
    adjustment.__doc__ = method.__doc__
    return adjustment


brightness = _forward("brightness")
contrast = _forward("contrast")
invert = _forward("invert")
gamma = _forward("gamma")
levels = _forward("levels")
auto_levels = _forward("auto_levels")
curves = _forward("curves")
vignette = _forward("vignette")
grayscale = _forward("grayscale")
sepia = _forward("sepia")
replace = _forward("replace")
white_balance = _forward("white_balance")
colorize = _forward("colorize")
color_balance = _forward("color_balance")
saturation = _forward("saturation")
hue = _forward("hue")
selective = _forward("selective")
