// SPDX-License-Identifier: MIT
// pixtune._native: the Python package's way into the library, through its
// public memory API (libpixtune-mem, pixtune_mem.h) alone. It offers what
// the package builds its functions from:
//
//   adjustments()   the library's table: (name, tool_name, family,
//                   ((param, word, kind), ...)) in the header's order
//   run_file(...)   one adjustment as its export runs it, or a chain, from
//                   file to file, with the host's choices (metadata,
//                   orientation, JPEG quality, compact)
//   check(steps)    the steps' parameters tried as a chain tries them
//   apply(...)      the steps on a buffer of H x W x 4 or H x W x 3 bytes,
//                   or a stack of them (N x H x W x C)
//   decode(data)    file bytes to an Image: RGBA pixels and the metadata
//   encode(...)     RGBA or RGB to file bytes, carrying a Metadata
//   written_format(out_path, image)  the format a file function would
//                   write the decoded image to out_path in
//   Image, Metadata the library's image and metadata record
//
// A step is (name, args): the library's name and the export's parameters
// after the paths, in the header's order, curve points as sequences of ints.
// The Python layer has already checked their types and that ints fit 32 bits.
//
// Every call has its own error record: calls run side by side on any number
// of threads, the GIL let go during all the work.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "pixtune_mem.h"

namespace py = pybind11;

