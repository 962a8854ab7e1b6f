// SPDX-License-Identifier: MIT
#include "image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "error.h"
#include "huge_pages.h"
#include "jpeg_guard.h"
#include "output_file.h"
#include "size_limits.h"
#include "stb_codec.h"

namespace pixtune::detail {
namespace {

bool same_letters(const char* ext, const char* name) {
    size_t n = std::strlen(name);
    if (std::strlen(ext) != n) return false;
    for (size_t k = 0; k < n; ++k) {
        if ((static_cast<unsigned char>(ext[k]) | 0x20) != (static_cast<unsigned char>(name[k]) | 0x20))
            return false;
    }
    return true;
}

// Writes all count bytes to fd, going on after a signal interrupts a write
// and after a short write (a pipe, a signal during a long write). False on
// any other error: the caller fails the call.
bool write_all(int fd, const unsigned char* data, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, std::min<size_t>(count, SSIZE_MAX));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Where the encoders' bytes go. The JPEG encoder hands them over one at a
// time and the BMP encoder 64 at a time: they are gathered into a block of
// write_buffer_size and handed on a block at a time (to a file with write()),
// so that a call costs a copy per byte and a system call per block rather
// than a stream call per piece (a stream's 4 KiB blocks cost four times as
// much system time). The first failed write is remembered and ends all
// writing. The block is on the heap: a file call has to fit the stack of a
// host's small thread.
struct fd_sink {
    byte_output out;
    bool failed;
    size_t used;
    unsigned char* buffer;
};

bool flush_sink(fd_sink* sink) {
    if (!sink->failed && sink->used > 0 && !sink->out.write(sink->out.context, sink->buffer, sink->used))
        sink->failed = true;
    sink->used = 0;
    return !sink->failed;
}

// A piece that does not fit what is left of the buffer: the buffer goes out
// first, then the piece is kept, or written as it is when it would fill a
// buffer of its own. Apart, so that the common case stays a few instructions.
[[gnu::noinline]] void sink_spill(fd_sink* sink, const unsigned char* bytes, size_t count) {
    if (!flush_sink(sink)) return;
    if (count < write_buffer_size) {
        std::memcpy(sink->buffer, bytes, count);
        sink->used = count;
    } else if (!sink->out.write(sink->out.context, bytes, count)) {
        sink->failed = true;
    }
}

void sink_write(void* context, void* data, int size) {
    auto* sink = static_cast<fd_sink*>(context);
    if (sink->failed || size <= 0) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const size_t count = static_cast<size_t>(size);
    if (count > write_buffer_size - sink->used) return sink_spill(sink, bytes, count);
    unsigned char* at = sink->buffer + sink->used;
    sink->used += count;
    if (count == 1)
        *at = *bytes;  // the JPEG encoder's every byte
    else
        std::memcpy(at, bytes, count);
}

const image_writers default_writers = {codec_write_jpg, codec_write_png, codec_write_bmp};

// What one encode writes: the format, and what a host added to it.
struct encoding {
    image_format format;
    encode_extras extras;
};

// Puts a host's bytes into the stream after the writer's header: the first
// splice->at bytes are held back until they are all there and match what
// was expected, then go out with the spliced bytes behind them. A header
// that is not the expected one fails the encode rather than place the
// bytes where they would break the file.
struct splicing_sink {
    fd_sink* sink;
    const output_splice* splice;
    size_t held = 0;
    bool done = false;
    unsigned char head[max_splice_head] = {};
};

void splice_write(void* context, void* data, int size) {
    auto* s = static_cast<splicing_sink*>(context);
    if (s->done || size <= 0) return sink_write(s->sink, data, size);
    auto* bytes = static_cast<unsigned char*>(data);
    const size_t count = static_cast<size_t>(size);
    const size_t taken = std::min(count, s->splice->at - s->held);
    std::memcpy(s->head + s->held, bytes, taken);
    s->held += taken;
    if (s->held < s->splice->at) return;
    s->done = true;
    if (std::memcmp(s->head, s->splice->expected, s->splice->expected_count) != 0) {
        s->sink->failed = true;
        return;
    }
    sink_write(s->sink, s->head, static_cast<int>(s->held));
    // The spliced bytes may be larger than an int: handed over in pieces.
    for (size_t at = 0; at < s->splice->count;) {
        const size_t piece = std::min<size_t>(s->splice->count - at, size_t{1} << 30);
        sink_write(s->sink, const_cast<unsigned char*>(s->splice->bytes + at), static_cast<int>(piece));
        at += piece;
    }
    if (taken < count) sink_write(s->sink, bytes + taken, static_cast<int>(count - taken));
}

// Encodes into out. True only when every byte was taken.
bool encode_into(const byte_output& out, const rgba_image& image, const encoding& e) {
    const heap_block buffer(static_cast<unsigned char*>(std::malloc(write_buffer_size)));
    if (!buffer) return false;
    fd_sink sink;
    sink.out = out;
    sink.failed = false;
    sink.used = 0;
    sink.buffer = buffer.get();
    const output_splice* splice = e.extras.splice;
    splicing_sink spliced{&sink, splice};
    const bool splicing = splice && splice->count > 0 && splice->at <= sizeof spliced.head &&
                          splice->expected_count <= splice->at;
    codec_write_fn* write = splicing ? splice_write : sink_write;
    void* context = splicing ? static_cast<void*>(&spliced) : static_cast<void*>(&sink);
    int encoded = 0;
    const image_writers& writers = e.extras.writers ? *e.extras.writers : default_writers;
    if (e.format == FMT_JPEG)
        encoded = writers.jpg(write, context, image.width, image.height, image.pixels, e.extras.jpeg_quality);
    else if (e.format == FMT_PNG)
        encoded = writers.png(write, context, image.width, image.height, image.pixels);
    else
        encoded = writers.bmp(write, context, image.width, image.height, image.pixels);
    if (splicing && !spliced.done) sink.failed = true;  // a stream shorter than its header
    return encoded != 0 && flush_sink(&sink);
}

// The encoder's bytes for one image, as an output's writer.
struct image_output {
    const rgba_image* image;
    encoding e;
};

bool write_to_fd(void* context, const unsigned char* bytes, size_t count) {
    return write_all(*static_cast<const int*>(context), bytes, count);
}

bool write_encoding(int fd, const void* context) {
    const auto* o = static_cast<const image_output*>(context);
    return encode_into(byte_output{write_to_fd, &fd}, *o->image, o->e);
}

// The one place where an input meets the limits of size_limits.h, after its
// header has been read and before any pixel is decoded: the decoder's reason
// for refusing it, or null.
const char* refused_by_limits(const unsigned char* bytes, int64_t count) {
    if (count > max_input_size) return "too large";
    int w = 0, h = 0;
    if (codec_png_16_bit_header(bytes, static_cast<int>(count), &w, &h) &&
        static_cast<uint64_t>(static_cast<unsigned>(w)) * static_cast<unsigned>(h) > max_16_bit_png_pixels)
        return "too large";
    if (jpeg_guard_refuses(bytes, count)) return "bad DHT header";  // what stb_image 2.28 answers to such a table
    return nullptr;
}

}  // namespace

heap_block read_file(const char* path, int64_t* size) {
    // Without O_NONBLOCK a FIFO would block the open until a writer appears;
    // with it, the seek below refuses the FIFO at once.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return nullptr;
    }
    if (fseeko(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return nullptr;
    }
    const int64_t length = ftello(file);
    if (length <= 0 || length > max_input_size || fseeko(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    heap_block bytes(static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length))));
    if (!bytes) {
        std::fclose(file);
        return nullptr;
    }
    // Read a huge page's worth at a time, each one's memory provided just
    // before (huge_pages.h).
    const size_t total = static_cast<size_t>(length);
    first_touch touch;
    first_touch_start(&touch, bytes.get(), total);
    size_t got = 0;
    while (got < total) {
        const size_t piece = std::min(total - got, read_piece_size);
        first_touch_reach(&touch, bytes.get() + got + piece);
        const size_t n = std::fread(bytes.get() + got, 1, piece, file);
        got += n;
        if (n != piece) break;
    }
    std::fclose(file);
    if (got != total) return nullptr;
    *size = length;
    return bytes;
}

