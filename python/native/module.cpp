// SPDX-License-Identifier: MIT
// pixtune._native: the Python package's way into the library's own code,
// linked from the library's internal objects (not from libpixtune.so, whose
// twenty exports stay the only ones). It offers what the package builds its
// functions from:
//
//   adjustments()   the library's table: (name, tool_name, family,
//                   ((param, word, kind), ...)) in the header's order
//   run_file(...)   one adjustment as its export runs it, or a chain, from
//                   file to file, with the host's choices (metadata,
//                   orientation, JPEG quality)
//   check(steps)    the steps' parameters tried as a chain tries them
//   apply(...)      the steps on a buffer of H x W x 4 or H x W x 3 bytes
//   decode(data)    file bytes to RGBA
//   encode(...)     RGBA or RGB to file bytes
//   plan_command(words)  a distributed batch's command line, parsed and
//                   planned by the tool's own code (cli/batch_command.h)
//   plan(...)       the tool's plan of inputs into a directory
//   parse_option_words(name, words)  batch option words, parsed by the tool
//   planned_run_words(steps, chain, options)  the tool's words for a chunk
//                   of a plan run by the tool (its --planned form)
//   make_out_dir(d) the tool's mkdir -p of the output directory
//
// A step is (name, args): the library's name and the export's parameters
// after the paths, in the header's order, curve points as sequences of ints.
// The Python layer has already checked their types and that ints fit 32 bits.
//
// The library keeps one error text for the process. Calls that read a
// message from it (every file call, a refused step's check) run one at a
// time under an exclusive lock and read their message before letting go;
// the checks and passes of apply, which need no message when they pass,
// run side by side under a shared one. The GIL is released during all the
// work.
#include <pthread.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "adjustments.h"
#include "codec/compact_writer.h"
#include "batch.h"
#include "batch_command.h"
#include "batch_words.h"
#include "chain_command.h"
#include "batch_plan.h"
#include "chain.h"
#include "error.h"
#include "image_file.h"
#include "metadata.h"
#include "pixtune.h"
#include "rgb_steps.h"
#include "size_limits.h"
#include "stb_codec.h"
#include "stop_signals.h"
#include "system_reason.h"

namespace py = pybind11;
using namespace pixtune::detail;