namespace {

// ---- errors -----------------------------------------------------------------

// A failed call's record: its message as the library's bytes.
struct call_error {
    pixtune_mem_error record{};
    std::string message() const { return std::string(record.message); }
};

// Raises what a failure that no caller expects is, with the library's
// message: MemoryError, ValueError for an argument the library refuses (a
// side beyond its sizes), else RuntimeError.
[[noreturn]] void raise_failure(const call_error& e) {
    if (e.record.code == PIXTUNE_MEM_ERR_MEMORY) throw std::bad_alloc();
    if (e.record.code == PIXTUNE_MEM_ERR_ARGUMENT) throw py::value_error(e.message());
    throw std::runtime_error(e.message());
}

void collect_note(void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

py::list note_list(const std::vector<std::string>& notes) {
    py::list said;
    for (const std::string& n : notes) said.append(py::bytes(n));
    return said;
}

// ---- steps ------------------------------------------------------------------

// Steps as the library takes them; curves' points live in `points`, which a
// deque keeps in place as it grows.
struct bound_steps {
    std::vector<pixtune_mem_step> steps;
    std::deque<std::vector<int>> points;
};

[[noreturn]] void type_error(const std::string& what) { throw py::type_error(what); }

bound_steps bind_steps(const py::sequence& steps) {
    bound_steps b;
    for (const py::handle step : steps) {
        const py::tuple t = py::reinterpret_borrow<py::object>(step).cast<py::tuple>();
        if (t.size() != 2) type_error("_native: a step is (name, args)");
        const std::string name = t[0].cast<std::string>();
        const pixtune_mem_adjustment* info = pixtune_mem_find_adjustment(name.c_str());
        if (!info || name != info->name) throw py::value_error("_native: unknown adjustment '" + name + "'");
        const py::sequence args = t[1].cast<py::sequence>();
        if (args.size() != info->param_count)
            type_error("_native: " + name + " takes " + std::to_string(info->param_count) + " parameters");
        pixtune_mem_step s{};
        s.name = info->name;  // the library's own, static
        int slot = 0;
        for (size_t k = 0; k < info->param_count; ++k) {
            const py::handle a = args[k];
            switch (info->params[k].kind) {
                case PIXTUNE_MEM_PARAM_INTEGER: s.ints[slot++] = a.cast<int>(); break;
                case PIXTUNE_MEM_PARAM_NUMBER: s.number = a.cast<float>(); break;
                case PIXTUNE_MEM_PARAM_CURVE_COUNT: s.curve_count = a.cast<int>(); break;
                case PIXTUNE_MEM_PARAM_CURVE_MODE: s.curve_per_channel = a.cast<int>(); break;
                case PIXTUNE_MEM_PARAM_CURVE_XS:
                case PIXTUNE_MEM_PARAM_CURVE_YS: {
                    b.points.push_back(a.cast<std::vector<int>>());
                    const int* data = b.points.back().data();
                    if (info->params[k].kind == PIXTUNE_MEM_PARAM_CURVE_XS)
                        s.curve_xs = data;
                    else
                        s.curve_ys = data;
                    break;
                }
            }
        }
        b.steps.push_back(s);
    }
    return b;
}

// ---- buffers ----------------------------------------------------------------

// ---- buffers ----------------------------------------------------------------

// A buffer taken from an object, released when it goes.
class buffer_view {
public:
    buffer_view(const py::handle& object, bool writable, const char* what) {
        // Strides and format are asked for, so that whatever the object
        // holds is seen as it is and judged here.
        const int flags = PyBUF_RECORDS_RO | (writable ? PyBUF_WRITABLE : 0);
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) {
            const bool is_buffer = PyObject_CheckBuffer(object.ptr()) != 0;
            PyErr_Clear();
            if (!is_buffer)
                throw py::type_error(std::string(what) + ": an image must be a numpy array, a memoryview, "
                                     "another object with the buffer protocol, or a PIL image, not " +
                                     std::string(Py_TYPE(object.ptr())->tp_name));
            throw py::value_error(std::string(what) + ": the buffer is read-only: the in-place form needs a "
                                  "writable one");
        }
        taken_ = true;
    }
    ~buffer_view() {
        if (taken_) PyBuffer_Release(&view_);
    }
    buffer_view(const buffer_view&) = delete;
    buffer_view& operator=(const buffer_view&) = delete;
    Py_buffer& view() { return view_; }

private:
    Py_buffer view_{};
    bool taken_ = false;
};

struct image_shape {
    int32_t width = 0, height = 0;
    int channels = 0;
    size_t pixels = 0;  // width * height
    size_t images = 1;  // a stack's count: N x H x W x C
};

// Checks the buffer is C-contiguous unsigned bytes of H x W x 3 or 4,
// whose byte count fits; raises TypeError or ValueError otherwise.
// The shape is read here once, and the calls work by what this returns:
// pixels another thread writes during a call may come out torn, but no
// size, stride or length is read again. (An exporter keeps its buffer's
// size while a view of it is held.)
image_shape check_image(Py_buffer& v, const char* what, bool stack = false) {
    const std::string name(what);
    const char* format = v.format ? v.format : "B";
    const bool bytes = v.itemsize == 1 && (std::strcmp(format, "B") == 0 || std::strcmp(format, "=B") == 0 ||
                                           std::strcmp(format, "<B") == 0 || std::strcmp(format, ">B") == 0 ||
                                           std::strcmp(format, "@B") == 0 || std::strcmp(format, "c") == 0);
    if (!bytes)
        throw py::type_error(name + ": the image must hold unsigned bytes (uint8), not items of format '" + format +
                             "' and size " + std::to_string(v.itemsize));
    if (v.ndim != 3 && !(stack && v.ndim == 4))
        throw py::value_error(name + ": the image must have the shape height x width x channels" +
                              (stack ? std::string(" (or a stack of them, count x height x width x channels)") : "") +
                              ", not " + std::to_string(v.ndim) + " dimension(s)");
    const int first = v.ndim - 3;
    const Py_ssize_t n = first ? v.shape[0] : 1;
    const Py_ssize_t h = v.shape[first], w = v.shape[first + 1], c = v.shape[first + 2];
    if (n <= 0) throw py::value_error(name + ": the stack holds no image");
    if (c != 3 && c != 4)
        throw py::value_error(name + ": the image must have 3 (RGB) or 4 (RGBA) channels, not " + std::to_string(c));
    if (w <= 0 || h <= 0)
        throw py::value_error(name + ": the image is empty (" + std::to_string(h) + " x " + std::to_string(w) + ")");
    constexpr Py_ssize_t side_max = std::numeric_limits<int32_t>::max();
    // The work block is always RGBA: width * height * 4 must fit.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<Py_ssize_t>::max()) / 4;
    if (w > side_max || h > side_max || static_cast<uint64_t>(w) > limit / static_cast<uint64_t>(h) ||
        static_cast<uint64_t>(n) > limit / (static_cast<uint64_t>(w) * static_cast<uint64_t>(h)))
        throw py::value_error(name + ": the image is too large (" + std::to_string(h) + " x " + std::to_string(w) +
                              " pixels)");
    if (!PyBuffer_IsContiguous(&v, 'C'))
        throw py::value_error(name + ": the image must be C-contiguous (numpy.ascontiguousarray makes a copy that is)");
    image_shape s;
    s.width = static_cast<int32_t>(w);
    s.height = static_cast<int32_t>(h);
    s.channels = static_cast<int>(c);
    s.pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    s.images = static_cast<size_t>(n);
    return s;
}

// ---- images and metadata ------------------------------------------------------

struct image_deleter {
    void operator()(pixtune_mem_image* image) const { pixtune_mem_image_free(image); }
};
using image_ptr = std::unique_ptr<pixtune_mem_image, image_deleter>;

// A metadata record of the library's, as Python holds it: never changed
// once made, so that it may be shared.
class metadata_record {
public:
    explicit metadata_record(pixtune_mem_metadata* md) : md_(md) {
        if (!md_) throw std::bad_alloc();
    }
    ~metadata_record() { pixtune_mem_metadata_free(md_); }
    metadata_record(const metadata_record&) = delete;
    metadata_record& operator=(const metadata_record&) = delete;
    const pixtune_mem_metadata* get() const { return md_; }
    pixtune_mem_metadata* get() { return md_; }

