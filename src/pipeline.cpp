// SPDX-License-Identifier: MIT
#include "pipeline.h"

#include <cstring>

#include "chain.h"
#include "error.h"
#include "image_file.h"

namespace pixtune::detail {

// Takes one input file through reading, decoding, the pixel operations and encoding. The
// file-to-file entry points all end in run_pipeline, which hands one decoded_input from stage to
// stage: decode_input fills it, run_steps_on changes its pixels in place and encode_output reads
// it. Its image only borrows the memory that its pixels block owns, so the two have to be kept in
// step. A stage that returns 0 stops the run before any output is written.
bool paths_given(const char* name, const char* in_path, const char* out_path) {
    if (in_path && out_path) return true;
    return set_err_as(err_kind::argument, "%s: NULL input/output", name);
}

int run_op(const char* in_path, const char* out_path, const char* name, pixel_op op, const op_params& params) {
    const chain_step step{op, params};
    return run_pipeline(in_path, out_path, name, &step, 1, false, nullptr);
}

int run_checked_op(const char* in_path, const char* out_path, const char* name, shape_check before_reading,
                   pixel_op op, const op_params& params, const host_options* host) {
    // Tested here although run_pipeline tests it again, so that a missing path is reported ahead
    // of a fault in the parameters.
    if (!paths_given(name, in_path, out_path)) return 0;
    if (before_reading && !before_reading(params)) return 0;
    const chain_step step{op, params};
    return run_pipeline(in_path, out_path, name, &step, 1, false, host);
}

namespace {

// "NAME: cannot decode SOURCE (REASON)", or without the source; a decoder
// that ran out of memory says so in its reason.
int decode_failed(const char* name, const char* source, const char* reason) {
    // The reason is matched as exact text: "outofmem" gives a memory error, any other wording a
    // decode error.
    const err_kind kind = std::strcmp(reason, "outofmem") == 0 ? err_kind::memory : err_kind::decode;
    if (source) return set_err_as(kind, "%s: cannot decode %s (%s)", name, source, reason);
    return set_err_as(kind, "%s: cannot decode (%s)", name, reason);
}

}  // namespace

int decode_input(const char* name, const char* source, const unsigned char* bytes, int64_t count,
                 heap_block* release, const host_options* host, decoded_input* out) {
    const image_format in_format = detect_format(bytes, static_cast<uint64_t>(count));
    if (in_format == FMT_NONE) {
        if (release) release->reset();
        if (source) return set_err_as(err_kind::decode, "%s: unsupported image format: %s", name, source);
        return set_err_as(err_kind::decode, "%s: unsupported image format", name);
    }
    out->format = in_format;
    // The input's own quality, for a JPEG written at it.
    if (host) {
        // Replaces the whole estimate, so the input's format has to be stored in it afterwards.
        if (in_format == FMT_JPEG) out->quality = host->stages->estimate_quality(bytes, count);
        out->quality.from = in_format;
    }

    // What the input carries is taken from its bytes before they go.
    metadata& carried = out->carried;
    // Turning the image upright needs the orientation found in the metadata, so it is collected
    // even when none of it will be kept.
    const bool reads_metadata = host && (host->keep_metadata || host->auto_orient);
    if (reads_metadata) host->stages->collect(bytes, static_cast<size_t>(count), in_format, &carried);

    rgba_image& image = out->image;
    char reason[256];
    out->pixels = decode_image(bytes, count, &image.width, &image.height, reason, sizeof reason);
    // The encoded bytes go whether or not decoding worked, so the file and the pixels are not both
    // held while the steps run. When release owns them, bytes must not be read past this point.
    if (release) release->reset();
    if (!out->pixels) return decode_failed(name, source, reason);
    image.pixels = out->pixels.get();
    // With --strip nothing is carried, so nothing is said about it; a host
    // with nowhere to say it now has it said with the output.
    if (reads_metadata && host->keep_metadata && host->notes.say) host->stages->tell(&carried, host->notes);

    if (host && host->auto_orient) {
        if (carried.orientation != 1) {
            out->pixels = host->stages->orient(image, carried.orientation, &image.width, &image.height);
            if (!out->pixels) return decode_failed(name, source, "outofmem");
            // The turned pixels are in a new block that has replaced the old one, so the borrowed
            // pointer must be set again.
            image.pixels = out->pixels.get();
        }
        host->stages->upright(&carried);  // every orientation the output carries says so
    }
    return 1;
}

int run_steps_on(rgba_image* image, const chain_step* steps, size_t count, bool check_first) {
    if (check_first && !check_steps(steps, count)) return 0;  // the step's message stands
    for (size_t k = 0; k < count; ++k) {
        // Without check_first, a refusal at the third step leaves the changes of the first two in
        // the image.
        if (!steps[k].op(image, steps[k].params)) return 0;  // the operation's message stands
    }
    return 1;
}

int encode_output(const rgba_image& image, image_format format, metadata* carried, const host_options* host,
                  const output_target& target, const quality_estimate& own) {
    // These three live until the function returns because extras may point at splice while
    // encode_image runs.
    encode_extras extras;
    byte_buffer spliced;
    output_splice splice;
    if (host) {
        extras.jpeg_quality = host->jpeg_quality;
        // A kept quality is worked out only for JPEG output; for other formats kept_quality is not
        // called and the field is set to 92.
        if (host->jpeg_quality == quality_keep)
            extras.jpeg_quality = format == FMT_JPEG ? host->stages->kept_quality(own, host->notes) : 92;
        if (host->compact) extras.writers = host->stages->compact_writers;
        if (host->keep_metadata) {
            host->stages->splice(carried, format, &spliced, &splice);
            host->stages->tell(carried, host->notes);
            extras.splice = &splice;
        }
    }
    const encode_extras* given = host ? &extras : nullptr;
    if (target.path) return encode_image(target.path, image, format, given);
    return encode_image(*target.bytes, image, format, given);
}

int run_pipeline(const char* in_path, const char* out_path, const char* name, const chain_step* steps, size_t count,
                 bool check_first, const host_options* host) {
    if (!paths_given(name, in_path, out_path)) return 0;

    int64_t size = 0;
    heap_block bytes = read_file(in_path, &size);
    if (!bytes) return set_err_as(err_kind::read, "%s: cannot read %s", name, in_path);
    decoded_input in;
    if (!decode_input(name, in_path, bytes.get(), size, &bytes, host, &in)) return 0;
    if (!run_steps_on(&in.image, steps, count, check_first)) return 0;

    // Falls back on the format recognised from the input's bytes, not on the input's file name.
    const image_format out_format = format_from_path(out_path, in.format);
    const int written =
        encode_output(in.image, out_format, &in.carried, host, output_target{out_path, nullptr}, in.quality);
    // The pixels are freed on success and failure alike; in.image must not be used after this.
    in.pixels.reset();
    if (!written) return set_err_as(err_kind::write, "%s: cannot write %s", name, out_path);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail
