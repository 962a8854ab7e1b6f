// SPDX-License-Identifier: MIT
// The memory API's images and metadata: decoding bytes or a file into an
// image, and encoding it to a writer, a block or a file, through the stages
// of the library's own sequence (src/pipeline.h).
#include <cstdlib>
#include <cstring>
#include <new>

#include "image_file.h"
#include "mem_internal.h"
#include "size_limits.h"

namespace pixtune::mem {
namespace {

// Every bit that decode_flags_known accepts. A new decode flag has to join this mask, or both
// decoding calls refuse it before they look at their input.
constexpr unsigned known_flags = PIXTUNE_MEM_AUTO_ORIENT | PIXTUNE_MEM_NO_METADATA;
// encode_plan hands the caller's quality on as the host's jpeg_quality without converting it, so
// the two values that mean keep have to be one number.
static_assert(PIXTUNE_MEM_QUALITY_KEEP == quality_keep, "the header's keep is the sequence's");

// What an image that is not there carries: nothing.
const pixtune_mem_metadata no_metadata{};

// The two flags read in opposite senses: metadata is kept unless its bit is set, while orientation
// is applied only if its bit is set. Flags of 0 therefore keep the metadata and do not ask for
// turning.
host_options decode_host(unsigned flags) {
    host_options host;
    host.keep_metadata = (flags & PIXTUNE_MEM_NO_METADATA) == 0;
    host.auto_orient = (flags & PIXTUNE_MEM_AUTO_ORIENT) != 0;
    // No notes now: what was left out is said by the encode that writes
    // the image without it.
    host.notes = note_sink{};
    return host;
}

// The decoded input as a new image in *out.
int make_image(const char* name, decoded_input* in, unsigned flags, pixtune_mem_image** out) {
    // Allocated before anything is moved out of the input, so on failure the decoded pixels still
    // belong to it and go when the caller's decoded_input does.
    auto* image = new (std::nothrow) pixtune_mem_image;
    if (!image) return set_err_as(err_kind::memory, "%s: out of memory", name);
    // The view holds the pixel pointer and the sizes, while the next line takes over the block
    // behind them. Both must come from the same input, since the image's pixels last only as long
    // as that block.
    image->image = in->image;
    image->owned = std::move(in->pixels);
    image->format = in->format;
    image->quality = in->quality;
    // Read for the orientation alone, it is kept only when asked for.
    if (!(flags & PIXTUNE_MEM_NO_METADATA)) image->metadata.carried = std::move(in->carried);
    *out = image;
    return 1;
}

// Refuses a call with any bit outside the mask, and the message shows just those bits: known flags
// given along with them are masked out of the number printed.
int decode_flags_known(const char* name, unsigned flags) {
    if ((flags & ~known_flags) == 0) return 1;
    return set_err_as(err_kind::argument, "%s: unknown flags 0x%x", name, flags & ~known_flags);
}

// Compares before casting, so an arbitrary integer from the caller never becomes an image_format.
// Both 0 and an unknown number give FMT_NONE; encode_plan tells the two apart.
image_format format_given(int format) {
    return format == PIXTUNE_MEM_JPEG || format == PIXTUNE_MEM_PNG || format == PIXTUNE_MEM_BMP
               ? static_cast<image_format>(format)
               : FMT_NONE;
}

// The options as the sequence's host takes them, checked, and the format
// written: the options', else (for a file) the one path's extension names,
// else the image's own.
int encode_plan(const char* name, const pixtune_mem_image& image, const char* path,
                const pixtune_mem_encode_options* options, host_options* host, image_format* format) {
    // A null options pointer behaves as the header's initial values do, so the checks below need
    // no separate path for it.
    const pixtune_mem_encode_options defaults = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
    const pixtune_mem_encode_options& o = options ? *options : defaults;
    // Zero means that no format was chosen and falls through to the later choices; only a nonzero
    // number that format_given does not know is an error.
    if (o.format != 0 && format_given(o.format) == FMT_NONE)
        return set_err_as(err_kind::argument, "%s: unknown format %d", name, o.format);
    // Three kinds of value pass: 0 for the default, the keep value, and 1 to 100. So 100 is taken
    // as it is, 101 is refused, and 0 becomes 92 below.
    if (o.quality != 0 && o.quality != PIXTUNE_MEM_QUALITY_KEEP && (o.quality < 1 || o.quality > 100))
        return set_err_as(err_kind::argument, "%s: quality %d out of range 1..100", name, o.quality);
    *format = format_given(o.format);
    // FMT_NONE counts as false, so this runs only when the options chose nothing. An image made
    // from bare pixels has no format of its own, so encoding it to memory needs one in the
    // options.
    if (!*format) *format = path ? format_from_path(path, image.format) : image.format;
    if (!*format && path) return set_err_as(err_kind::argument, "%s: no output format for %s", name, path);
    if (!*format) return set_err_as(err_kind::argument, "%s: no output format", name);
    // Reached only after every check has passed, so a refused plan leaves the host's settings as
    // they were. The option strips while the host keeps, hence the negation.
    host->keep_metadata = !o.strip;
    host->jpeg_quality = o.quality ? o.quality : 92;
    host->compact = o.compact != 0;
    host->notes = note_sink{o.note, o.note_context};
    return 1;
}

// Encodes to the target: the image's own metadata stays as it is (what is
// spliced and told is a copy's). 0 with "NAME: cannot write [PATH]"; into a
// block of memory, where nothing else can fail once the format holds the
// image, with "NAME: out of memory".
int encode_to(const char* name, const pixtune_mem_image& image, image_format format, const host_options& host,
              const output_target& target, bool in_memory = false) {
    // Whether the format can hold the sides at all; only JPEG is tested. It does not stop the
    // encode, it only helps name the failure afterwards: a JPEG one pixel wider than max_jpeg_side
    // that fails in memory is reported as a write error, not as a lack of memory.
    const bool holds = format != FMT_JPEG || (image.image.width <= max_jpeg_side && image.image.height <= max_jpeg_side);
    // Stays empty when metadata is not to be kept, and the encoder is given a pointer to it in
    // either case.
    metadata carried;
    if (host.keep_metadata && !copy_metadata(image.metadata.carried, &carried))
        return set_err_as(err_kind::memory, "%s: out of memory", name);
    if (encode_output(image.image, format, &carried, &host, target, image.quality)) return 1;
    // Tested before the write errors, because a block has neither a path nor a caller's writer
    // that could have failed. The remaining two cases differ only in whether there is a path to
    // name.
    if (in_memory && holds) return set_err_as(err_kind::memory, "%s: out of memory", name);
    if (target.path) return set_err_as(err_kind::write, "%s: cannot write %s", name, target.path);
    return set_err_as(err_kind::write, "%s: cannot write", name);
}

// Joins the caller's function and context, so that both travel through the single context pointer
// of a byte_output.
struct user_writer {
    pixtune_mem_write_fn write;
    void* context;
};

// The cast holds because pixtune_mem_encode pairs this function with the address of a user_writer.
// Any nonzero answer from the caller's function counts as success, and 0 as failure.
bool to_user(void* context, const unsigned char* bytes, size_t count) {
    const auto* w = static_cast<const user_writer*>(context);
    return w->write(w->context, bytes, count) != 0;
}

// The counterpart of to_user for pixtune_mem_encode_to_buffer, where the context is a byte_buffer.
// The result of the append is passed back, so a failed append fails the write.
bool to_buffer(void* context, const unsigned char* bytes, size_t count) {
    return static_cast<byte_buffer*>(context)->append(bytes, count);
}

// Given pixels are borrowed: owned stays null and freeing the image leaves them alone. With null
// pixels the image gets a block of its own. *out is cleared before the size is checked, so a
// failure after that leaves null there.
int new_image(const char* name, int32_t width, int32_t height, unsigned char* pixels, pixtune_mem_image** out) {
    if (!out) return set_err_as(err_kind::argument, "%s: NULL output", name);
    *out = nullptr;
    // Must come before the multiplication below: it guarantees positive sides and a byte count
    // within the limit. A 3x2 image then asks for 6 elements of 4 bytes, 24 in all.
    if (!size_possible(name, width, height)) return 0;
    auto* image = new (std::nothrow) pixtune_mem_image;
    if (!image) return set_err_as(err_kind::memory, "%s: out of memory", name);
    if (!pixels) {
        // calloc zeroes the block, so a new image starts as transparent black and not as leftover
        // memory.
        image->owned.reset(static_cast<unsigned char*>(std::calloc(size_t(width) * size_t(height), 4)));
        if (!image->owned) {
            delete image;
            return set_err_as(err_kind::memory, "%s: out of memory", name);
        }
        pixels = image->owned.get();
    }
    image->image = rgba_image{width, height, pixels};
    *out = image;
    return 1;
}

}  // namespace
}  // namespace pixtune::mem