    py::object part(int which, const char* prefix = "", size_t prefix_count = 0) const {
        const unsigned char* bytes = nullptr;
        size_t count = 0;
        if (!pixtune_mem_metadata_get(md_, which, &bytes, &count) || count == 0) return py::none();
        std::string out(prefix, prefix_count);
        out.append(reinterpret_cast<const char*>(bytes), count);
        return py::bytes(out);
    }

private:
    pixtune_mem_metadata* md_;
};
using metadata_ptr = std::shared_ptr<metadata_record>;

constexpr char exif_prefix[] = "Exif\0";  // with its pad: what PIL keeps in info['exif'], as JPEG's APP1 holds it

// A record of the parts given as bytes (None: none), each checked as a
// decode checks what a file carries; ValueError with the library's message
// for a part that does not pass.
metadata_ptr make_metadata(const py::object& exif, const py::object& icc, const py::object& xmp) {
    metadata_ptr made = std::make_shared<metadata_record>(pixtune_mem_metadata_new());
    const std::pair<int, const py::object*> parts[] = {{PIXTUNE_MEM_EXIF, &exif}, {PIXTUNE_MEM_ICC, &icc},
                                                       {PIXTUNE_MEM_XMP, &xmp}};
    for (const auto& part : parts) {
        if (part.second->is_none()) continue;
        const std::string bytes = part.second->cast<std::string>();
        call_error e;
        if (!pixtune_mem_metadata_set(made->get(), part.first, bytes.data(), bytes.size(), &e.record)) {
            if (e.record.code == PIXTUNE_MEM_ERR_MEMORY) throw std::bad_alloc();
            throw py::value_error(e.message());
        }
    }
    return made;
}

// An image decoded from a file's bytes: the library's image, its RGBA
// pixels height x width x 4 through the buffer protocol (writable, so that
// the in-place form works on it).
struct decoded_image {
    image_ptr image;
};

// A memoryview of an object's buffer, which keeps the object.
py::object view_of(const py::object& object) {
    PyObject* view = PyMemoryView_FromObject(object.ptr());
    if (!view) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(view);
}

py::buffer_info image_buffer(decoded_image& d) {
    pixtune_mem_image* image = d.image.get();
    const auto w = static_cast<py::ssize_t>(pixtune_mem_image_width(image));
    const auto h = static_cast<py::ssize_t>(pixtune_mem_image_height(image));
    return py::buffer_info(pixtune_mem_image_pixels(image), 1, "B", 3, {h, w, py::ssize_t{4}},
                           {w * 4, py::ssize_t{4}, py::ssize_t{1}}, false);
}

metadata_ptr image_metadata(const decoded_image& d) {
    return std::make_shared<metadata_record>(pixtune_mem_metadata_copy(pixtune_mem_image_metadata(d.image.get())));
}

// ---- the functions --------------------------------------------------------

py::tuple adjustments() {
    static const char* const kinds[] = {"integer", "number", "curve_count", "curve_xs", "curve_ys", "curve_mode"};
    py::list out;
    for (size_t k = 0; k < pixtune_mem_adjustment_count(); ++k) {
        const pixtune_mem_adjustment& a = *pixtune_mem_adjustment_at(k);
        py::list params;
        for (size_t p = 0; p < a.param_count; ++p)
            params.append(py::make_tuple(a.params[p].name, a.params[p].word, kinds[a.params[p].kind]));
        out.append(py::make_tuple(a.name, a.tool_name, a.family == PIXTUNE_MEM_TONE ? "tone" : "colour",
                                  py::tuple(params)));
    }
    return py::tuple(out);
}

// The library's quality for the package's: 1..100, or "keep" for the
// input's own (the tool's --quality keep).
int quality_of(const py::object& quality) {
    if (py::isinstance<py::str>(quality) && quality.cast<std::string>() == "keep") return PIXTUNE_MEM_QUALITY_KEEP;
    return quality.cast<int>();
}

const char* path_or_null(const py::object& path, std::string* keep) {
    if (path.is_none()) return nullptr;
    *keep = path.cast<std::string>();  // bytes
    return keep->c_str();
}

// (ok, message, notes, errno): the message as the library's bytes, the
// notes (what metadata could not be carried) one text each, errno as the
// call left it (for the tool's reason behind a "cannot read" or "cannot
// write", pixtune._planner's system_errno). chain: run the steps as one
// chain, its messages naming "chain"; else the one step as its export
// runs it, with the export's checks before reading.
py::tuple run_file(const py::object& in_path, const py::object& out_path, const py::sequence& steps, bool chain,
                   bool strip, bool auto_orient, const py::object& quality, bool compact) {
    bound_steps b = bind_steps(steps);
    if (!chain && b.steps.size() != 1) throw py::value_error("_native: one step, or a chain");
    std::string in_keep, out_keep;
    const char* in = path_or_null(in_path, &in_keep);
    const char* out = path_or_null(out_path, &out_keep);
    std::vector<std::string> notes;
    pixtune_mem_run_options options = PIXTUNE_MEM_RUN_OPTIONS_INIT;
    options.strip = strip;
    options.auto_orient = auto_orient;
    options.quality = quality_of(quality);
    options.compact = compact;
    options.note = collect_note;
    options.note_context = &notes;
    call_error e;
    int ok = 0, after = 0;
    {
        py::gil_scoped_release released;
        errno = 0;
        ok = pixtune_mem_run_file(chain ? "chain" : b.steps[0].name, in, out, b.steps.data(), b.steps.size(),
                                  &options, &e.record);
        after = errno;
    }
    return py::make_tuple(ok != 0, py::bytes(ok ? std::string() : e.message()), note_list(notes), after);
}

// "" when every step takes its parameters, else the refusal's message.
py::bytes check(const py::sequence& steps) {
    bound_steps b = bind_steps(steps);
    call_error e;
    int ok = 0;
    {
        py::gil_scoped_release released;
        ok = pixtune_mem_check_steps(b.steps.data(), b.steps.size(), &e.record);
    }
    return py::bytes(ok ? std::string() : e.message());
}

// A bytearray of the given size, for results handed to Python.
py::object new_bytearray(size_t size) {
    py::object out = py::reinterpret_steal<py::object>(PyByteArray_FromStringAndSize(nullptr, 0));
    if (!out || PyByteArray_Resize(out.ptr(), static_cast<Py_ssize_t>(size)) != 0) throw py::error_already_set();
    return out;
}

// The steps on the image's pixels: (message, result). In place, result is
// None and the image's own buffer (which must be writable) is changed; else
// the image is left alone and result is a bytearray of the same layout.
// message is "" on success, else the first refusal, and then nothing is
// written anywhere. The steps are checked once, before any image of a
// stack changes.
py::tuple apply(const py::object& source, const py::sequence& steps, bool in_place) {
    const char* const what = in_place ? "apply_inplace" : "apply";
    bound_steps b = bind_steps(steps);
    buffer_view from(source, in_place, what);
    const image_shape s = check_image(from.view(), what, true);
    const size_t one = s.pixels * static_cast<size_t>(s.channels);
    const size_t size = one * s.images;
    py::object result = py::none();
    unsigned char* out = static_cast<unsigned char*>(from.view().buf);
    if (!in_place) {
        result = new_bytearray(size);
        out = reinterpret_cast<unsigned char*>(PyByteArray_AS_STRING(result.ptr()));
    }
    const auto* in = static_cast<const unsigned char*>(from.view().buf);
    call_error e;
    bool ok = false;
    {
        py::gil_scoped_release released;
        ok = pixtune_mem_check_steps(b.steps.data(), b.steps.size(), &e.record) != 0;
        if (ok && !in_place) std::memcpy(out, in, size);
        // A stack's images one by one, each as if alone.
        for (size_t k = 0; ok && k < s.images; ++k)
            ok = pixtune_mem_apply_pixels(out + k * one, s.width, s.height, s.channels, b.steps.data(),
                                          b.steps.size(), &e.record) != 0;
    }
    if (ok) return py::make_tuple(py::bytes(), result);
    if (e.record.code != PIXTUNE_MEM_ERR_PARAMETER) raise_failure(e);  // checked: only memory can fail it now
    return py::make_tuple(py::bytes(e.message()), py::none());
}

// For the benchmarks (bench/python_memory.py): seconds per run of the
// steps over the RGBA buffer in place, `runs` times, with nothing of
// Python in the timed part: the library's call that apply is measured
// against. The steps must take their parameters.
double time_pass(const py::object& image, const py::sequence& steps, int runs) {
    bound_steps b = bind_steps(steps);
    buffer_view v(image, true, "time_pass");
    const image_shape s = check_image(v.view(), "time_pass");
    if (s.channels != 4 || runs < 1) throw py::value_error("time_pass: an RGBA image and at least one run");
    auto* pixels = static_cast<unsigned char*>(v.view().buf);
    call_error e;
    py::gil_scoped_release released;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < runs; ++k)
        if (!pixtune_mem_apply_pixels(pixels, s.width, s.height, 4, b.steps.data(), b.steps.size(), &e.record))
            raise_failure(e);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / runs;
}