namespace {

// ---- the lock around the error text ----------------------------------------

pthread_rwlock_t library_lock = PTHREAD_RWLOCK_INITIALIZER;

// A process forked while another thread is inside a call (a
// multiprocessing pool's worker) inherits the lock held, with no thread
// left to release it: the child starts with a free one. Waiting for the
// call before forking would not do: a call writing into a FIFO nobody reads
// never ends.
void after_fork_in_child() {
    const pthread_rwlock_t fresh = PTHREAD_RWLOCK_INITIALIZER;
    std::memcpy(static_cast<void*>(&library_lock), &fresh, sizeof fresh);
}

class held {
public:
    explicit held(bool exclusive) {
        if (exclusive)
            pthread_rwlock_wrlock(&library_lock);
        else
            pthread_rwlock_rdlock(&library_lock);
    }
    ~held() { pthread_rwlock_unlock(&library_lock); }
    held(const held&) = delete;
    held& operator=(const held&) = delete;
};

// ---- steps ------------------------------------------------------------------

// Steps with their parameter sets; curves' points live in `points`, which
// a deque keeps in place as it grows.
struct bound_steps {
    std::vector<chain_step> steps;
    std::vector<const adjustment_info*> infos;
    std::deque<std::vector<int>> points;
};

[[noreturn]] void type_error(const std::string& what) { throw py::type_error(what); }

bound_steps bind_steps(const py::sequence& steps) {
    bound_steps b;
    for (const py::handle step : steps) {
        const py::tuple t = py::reinterpret_borrow<py::object>(step).cast<py::tuple>();
        if (t.size() != 2) type_error("_native: a step is (name, args)");
        const std::string name = t[0].cast<std::string>();
        const adjustment_info* info = find_adjustment(name.c_str());
        if (!info) throw py::value_error("_native: unknown adjustment '" + name + "'");
        const py::sequence args = t[1].cast<py::sequence>();
        const size_t count = info->param_count();
        if (args.size() != count) type_error("_native: " + name + " takes " + std::to_string(count) + " parameters");
        op_params params;
        for (size_t k = 0; k < count; ++k) {
            const py::handle a = args[k];
            switch (info->params[k].kind) {
                case param_kind::integer: params.ints[info->int_slot(k)] = a.cast<int>(); break;
                case param_kind::number: params.number = a.cast<float>(); break;
                case param_kind::curve_count: params.curve.count = a.cast<int>(); break;
                case param_kind::curve_mode: params.curve.per_channel = a.cast<int>(); break;
                case param_kind::curve_xs:
                case param_kind::curve_ys: {
                    b.points.push_back(a.cast<std::vector<int>>());
                    const int* data = b.points.back().data();
                    if (info->params[k].kind == param_kind::curve_xs)
                        params.curve.xs = data;
                    else
                        params.curve.ys = data;
                    break;
                }
            }
        }
        b.steps.push_back(chain_step{info->op, params});
        b.infos.push_back(info);
    }
    return b;
}

// The shape checks an export makes before reading (curves'), then every
// step tried on a pixel of its own, as a chain checks them: "" when all
// pass, else the first refusal's message. Called with the exclusive lock.
std::string check_locked(const bound_steps& b) {
    for (size_t k = 0; k < b.steps.size(); ++k) {
        if (b.infos[k]->before_reading && !b.infos[k]->before_reading(b.steps[k].params))
            return pixtune_last_error();
    }
    if (!check_steps(b.steps.data(), b.steps.size())) return pixtune_last_error();
    return std::string();
}

// The same checks, by their answer alone.
bool passes_checks(const bound_steps& b) {
    for (size_t k = 0; k < b.steps.size(); ++k) {
        if (b.infos[k]->before_reading && !b.infos[k]->before_reading(b.steps[k].params)) return false;
    }
    return check_steps(b.steps.data(), b.steps.size()) != 0;
}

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

heap_block allocate(size_t bytes) {
    heap_block block(static_cast<unsigned char*>(std::malloc(bytes)));
    if (!block) throw std::bad_alloc();
    return block;
}

// ---- the functions --------------------------------------------------------

py::tuple adjustments() {
    static const char* const kinds[] = {"integer", "number", "curve_count", "curve_xs", "curve_ys", "curve_mode"};
    py::list out;
    for (const adjustment_info& a : registry) {
        py::list params;
        for (size_t k = 0; k < a.param_count(); ++k)
            params.append(py::make_tuple(a.params[k].name, a.params[k].word,
                                         kinds[static_cast<int>(a.params[k].kind)]));
        out.append(py::make_tuple(a.name, a.tool_name, a.kind == family::tone ? "tone" : "colour",
                                  py::tuple(params)));
    }
    return py::tuple(out);
}

void collect_note(void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

const char* path_or_null(const py::object& path, std::string* keep) {
    if (path.is_none()) return nullptr;
    *keep = path.cast<std::string>();  // bytes
    return keep->c_str();
}

// (ok, message, notes): the message as the library's bytes, the notes (what
// metadata could not be carried) one text each. chain: run the steps as one
// chain, its messages naming "chain"; else the one step as its export runs
// it, with the export's checks before reading.
// system_reason: a failure's message gets the system's reason as the tool
// adds it ("invert: cannot read a.png: No such file or directory").
// with_errno: a fourth item, that reason's errno (None for none), so that an
// exception's errno is what the tool would say for the same call.
py::tuple run_file(const py::object& in_path, const py::object& out_path, const py::sequence& steps, bool chain,
                   bool strip, bool auto_orient, int quality, bool system_reason, bool with_errno, bool compact) {
    bound_steps b = bind_steps(steps);
    if (!chain && b.steps.size() != 1) throw py::value_error("_native: one step, or a chain");
    std::string in_keep, out_keep;
    const char* in = path_or_null(in_path, &in_keep);
    const char* out = path_or_null(out_path, &out_keep);
    std::vector<std::string> notes;
    host_options host;
    host.keep_metadata = !strip;
    host.auto_orient = auto_orient;
    host.jpeg_quality = quality;
    host.compact = compact;
    host.notes = note_sink{collect_note, &notes};
    int ok = 0;
    int error = 0;
    std::string message;
    {
        py::gil_scoped_release released;
        held lock(true);
        cli::call_errno after_call;
        if (chain) {
            // As the tool runs a chain: the paths, then every step checked
            // before the input is read.
            if (!paths_given("chain", in, out)) {
                message = pixtune_last_error();
            } else if (!(message = check_locked(b)).empty()) {
            } else {
                after_call = cli::call_errno();
                ok = run_steps("chain", in, out, b.steps.data(), b.steps.size(), &host);
                after_call.taken();
            }
        } else {
            const adjustment_info* info = b.infos[0];
            ok = run_checked_op(in, out, info->name, info->before_reading, info->op, b.steps[0].params, &host);
            after_call.taken();
        }
        if (!ok && message.empty()) {
            message = pixtune_last_error();
            if (in && out) error = cli::system_errno(message, in, out, after_call);
            if (system_reason) message = cli::with_system_reason(message, error);
        }
    }
    py::list said;
    for (const std::string& n : notes) said.append(py::bytes(n));
    if (!with_errno) return py::make_tuple(ok != 0, py::bytes(message), said);
    return py::make_tuple(ok != 0, py::bytes(message), said, error ? py::object(py::int_(error)) : py::none());
}

// "" when every step takes its parameters, else the refusal's message.
py::bytes check(const py::sequence& steps) {
    bound_steps b = bind_steps(steps);
    std::string message;
    {
        py::gil_scoped_release released;
        held lock(true);
        message = check_locked(b);
    }
    return py::bytes(message);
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
// written anywhere.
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
    std::string message;
    {
        py::gil_scoped_release released;
        // The check's answer is its return value, which no other thread
        // can change: under the shared lock, so that applies run side by
        // side. Only a refusal, to read its message, is checked again
        // alone.
        bool refused = false;
        {
            held lock(false);
            refused = !passes_checks(b);
        }
        if (refused) {
            held lock(true);
            message = check_locked(b);
            if (message.empty()) message = "apply: refused";  // cannot happen: the same checks
        }
        // A stack's images one by one, each as if alone.
        if (message.empty() && s.channels == 3) {
            // The three channels as they are (src/rgb_steps.h).
            held lock(false);
            for (size_t k = 0; k < s.images; ++k)
                if (!run_steps_rgb(in + k * one, out + k * one, s.width, s.height, b.steps.data(), b.steps.size()))
                    throw std::bad_alloc();
        } else if (message.empty()) {
            if (!in_place) std::memcpy(out, in, size);
            held lock(false);
            for (size_t k = 0; k < s.images; ++k) {
                rgba_image image{s.width, s.height, out + k * one};
                for (const chain_step& step : b.steps) step.op(&image, step.params);  // checked: cannot refuse
            }
        }
    }
    if (!message.empty()) result = py::none();
    return py::make_tuple(py::bytes(message), result);
}

// For the benchmarks (bench/python_memory.py): seconds per run of the
// steps' passes over the RGBA buffer in place, `runs` times, with nothing
// of Python, the checks or the lock in the timed part: the C pass that
// apply is measured against. The steps must take their parameters.
double time_pass(const py::object& image, const py::sequence& steps, int runs) {
    bound_steps b = bind_steps(steps);
    buffer_view v(image, true, "time_pass");
    const image_shape s = check_image(v.view(), "time_pass");
    if (s.channels != 4 || runs < 1) throw py::value_error("time_pass: an RGBA image and at least one run");
    rgba_image picture{s.width, s.height, static_cast<unsigned char*>(v.view().buf)};
    py::gil_scoped_release released;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < runs; ++k)
        for (const chain_step& step : b.steps) step.op(&picture, step.params);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / runs;
}

// Puts a splice's bytes into an encoder's stream held in memory, as the
// library's file writer does (image_file.cpp): after the writer's first
// `at` bytes, which must be the expected ones.
struct memory_sink {
    std::string out;
    const output_splice* splice = nullptr;
    bool failed = false;
};

void append_bytes(void* context, void* data, int size) {
    auto* sink = static_cast<memory_sink*>(context);
    if (size <= 0) return;
    const bool splice_here = sink->splice && sink->out.size() < sink->splice->at &&
                             sink->out.size() + static_cast<size_t>(size) >= sink->splice->at;
    sink->out.append(static_cast<const char*>(data), static_cast<size_t>(size));
    if (!splice_here) return;
    const output_splice& s = *sink->splice;
    if (std::memcmp(sink->out.data(), s.expected, s.expected_count) != 0) {
        sink->failed = true;
        return;
    }
    sink->out.insert(s.at, reinterpret_cast<const char*>(s.bytes), s.count);
}

// ---- images with what their files carried ------------------------------------

// What a file carried, as a host carries it to its output: the record
// collect_metadata fills. Python holds it shared and never changes it: an
// encode works on a copy, so that the same record gives the same file
// every time.
struct carried {
    metadata m;
};
using carried_ptr = std::shared_ptr<carried>;

void copy_buffer(const byte_buffer& from, byte_buffer* to) {
    if (!from.empty()) to->append(from.data(), from.size());
}

carried_ptr copy_carried(const metadata& m) {
    carried_ptr c = std::make_shared<carried>();
    metadata& d = c->m;
    d.from = m.from;
    d.orientation = m.orientation;
    d.xmp_compressed = m.xmp_compressed;
    d.xmp_changed = m.xmp_changed;
    d.xmp_chunk_at = m.xmp_chunk_at;
    d.xmp_chunk_count = m.xmp_chunk_count;
    d.extended_xmp = m.extended_xmp;
    d.photoshop_at = m.photoshop_at;
    d.held = m.held;
    d.noted = m.noted;
    d.told = m.told;
    for (auto part : {&metadata::exif, &metadata::icc, &metadata::icc_chunk, &metadata::xmp, &metadata::own_kind,
                      &metadata::photoshop}) {
        copy_buffer(m.*part, &(d.*part));
        if ((d.*part).failed()) throw std::bad_alloc();
    }
    return c;
}

py::object buffer_bytes(const byte_buffer& b, const char* prefix = "", size_t prefix_count = 0) {
    if (b.empty()) return py::none();
    std::string out(prefix, prefix_count);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
    return py::bytes(out);
}

constexpr char exif_prefix[] = "Exif\0";  // with its pad: what PIL keeps in info['exif'] and JPEG's APP1 holds

// The record of EXIF, ICC and XMP given as bytes (None: none), framed and
// checked as collect_metadata frames a JPEG's segments: (record, refusal),
// refusal the note of a part that does not frame, else "". EXIF is taken
// with or without the "Exif\0\0" PIL keeps in front of it.
py::tuple make_metadata(const py::object& exif, const py::object& icc, const py::object& xmp) {
    static const std::string icc_id("ICC_PROFILE", 12), xmp_id("http://ns.adobe.com/xap/1.0/", 29);
    constexpr size_t segment_max = 65533, icc_part = segment_max - 14;
    std::string file("\xff\xd8", 2);
    auto segment = [&](unsigned marker, const std::string& payload) {
        if (payload.size() > segment_max) return false;
        file += '\xff';
        file += static_cast<char>(marker);
        file += static_cast<char>((payload.size() + 2) >> 8);
        file += static_cast<char>((payload.size() + 2) & 0xFF);
        file += payload;
        return true;
    };
    if (!exif.is_none()) {
        std::string e = exif.cast<std::string>();
        if (e.compare(0, 6, std::string(exif_prefix, 6)) != 0) e.insert(0, exif_prefix, 6);
        if (!segment(0xE1, e)) return py::make_tuple(py::none(), "the EXIF is larger than 64 KB");
    }
    if (!icc.is_none()) {
        const std::string profile = icc.cast<std::string>();
        const size_t parts = (profile.size() + icc_part - 1) / icc_part;
        if (parts == 0 || parts > 255) return py::make_tuple(py::none(), "the colour profile is empty or too large");
        for (size_t k = 0; k < parts; ++k)
            segment(0xE2, icc_id + static_cast<char>(k + 1) + static_cast<char>(parts) +
                              profile.substr(k * icc_part, icc_part));
    }
    if (!xmp.is_none() && !segment(0xE1, xmp_id + xmp.cast<std::string>()))
        return py::make_tuple(py::none(), "the XMP packet is larger than 64 KB");
    file += "\xff\xd9";
    carried_ptr c = std::make_shared<carried>();
    collect_metadata(reinterpret_cast<const unsigned char*>(file.data()), file.size(), FMT_JPEG, &c->m);
    std::vector<std::string> notes;
    tell_notes(&c->m, note_sink{collect_note, &notes});
    const bool lost = (!exif.is_none() && c->m.exif.empty()) || (!icc.is_none() && c->m.icc.empty()) ||
                      (!xmp.is_none() && c->m.xmp.empty());
    if (!notes.empty() || lost)
        return py::make_tuple(py::none(), notes.empty() ? std::string("a part does not frame") : notes.front());
    return py::make_tuple(c, "");
}

// An image decoded from a file's bytes: RGBA pixels of its own, height x
// width x 4 through the buffer protocol (writable, so that the in-place
// form works on it), and what the file carried.
struct decoded_image {
    heap_block pixels;
    int32_t width = 0, height = 0;
    carried_ptr md;
};

// A memoryview of an object's buffer, which keeps the object.
py::object view_of(const py::object& object) {
    PyObject* view = PyMemoryView_FromObject(object.ptr());
    if (!view) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(view);
}

// An image's bytes as the buffer protocol gives them.
py::buffer_info image_buffer(decoded_image& image) {
    const auto w = static_cast<py::ssize_t>(image.width), h = static_cast<py::ssize_t>(image.height);
    return py::buffer_info(image.pixels.get(), 1, "B", 3, {h, w, py::ssize_t{4}}, {w * 4, py::ssize_t{4}, py::ssize_t{1}},
                           false);
}

// (image, notes) for the bytes of a JPEG, PNG or BMP file, or (None,
// message) for bytes that are no image the library reads. auto_orient turns
// the pixels upright as the EXIF orientation says and marks what is carried
// upright, as a file function's auto_orient does; notes are what did not
// frame and is left out.
//
// The decoder reads the header again after its limits were checked on it,
// and the caller's buffer may change under a call that has let the GIL go
// (another thread, another process writing a mapped file): a header the
// limits refused could reach the decoder. So the compressed bytes are
// copied first, under the GIL, and the limits and the decoder read the
// copy: small next to the pixels, and never larger than an input may be.
py::tuple decode(const py::object& data, bool auto_orient) {
    heap_block bytes;
    int64_t count = 0;
    image_format format = FMT_NONE;
    char reason[256] = "";
    {
        buffer_view v(data, false, "decode");
        if (!PyBuffer_IsContiguous(&v.view(), 'C')) throw py::value_error("decode: the data must be contiguous bytes");
        const auto* given = static_cast<const unsigned char*>(v.view().buf);
        count = static_cast<int64_t>(v.view().len);
        if (count > max_input_size) {
            // Only the format is read of it, for the message.
            format = detect_format(given, static_cast<uint64_t>(count));
            printable_reason("too large", reason, sizeof reason);
        } else if (count > 0) {
            bytes = allocate(static_cast<size_t>(count));
            std::memcpy(bytes.get(), given, static_cast<size_t>(count));
        }
    }
    auto image = std::make_unique<decoded_image>();
    image->md = std::make_shared<carried>();
    std::vector<std::string> notes;
    if (bytes) {
        py::gil_scoped_release released;
        format = detect_format(bytes.get(), static_cast<uint64_t>(count));
        if (format != FMT_NONE) {
            metadata& m = image->md->m;
            collect_metadata(bytes.get(), static_cast<size_t>(count), format, &m);
            image->pixels = decode_image(bytes.get(), count, &image->width, &image->height, reason, sizeof reason);
            bytes.reset();
            if (image->pixels) tell_notes(&m, note_sink{collect_note, &notes});
            if (image->pixels && auto_orient) {
                if (m.orientation != 1) {
                    rgba_image given{image->width, image->height, image->pixels.get()};
                    image->pixels = oriented_pixels(given, m.orientation, &image->width, &image->height);
                    if (!image->pixels) printable_reason("outofmem", reason, sizeof reason);
                }
                mark_upright(&m);
            }
        }
    }
    if (format == FMT_NONE) return py::make_tuple(py::none(), "decode: unsupported image format");
    if (!image->pixels) return py::make_tuple(py::none(), std::string("decode: cannot decode the image (") + reason + ")");
    py::list said;
    for (const std::string& n : notes) said.append(py::bytes(n));
    return py::make_tuple(py::cast(std::move(image)), said);
}

// (file bytes, notes): the image in format ("jpeg", "png", "bmp") as the
// library writes it, or in the compact form (codec/compact_writer.h),
// carrying md (None: nothing) as a file function carries its input's.
py::tuple encode(const py::object& image, const std::string& format, int quality, bool compact, const py::object& md) {
    buffer_view v(image, false, "encode");
    const image_shape s = check_image(v.view(), "encode");
    const image_format f = format == "jpeg" ? FMT_JPEG : format == "png" ? FMT_PNG : FMT_BMP;
    if (f == FMT_JPEG && (s.width > max_jpeg_side || s.height > max_jpeg_side))
        throw py::value_error("encode: a JPEG is at most 65535 pixels on a side");
    carried_ptr work_md = md.is_none() ? nullptr : copy_carried(md.cast<carried_ptr>()->m);
    const auto* in = static_cast<const unsigned char*>(v.view().buf);
    memory_sink sink;
    std::vector<std::string> notes;
    int ok = 0;
    {
        py::gil_scoped_release released;
        byte_buffer spliced;
        output_splice splice;
        if (work_md) {
            metadata_splice(&work_md->m, f, &spliced, &splice);
            tell_notes(&work_md->m, note_sink{collect_note, &notes});
            if (splice.count > 0) sink.splice = &splice;
        }
        heap_block work;
        const unsigned char* rgba = in;
        if (s.channels == 3) {
            work = allocate(s.pixels * 4);
            widen_rgb(in, work.get(), s.pixels);
            rgba = work.get();
        }
        if (f == FMT_JPEG)
            ok = (compact ? write_compact_jpg : codec_write_jpg)(append_bytes, &sink, s.width, s.height, rgba, quality);
        else if (f == FMT_PNG)
            ok = (compact ? write_compact_png : codec_write_png)(append_bytes, &sink, s.width, s.height, rgba);
        else
            ok = (compact ? write_compact_bmp : codec_write_bmp)(append_bytes, &sink, s.width, s.height, rgba);
    }
    if (!ok) throw std::bad_alloc();
    if (sink.splice && sink.out.size() < sink.splice->at) sink.failed = true;  // shorter than its header
    if (sink.failed) throw std::runtime_error("encode: the writer's header is not the expected one");
    py::list said;
    for (const std::string& n : notes) said.append(py::bytes(n));
    return py::make_tuple(py::bytes(sink.out), said);
}

// ---- the tool's planner ---------------------------------------------------

// The tool's usage lines name it; the distributed batch's name its command.
std::string for_the_module(const std::string& text) {
    static const std::string tool = "usage: pixtune ";
    static const std::string module = "usage: python3 -m pixtune batch ";
    std::string out;
    size_t at = 0;
    for (size_t found; (found = text.find(tool, at)) != std::string::npos; at = found + tool.size()) {
        if (found != 0 && text[found - 1] != '\n') {
            out.append(text, at, found + tool.size() - at);
            continue;
        }
        out.append(text, at, found - at);
        out += module;
    }
    out.append(text, at, std::string::npos);
    return out;
}

// A step as bind_steps takes it: (name, args) in the header's order.
py::tuple native_step(const cli::bound_step& s) {
    const adjustment_info& info = *s.cmd->adjustment;
    const op_params& p = s.args.params;
    py::list args;
    for (size_t k = 0; k < info.param_count(); ++k) {
        switch (info.params[k].kind) {
            case param_kind::integer: args.append(p.ints[info.int_slot(k)]); break;
            case param_kind::number: args.append(static_cast<double>(p.number)); break;
            case param_kind::curve_count: args.append(s.args.curve.count); break;
            case param_kind::curve_mode: args.append(s.args.curve.per_channel); break;
            case param_kind::curve_xs: args.append(py::cast(s.args.curve.xs)); break;
            case param_kind::curve_ys: args.append(py::cast(s.args.curve.ys)); break;
        }
    }
    return py::make_tuple(info.name, py::tuple(args));
}

py::list job_list(const std::vector<cli::planned_job>& jobs) {
    py::list out;
    for (const cli::planned_job& j : jobs) out.append(py::make_tuple(py::bytes(j.input), py::bytes(j.output)));
    return out;
}

// Collects what the tool's planner writes to messages() on this thread.
class collected {
public:
    collected() : file_(open_memstream(&text_, &size_)) {
        if (!file_) throw std::bad_alloc();
        to_.reset(new cli::messages_to(file_));
    }
    ~collected() {
        to_.reset();
        if (file_) std::fclose(file_);
        std::free(text_);
    }
    collected(const collected&) = delete;
    collected& operator=(const collected&) = delete;
    std::string text() {
        std::fflush(file_);
        return std::string(text_ ? text_ : "", size_);
    }

private:
    char* text_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
    std::unique_ptr<cli::messages_to> to_;
};

py::dict options_dict(const cli::batch_options& o);

// Words as the tool's parsers take them: argc and argv over copies that
// live as long as this object.
class word_argv {
public:
    explicit word_argv(const std::vector<std::string>& words) : kept_(words) {
        for (std::string& w : kept_) argv_.push_back(&w[0]);
        argv_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(kept_.size()); }
    char** argv() { return argv_.data(); }

private:
    std::vector<std::string> kept_;
    std::vector<char*> argv_;
};

// The words after "python3 -m pixtune batch", parsed, checked and planned
// as the tool's batch mode does, with the distributed batch's --scheduler
// and --workers: (exit code, messages, name, chain, steps, options, jobs).
// Refused, the code is 2 and messages holds the tool's lines, usage lines
// naming the module's command; else messages is empty and steps are as
// run_file takes them, options a dict, jobs [(input, output)] as bytes.
py::tuple plan_command(const std::vector<std::string>& words) {
    word_argv args(words);
    cli::batch_command planned;
    int code = 0;
    std::string messages;
    {
        held lock(true);  // the parameters' check reads the library's error text
        collected said;
        code = cli::plan_batch_command(args.argc(), args.argv(), &planned);
        messages = for_the_module(said.text());
    }
    if (code != cli::exit_ok)
        return py::make_tuple(code, py::bytes(messages), py::none(), false, py::none(), py::none(), py::none());
    py::list steps;
    for (const cli::bound_step& s : planned.steps) steps.append(native_step(s));
    return py::make_tuple(code, py::bytes(), py::str(planned.name), planned.chain, steps, options_dict(planned.options),
                          job_list(planned.jobs));
}

// The batch task of that name ("invert", "chain"), for messages alone.
cli::batch_task task_named(const std::string& name) {
    const cli::command* c = name == "chain" ? nullptr : cli::find_command(name.c_str());
    if (name != "chain" && !c) throw py::value_error("_native: unknown adjustment '" + name + "'");
    const std::string usage = c ? cli::usage_line(*c, cli::form::batch) : std::string(cli::chain_usage(cli::form::batch));
    return cli::batch_task{c ? c->name : "chain", usage, nullptr, nullptr};
}

// Option words of the tool's batch mode, parsed by its parser for the task
// of that name: (messages, options). Refused, messages holds the tool's
// lines and options is None.
py::tuple parse_option_words(const std::string& name, const std::vector<std::string>& words) {
    const cli::batch_task t = task_named(name);
    word_argv args(words);
    cli::batch_options o;
    int code = 0;
    std::string messages;
    {
        collected said;
        code = cli::parse_option_words(t, args.argc(), args.argv(), &o);
        messages = for_the_module(said.text());
    }
    if (code != cli::exit_ok) return py::make_tuple(py::bytes(messages), py::none());
    return py::make_tuple(py::bytes(), options_dict(o));
}

// The tool's words for a chunk of a plan run by the tool itself
// (cli::planned_run_words), from steps as run_file takes them and options
// as options_dict gives them.
py::list planned_run_words(const py::sequence& steps, bool chain, const py::dict& options) {
    bound_steps b = bind_steps(steps);
    std::vector<cli::bound_step> bound;
    for (size_t k = 0; k < b.steps.size(); ++k) {
        const cli::command* c = cli::find_command(b.infos[k]->tool_name);
        if (!c) throw py::value_error(std::string("_native: no tool command for ") + b.infos[k]->name);
        cli::bound_step step{c, cli::arguments{}};
        step.args.params = b.steps[k].params;
        const curve_params& curve = b.steps[k].params.curve;
        if (c->words) {
            const size_t points = static_cast<size_t>(curve.count) * (curve.per_channel ? 3 : 1);
            step.args.curve.xs.assign(curve.xs, curve.xs + points);
            step.args.curve.ys.assign(curve.ys, curve.ys + points);
            step.args.curve.count = curve.count;
            step.args.curve.per_channel = curve.per_channel;
        }
        step.args.params.curve = curve_params{0, nullptr, nullptr, 0};
        bound.push_back(std::move(step));
    }
    cli::batch_options o;
    o.out_dir = options["out_dir"].cast<std::string>();
    if (!options["format"].is_none()) o.format = options["format"].cast<std::string>();
    o.overwrite = options["overwrite"].cast<bool>();
    o.output.strip = options["strip"].cast<bool>();
    o.output.auto_orient = options["auto_orient"].cast<bool>();
    o.output.quality = options["quality"].cast<int>();
    o.output.quality_given = true;
    o.output.compact = options["compact"].cast<bool>();
    if (!options["max_memory"].is_none()) o.max_memory = options["max_memory"].cast<unsigned long long>();
    if (!options["timeout"].is_none()) o.timeout = options["timeout"].cast<float>();
    py::list out;
    for (const std::string& word : cli::planned_run_words(bound, chain, o)) out.append(py::bytes(word));
    return out;
}

py::dict options_dict(const cli::batch_options& o) {
    py::dict options;
    options["out_dir"] = py::bytes(o.out_dir);
    options["format"] = o.format.empty() ? py::object(py::none()) : py::object(py::str(o.format));
    options["workers"] = o.jobs ? py::object(py::int_(o.jobs)) : py::object(py::none());
    options["scheduler"] = o.scheduler.empty() ? py::object(py::none()) : py::object(py::bytes(o.scheduler));
    options["max_memory"] = o.max_memory ? py::object(py::int_(static_cast<unsigned long long>(o.max_memory)))
                                         : py::object(py::none());
    options["timeout"] = o.timeout > 0.0f ? py::object(py::float_(o.timeout)) : py::object(py::none());
    options["overwrite"] = o.overwrite;
    options["strip"] = o.output.strip;
    options["auto_orient"] = o.output.auto_orient;
    options["quality"] = o.output.quality;
    options["compact"] = o.output.compact;
    options["quiet"] = o.output.quiet;
    return options;
}

// The tool's plan of inputs into out_dir: (jobs, refusals, usage error),
// names as bytes; the plan stands when both are empty.
py::tuple plan(const std::vector<std::string>& inputs, const std::string& out_dir, const std::string& format,
               bool overwrite) {
    const cli::batch_plan p = cli::plan_batch(inputs, out_dir, format, overwrite);
    py::list refusals;
    for (const std::string& line : p.refusals) refusals.append(py::bytes(cli::printable(line)));
    return py::make_tuple(job_list(p.jobs), refusals, py::bytes(p.usage_error));
}

py::bytes make_out_dir(const std::string& out_dir) { return py::bytes(cli::make_out_dir(out_dir)); }

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The pixtune library's own code, for the pixtune package (not a public interface).";
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
    // The library's version: a distributed batch checks that every worker
    // runs the same code.
    m.attr("version") = PIXTUNE_VERSION_STRING;
    // The signals the tool's batch takes as stops (cli/stop_signals.h),
    // which the distributed batch's command takes as stops too.
    m.attr("stop_signals") = py::tuple(py::cast(std::vector<int>(std::begin(cli::stop_signals), std::end(cli::stop_signals))));
    m.def("adjustments", &adjustments);
    m.def("run_file", &run_file, py::arg("in_path"), py::arg("out_path"), py::arg("steps"), py::arg("chain"),
          py::arg("strip"), py::arg("auto_orient"), py::arg("quality"), py::arg("system_reason") = false,
          py::arg("with_errno") = false, py::arg("compact") = false);
    m.def("check", &check);
    m.def("apply", &apply, py::arg("image"), py::arg("steps"), py::arg("in_place"));
    m.def("decode", &decode, py::arg("data"), py::arg("auto_orient") = false);
    m.def("time_pass", &time_pass);
    m.def("encode", &encode, py::arg("image"), py::arg("format"), py::arg("quality"), py::arg("compact") = false,
          py::arg("metadata") = py::none());
    m.def("metadata", &make_metadata, py::arg("exif"), py::arg("icc_profile"), py::arg("xmp"));
    py::class_<carried, carried_ptr>(m, "Metadata", "What an image's file carried: EXIF, colour profile, XMP and "
                                                    "the rest a file function carries to its output.")
        .def(py::init([](const py::object& exif, const py::object& icc, const py::object& xmp) {
                 const py::tuple made = make_metadata(exif, icc, xmp);
                 if (made[0].is_none()) throw py::value_error("Metadata: " + made[1].cast<std::string>());
                 return made[0].cast<carried_ptr>();
             }),
             py::kw_only(), py::arg("exif") = py::none(), py::arg("icc_profile") = py::none(),
             py::arg("xmp") = py::none())
        .def_property_readonly("exif", [](const carried& c) { return buffer_bytes(c.m.exif, exif_prefix, 6); },
                               "The EXIF as PIL's info['exif'] holds it (with \"Exif\\0\\0\" in front), or None.")
        .def_property_readonly("icc_profile", [](const carried& c) { return buffer_bytes(c.m.icc); },
                               "The colour profile, or None.")
        .def_property_readonly("xmp", [](const carried& c) { return buffer_bytes(c.m.xmp); }, "The XMP packet, or None.")
        .def_property_readonly("orientation", [](const carried& c) { return c.m.orientation; },
                               "The EXIF orientation, 1..8 (1 once turned upright).")
        .def("__repr__", [](const carried& c) {
            return "<pixtune.Metadata exif=" + std::to_string(c.m.exif.size()) + " icc_profile=" +
                   std::to_string(c.m.icc.size()) + " xmp=" + std::to_string(c.m.xmp.size()) + " orientation=" +
                   std::to_string(c.m.orientation) + ">";
        });
    py::class_<decoded_image>(m, "Image", py::buffer_protocol(),
                              "A decoded image: its RGBA pixels through the buffer protocol, and its metadata.")
        .def_buffer(&image_buffer)
        // What a memoryview of its pixels has (shape, tobytes, tolist, cast,
        // indexing): what decode gave before it gave an Image.
        .def("__getattr__", [](py::object self, const std::string& name) {
            py::object view = view_of(self);
            return py::object(view.attr(name.c_str()));
        })
        .def("__len__", [](const decoded_image& i) { return i.height; })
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
        .def_property_readonly("metadata", [](const decoded_image& i) { return i.md; })
        .def_property_readonly("width", [](const decoded_image& i) { return i.width; })
        .def_property_readonly("height", [](const decoded_image& i) { return i.height; });
    m.def("plan_command", &plan_command);
    m.def("plan", &plan, py::arg("inputs"), py::arg("out_dir"), py::arg("format"), py::arg("overwrite"));
    m.def("make_out_dir", &make_out_dir);
    m.def("parse_option_words", &parse_option_words);
    m.def("planned_run_words", &planned_run_words);
}