using namespace pixtune::mem;

extern "C" {

const char* pixtune_mem_version(void) { return PIXTUNE_MEM_VERSION_STRING; }

// Releases the block that pixtune_mem_encode_to_buffer hands out. Null is allowed, as for free
// itself.
void pixtune_mem_free(void* block) { std::free(block); }

// ---- images ------------------------------------------------------------------

int pixtune_mem_image_new(int32_t width, int32_t height, pixtune_mem_image** out, pixtune_mem_error* err) {
    // Declared ahead of anything that can fail, because its redirect is what sends the messages of
    // the helpers to the caller's record. Failures return 0 with the message in place; ok() clears
    // the record and returns 1.
    call_errors errors(err);
    if (!new_image("image_new", width, height, nullptr, out)) return 0;
    return errors.ok();
}

int pixtune_mem_image_wrap(int32_t width, int32_t height, unsigned char* pixels, pixtune_mem_image** out,
                           pixtune_mem_error* err) {
    call_errors errors(err);
    // Checked here because new_image takes null pixels as a request to allocate: without this,
    // wrapping null would quietly give a blank image that owns its memory.
    if (!pixels) {
        if (out) *out = nullptr;
        return set_err_as(err_kind::argument, "image_wrap: NULL pixels");
    }
    if (!new_image("image_wrap", width, height, pixels, out)) return 0;
    return errors.ok();
}

// Pixels held in owned go with the image; wrapped ones remain the caller's. Deleting null does
// nothing.
void pixtune_mem_image_free(pixtune_mem_image* image) { delete image; }

int32_t pixtune_mem_image_width(const pixtune_mem_image* image) { return image ? image->image.width : 0; }
int32_t pixtune_mem_image_height(const pixtune_mem_image* image) { return image ? image->image.height : 0; }
unsigned char* pixtune_mem_image_pixels(pixtune_mem_image* image) { return image ? image->image.pixels : nullptr; }
int pixtune_mem_image_orientation(const pixtune_mem_image* image) {
    // A null image reports 1, the EXIF value for a picture that needs no turning.
    return image ? image->metadata.carried.orientation : 1;
}
int pixtune_mem_image_format(const pixtune_mem_image* image) { return image ? image->format : 0; }

int pixtune_mem_image_quality(const pixtune_mem_image* image, int* exact) {
    // A stored quality of 0 means that none is known, and exact is then reported as 0 too.
    const bool known = image && image->quality.quality != 0;
    if (exact) *exact = known && image->quality.exact ? 1 : 0;
    return known ? image->quality.quality : 0;
}

int pixtune_mem_image_set_quality(pixtune_mem_image* image, int quality, int exact, pixtune_mem_error* err) {
    call_errors errors(err);
    if (!image) return set_err_as(err_kind::argument, "set_quality: NULL image");
    if (quality < 0 || quality > 100)
        return set_err_as(err_kind::argument, "set_quality: quality %d out of range 0..100", quality);
    // Zero forgets the estimate altogether, so the three fields stay consistent. Quality 90 with
    // exact 1 stores FMT_JPEG, 90 and true; quality 0 with exact 1 stores FMT_NONE, 0 and false.
    image->quality.from = quality ? FMT_JPEG : FMT_NONE;
    image->quality.quality = quality;
    image->quality.exact = quality && exact;
    return errors.ok();
}

// ---- decoding ----------------------------------------------------------------

int pixtune_mem_decode(const void* bytes, size_t count, unsigned flags, pixtune_mem_image** out,
                       pixtune_mem_error* err) {
    call_errors errors(err);
    if (!out) return set_err_as(err_kind::argument, "decode: NULL output");
    *out = nullptr;
    if (!bytes) return set_err_as(err_kind::argument, "decode: NULL bytes");
    if (!decode_flags_known("decode", flags)) return 0;
    // Beyond the decoder's limit, the decoder's own answer: "too large".
    const int64_t size = count > uint64_t(max_input_size) ? max_input_size + 1 : static_cast<int64_t>(count);
    const host_options host = decode_host(flags);
    decoded_input in;
    // The two null arguments stand where pixtune_mem_read_file passes its path and the block
    // holding the input: here the bytes have no path and stay the caller's. A failing step has
    // already set its message, so 0 is enough.
    if (!decode_input("decode", nullptr, static_cast<const unsigned char*>(bytes), size, nullptr, &host, &in) ||
        !make_image("decode", &in, flags, out))
        return 0;
    return errors.ok();
}

int pixtune_mem_read_file(const char* path, unsigned flags, pixtune_mem_image** out, pixtune_mem_error* err) {
    call_errors errors(err);
    if (!out) return set_err_as(err_kind::argument, "read: NULL output");
    *out = nullptr;
    if (!path) return set_err_as(err_kind::argument, "read: NULL path");
    if (!decode_flags_known("read", flags)) return 0;
    int64_t size = 0;
    // The block owns the file's bytes until this call returns, and its address also goes to
    // decode_input.
    heap_block bytes = read_file(path, &size);
    if (!bytes) return set_err_as(err_kind::read, "read: cannot read %s", path);
    const host_options host = decode_host(flags);
    decoded_input in;
    if (!decode_input("read", path, bytes.get(), size, &bytes, &host, &in) || !make_image("read", &in, flags, out))
        return 0;
    return errors.ok();
}

// ---- metadata ----------------------------------------------------------------

pixtune_mem_metadata* pixtune_mem_metadata_new(void) { return new (std::nothrow) pixtune_mem_metadata; }

// The result points into the image, so it is not to be freed on its own and ends with the image. A
// null image gives the shared empty metadata, so the caller never gets null.
const pixtune_mem_metadata* pixtune_mem_image_metadata(const pixtune_mem_image* image) {
    return image ? &image->metadata : &no_metadata;
}

pixtune_mem_metadata* pixtune_mem_metadata_copy(const pixtune_mem_metadata* from) {
    if (!from) return nullptr;
    auto* copy = new (std::nothrow) pixtune_mem_metadata;
    // A copy that fails partway is deleted, so the caller gets a complete copy or null. There is
    // no error record here: null stands for both a null source and a lack of memory.
    if (copy && !copy_metadata(from->carried, &copy->carried)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

void pixtune_mem_metadata_free(pixtune_mem_metadata* metadata) { delete metadata; }

int pixtune_mem_image_set_metadata(pixtune_mem_image* image, const pixtune_mem_metadata* from,
                                   pixtune_mem_error* err) {
    call_errors errors(err);
    if (!image) return set_err_as(err_kind::argument, "set_metadata: NULL image");
    // Copied aside first and moved in only on success, so running out of memory leaves the image's
    // metadata untouched. It also makes passing the image's own metadata harmless. A null source
    // leaves the copy empty, which clears the image's.
    metadata copy;
    if (from && !copy_metadata(from->carried, &copy)) return set_err_as(err_kind::memory, "set_metadata: out of memory");
    image->metadata.carried = std::move(copy);
    return errors.ok();
}

int pixtune_mem_metadata_get(const pixtune_mem_metadata* from, int part, const unsigned char** bytes,
                             size_t* count) {
    // Stays null for null metadata and for an unknown part, so both give the same answer as a part
    // that is empty: 0, with null bytes and a zero count.
    const byte_buffer* b = nullptr;
    if (from && part == PIXTUNE_MEM_EXIF) b = &from->carried.exif;
    if (from && part == PIXTUNE_MEM_ICC) b = &from->carried.icc;
    if (from && part == PIXTUNE_MEM_XMP) b = &from->carried.xmp;
    const bool held = b && !b->empty();
    // Either output may be null when the caller wants only the other. The bytes are lent from the
    // metadata's own buffer, not copied for the caller.
    if (bytes) *bytes = held ? b->data() : nullptr;
    if (count) *count = held ? b->size() : 0;
    return held ? 1 : 0;
}

int pixtune_mem_metadata_set(pixtune_mem_metadata* to, int part, const void* bytes, size_t count,
                             pixtune_mem_error* err) {
    call_errors errors(err);
    if (!to) return set_err_as(err_kind::argument, "metadata: NULL metadata");
    metadata_part which = metadata_part::exif;
    if (part == PIXTUNE_MEM_ICC)
        which = metadata_part::icc;
    else if (part == PIXTUNE_MEM_XMP)
        which = metadata_part::xmp;
    else if (part != PIXTUNE_MEM_EXIF)
        return set_err_as(err_kind::argument, "metadata: unknown part %d", part);
    // Null bytes count as an empty part whatever count says, so no length is ever passed along
    // with a null pointer.
    if (!bytes) count = 0;
    bool out_of_memory = false;
    // Null means success; otherwise it is the reason to report, and out_of_memory separates a lack
    // of memory from content that was turned down.
    const char* refused =
        set_metadata_part(&to->carried, which, static_cast<const unsigned char*>(bytes), count, &out_of_memory);
    if (refused) return set_err_as(out_of_memory ? err_kind::memory : err_kind::argument, "metadata: %s", refused);
    return errors.ok();
}

// ---- encoding ----------------------------------------------------------------

int pixtune_mem_format_from_path(const char* path) { return path ? format_from_path(path, FMT_NONE) : 0; }

int pixtune_mem_encode(const pixtune_mem_image* image, const pixtune_mem_encode_options* options,
                       pixtune_mem_write_fn write, void* context, pixtune_mem_error* err) {
    call_errors errors(err);
    if (!image || !write) return set_err_as(err_kind::argument, "encode: NULL image or writer");
    host_options host;
    image_format format = FMT_NONE;
    if (!encode_plan("encode", *image, nullptr, options, &host, &format)) return 0;
    // The writer and the byte_output that points to it live in this frame, which is enough because
    // encode_to uses them only while it runs.
    user_writer w{write, context};
    const byte_output out{to_user, &w};
    if (!encode_to("encode", *image, format, host, output_target{nullptr, &out})) return 0;
    return errors.ok();
}

int pixtune_mem_encode_to_buffer(const pixtune_mem_image* image, const pixtune_mem_encode_options* options,
                                 unsigned char** bytes, size_t* count, pixtune_mem_error* err) {
    call_errors errors(err);
    if (!bytes || !count) return set_err_as(err_kind::argument, "encode: NULL output");
    *bytes = nullptr;
    *count = 0;
    if (!image) return set_err_as(err_kind::argument, "encode: NULL image or writer");
    host_options host;
    image_format format = FMT_NONE;
    if (!encode_plan("encode", *image, nullptr, options, &host, &format)) return 0;
    // Collects the output locally, so a failed encode drops its partial bytes and the caller keeps
    // the null and 0 set above. On success the size is read before take() gives the block away,
    // and release() leaves it to the caller to free.
    byte_buffer buffer;
    const byte_output out{to_buffer, &buffer};
    if (!encode_to("encode", *image, format, host, output_target{nullptr, &out}, true)) return 0;
    *count = buffer.size();
    *bytes = buffer.take().release();
    return errors.ok();
}

int pixtune_mem_write_file(const pixtune_mem_image* image, const char* path,
                           const pixtune_mem_encode_options* options, pixtune_mem_error* err) {
    call_errors errors(err);
    if (!image || !path) return set_err_as(err_kind::argument, "write: NULL image or path");
    host_options host;
    image_format format = FMT_NONE;
    // Unlike the two memory encoders, this passes the path, so that its extension can choose the
    // format when the options do not.
    if (!encode_plan("write", *image, path, options, &host, &format)) return 0;
    if (!encode_to("write", *image, format, host, output_target{path, nullptr})) return 0;
    return errors.ok();
}

}  // extern "C"