// The library's "decode: cannot decode (REASON)" as the package has always
// said it.
std::string decode_message(const std::string& message) {
    static const std::string said = "decode: cannot decode (";
    if (message.compare(0, said.size(), said) != 0) return message;
    return "decode: cannot decode the image (" + message.substr(said.size());
}

// (Image, notes) for the bytes of a JPEG, PNG or BMP file, or (None,
// message) for bytes that are no image the library reads. auto_orient turns
// the pixels upright as the EXIF orientation says and marks what is carried
// upright, as a file function's auto_orient does. (What does not frame is
// said by the encode that writes the image.)
//
// The decoder reads the header again after its limits were checked on it,
// and the caller's buffer may change under a call that has let the GIL go
// (another thread, another process writing a mapped file): a header the
// limits refused could reach the decoder. So the compressed bytes are
// copied first, under the GIL, and the decoder reads the copy: small next
// to the pixels. Bytes beyond what the decoder takes are refused by their
// size, the GIL held, before anything is decoded.
py::tuple decode(const py::object& data, bool auto_orient) {
    const unsigned flags = auto_orient ? PIXTUNE_MEM_AUTO_ORIENT : 0u;
    pixtune_mem_image* made = nullptr;
    call_error e;
    int ok = 0;
    std::string bytes;
    bool refused_by_size = false;
    {
        buffer_view v(data, false, "decode");
        if (!PyBuffer_IsContiguous(&v.view(), 'C')) throw py::value_error("decode: the data must be contiguous bytes");
        const auto count = static_cast<size_t>(v.view().len);
        if (count == 0) return py::make_tuple(py::none(), "decode: unsupported image format");
        refused_by_size = count > static_cast<size_t>(std::numeric_limits<int32_t>::max());
        if (refused_by_size)
            ok = pixtune_mem_decode(v.view().buf, count, flags, &made, &e.record);
        else
            bytes.assign(static_cast<const char*>(v.view().buf), count);
    }
    if (!refused_by_size) {
        py::gil_scoped_release released;
        ok = pixtune_mem_decode(bytes.data(), bytes.size(), flags, &made, &e.record);
    }
    image_ptr owned(made);
    if (!ok) {
        if (e.record.code != PIXTUNE_MEM_ERR_DECODE) raise_failure(e);
        return py::make_tuple(py::none(), decode_message(e.message()));
    }
    auto image = std::make_unique<decoded_image>();
    image->image = std::move(owned);
    return py::make_tuple(py::cast(std::move(image)), py::list());
}