image_format detect_format(const unsigned char* bytes, uint64_t count) {
    if (count < 2) return FMT_NONE;
    if (bytes[0] == 0xFF) return bytes[1] == 0xD8 ? FMT_JPEG : FMT_NONE;
    if (count >= 8 && bytes[0] == 0x89)
        return bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47 ? FMT_PNG : FMT_NONE;
    if (bytes[0] == 0x42 && bytes[1] == 0x4D) return FMT_BMP;
    return FMT_NONE;
}

const char* printable_reason(const char* reason, char* reason_out, size_t out_size) {
    if (!reason || !*reason) reason = "unknown error";
    size_t k = 0;
    for (; reason[k] && k + 1 < out_size; ++k) reason_out[k] = printable_byte(reason[k]);
    reason_out[k] = '\0';
    return reason_out;
}

heap_block decode_image(const unsigned char* bytes, int64_t count, int32_t* width, int32_t* height,
                        char* reason_out, size_t out_size) {
    int w = 0, h = 0;
    const char* reason = refused_by_limits(bytes, count);
    heap_block pixels;
    if (!reason) pixels.reset(codec_decode_rgba(bytes, static_cast<int>(count), &w, &h, &reason));
    if (pixels && (w <= 0 || h <= 0)) {
        pixels.reset();
        reason = "0-pixel image";
    }
    if (!pixels) {
        printable_reason(reason, reason_out, out_size);
        return nullptr;
    }
    *width = w;
    *height = h;
    return pixels;
}

image_format format_from_path(const char* out_path, image_format fallback) {
    const char* dot = std::strrchr(out_path, '.');
    if (!dot || !dot[1]) return fallback;
    const char* ext = dot + 1;
    if (same_letters(ext, "jpg") || same_letters(ext, "jpeg")) return FMT_JPEG;
    if (same_letters(ext, "png")) return FMT_PNG;
    if (same_letters(ext, "bmp")) return FMT_BMP;
    return fallback;
}

int encode_image(const char* out_path, const rgba_image& image, image_format format,
                 const encode_extras* extras) {
    return encode_image(out_path, image, format, temp_file::unnamed_first, extras);
}

namespace {

// A JPEG frame header holds the width and height in 16 bits: the encoder
// would write a larger size cut short, a file no decoder reads.
bool format_holds(const rgba_image& image, image_format format) {
    return format != FMT_JPEG || (image.width <= max_jpeg_side && image.height <= max_jpeg_side);
}

}  // namespace

int encode_image(const char* out_path, const rgba_image& image, image_format format, temp_file kind,
                 const encode_extras* extras) {
    if (!format_holds(image, format)) return 0;
    const image_output o{&image, encoding{format, extras ? *extras : encode_extras{}}};
    return replace_output(out_path, output_writer{write_encoding, &o}, kind);
}

int encode_image(const byte_output& out, const rgba_image& image, image_format format,
                 const encode_extras* extras) {
    if (!format_holds(image, format)) return 0;
    return encode_into(out, image, encoding{format, extras ? *extras : encode_extras{}}) ? 1 : 0;
}

}  // namespace pixtune::detail