// (file bytes, notes): the image in format ("jpeg", "png", "bmp") as the
// library writes it, or in the compact form, carrying metadata (None:
// nothing, the library's bytes alone) as a file function carries its
// input's.
py::tuple encode(const py::object& source, const std::string& format, const py::object& quality_asked, bool compact,
                 const py::object& metadata) {
    const int quality = quality_of(quality_asked);
    // An Image from decode keeps the quality its JPEG was written at.
    int own_exact = 0;
    const int own = py::isinstance<decoded_image>(source)
                        ? pixtune_mem_image_quality(source.cast<const decoded_image&>().image.get(), &own_exact)
                        : 0;
    buffer_view v(source, false, "encode");
    const image_shape s = check_image(v.view(), "encode");
    const int f = format == "jpeg" ? PIXTUNE_MEM_JPEG : format == "png" ? PIXTUNE_MEM_PNG : PIXTUNE_MEM_BMP;
    if (f == PIXTUNE_MEM_JPEG && (s.width > 65535 || s.height > 65535))
        throw py::value_error("encode: a JPEG is at most 65535 pixels on a side");
    const metadata_ptr md = metadata.is_none() ? nullptr : metadata.cast<metadata_ptr>();
    auto* in = static_cast<unsigned char*>(v.view().buf);  // read only: the encode never writes its image
    std::vector<std::string> notes;
    unsigned char* bytes = nullptr;
    size_t count = 0;
    call_error e;
    bool ok = false;
    {
        py::gil_scoped_release released;
        pixtune_mem_image* made = nullptr;
        ok = s.channels == 4 ? pixtune_mem_image_wrap(s.width, s.height, in, &made, &e.record)
                             : pixtune_mem_image_new(s.width, s.height, &made, &e.record);
        image_ptr image(made);
        if (ok && s.channels == 3) {
            // An RGB image is written as the library writes one: opaque RGBA.
            unsigned char* to = pixtune_mem_image_pixels(image.get());
            for (size_t k = 0; k < s.pixels; ++k) {
                std::memcpy(to + 4 * k, in + 3 * k, 3);
                to[4 * k + 3] = 255;
            }
        }
        if (ok && md) ok = pixtune_mem_image_set_metadata(image.get(), md->get(), &e.record);
        if (ok && own) ok = pixtune_mem_image_set_quality(image.get(), own, own_exact, &e.record);
        pixtune_mem_encode_options options = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
        options.format = f;
        options.quality = quality;
        options.compact = compact;
        options.strip = !md;
        options.note = collect_note;
        options.note_context = &notes;
        if (ok) ok = pixtune_mem_encode_to_buffer(image.get(), &options, &bytes, &count, &e.record);
    }
    if (!ok) raise_failure(e);
    py::bytes out(reinterpret_cast<const char*>(bytes), count);
    pixtune_mem_free(bytes);
    return py::make_tuple(out, note_list(notes));
}

// The format a file function writes out_path in: the one its extension
// names, else the one the image was decoded from ("jpeg", "png" or "bmp";
// "" for an image of no file).
std::string written_format(const py::bytes& out_path, const decoded_image& image) {
    const std::string path = out_path;
    int f = pixtune_mem_format_from_path(path.c_str());
    if (f == 0) f = pixtune_mem_image_format(image.image.get());
    return f == PIXTUNE_MEM_JPEG ? "jpeg" : f == PIXTUNE_MEM_PNG ? "png" : f == PIXTUNE_MEM_BMP ? "bmp" : "";
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The pixtune library's memory API, for the pixtune package (not a public interface).";
    // The library's version: a distributed batch checks that every worker
    // runs the same code.
    m.attr("version") = pixtune_mem_version();
    m.def("adjustments", &adjustments);
    m.def("run_file", &run_file, py::arg("in_path"), py::arg("out_path"), py::arg("steps"), py::arg("chain"),
          py::arg("strip"), py::arg("auto_orient"), py::arg("quality"), py::arg("compact") = false);
    m.def("check", &check);
    m.def("written_format", &written_format, py::arg("out_path"), py::arg("image"));
    m.def("apply", &apply, py::arg("image"), py::arg("steps"), py::arg("in_place"));
    m.def("decode", &decode, py::arg("data"), py::arg("auto_orient") = false);
    m.def("time_pass", &time_pass);
    m.def("encode", &encode, py::arg("image"), py::arg("format"), py::arg("quality"), py::arg("compact") = false,
          py::arg("metadata") = py::none());
    py::class_<metadata_record, metadata_ptr>(m, "Metadata", "What an image's file carried: EXIF, colour profile, XMP and "
                                                             "the rest a file function carries to its output.")
        .def(py::init(&make_metadata), py::kw_only(), py::arg("exif") = py::none(), py::arg("icc_profile") = py::none(),
             py::arg("xmp") = py::none())
        .def_property_readonly("exif", [](const metadata_record& r) { return r.part(PIXTUNE_MEM_EXIF, exif_prefix, 6); },
                               "The EXIF as PIL's info['exif'] holds it (with \"Exif\\0\\0\" in front), or None.")
        .def_property_readonly("icc_profile", [](const metadata_record& r) { return r.part(PIXTUNE_MEM_ICC); },
                               "The colour profile, or None.")
        .def_property_readonly("xmp", [](const metadata_record& r) { return r.part(PIXTUNE_MEM_XMP); },
                               "The XMP packet, or None.");
    py::class_<decoded_image>(m, "Image", py::buffer_protocol(),
                              "A decoded image: its RGBA pixels through the buffer protocol, and its metadata.")
        .def_buffer(&image_buffer)
        // What a memoryview of its pixels has (shape, tobytes, tolist, cast,
        // indexing): what decode gave before it gave an Image.
        .def("__getattr__", [](py::object self, const std::string& name) {
            py::object view = view_of(self);
            return py::object(view.attr(name.c_str()));
        })
        .def("__len__", [](const decoded_image& d) { return pixtune_mem_image_height(d.image.get()); })
        .def("__getitem__", [](py::object self, py::object key) {
            py::object view = view_of(self);
            return py::object(view[key]);
        })
        .def("__setitem__", [](py::object self, py::object key, py::object value) {
            py::object view = view_of(self);
            view[key] = value;
        })
        .def_property_readonly("pixels", [](py::object self) { return view_of(self); },
                               "The pixels: a memoryview shaped height x width x 4 (RGBA).")
        .def_property_readonly("metadata", &image_metadata, "What the file carried (a copy): a Metadata.")
        .def_property_readonly("width", [](const decoded_image& d) { return pixtune_mem_image_width(d.image.get()); })
        .def_property_readonly("height", [](const decoded_image& d) { return pixtune_mem_image_height(d.image.get()); })
        .def_property_readonly("orientation",
                               [](const decoded_image& d) { return pixtune_mem_image_orientation(d.image.get()); },
                               "The EXIF orientation it was decoded with, 1..8; 1 once turned upright.")
        .def_property_readonly(
            "quality",
            [](const decoded_image& d) -> py::object {
                const int q = pixtune_mem_image_quality(d.image.get(), nullptr);
                return q ? py::object(py::int_(q)) : py::object(py::none());
            },
            "A JPEG's quality as its quantisation tables give it, 1..100 (the nearest when they match none "
            "exactly), or None.");
}
