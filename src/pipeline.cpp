// SPDX-License-Identifier: MIT
#include "pipeline.h"

#include "chain.h"
#include "error.h"
#include "image_file.h"
#include "metadata.h"

namespace pixtune::detail {

bool paths_given(const char* name, const char* in_path, const char* out_path) {
    if (in_path && out_path) return true;
    return set_err("%s: NULL input/output", name);
}

int run_op(const char* in_path, const char* out_path, const char* name, pixel_op op, const op_params& params) {
    const chain_step step{op, params};
    return run_pipeline(in_path, out_path, name, &step, 1, false, nullptr);
}

int run_checked_op(const char* in_path, const char* out_path, const char* name, shape_check before_reading,
                   pixel_op op, const op_params& params, const host_options* host) {
    if (!paths_given(name, in_path, out_path)) return 0;
    if (before_reading && !before_reading(params)) return 0;
    const chain_step step{op, params};
    return run_pipeline(in_path, out_path, name, &step, 1, false, host);
}

int run_pipeline(const char* in_path, const char* out_path, const char* name, const chain_step* steps, size_t count,
                 bool check_first, const host_options* host) {
    if (!paths_given(name, in_path, out_path)) return 0;

    int64_t size = 0;
    heap_block bytes = read_file(in_path, &size);
    if (!bytes) return set_err("%s: cannot read %s", name, in_path);
    const image_format in_format = detect_format(bytes.get(), static_cast<uint64_t>(size));
    if (in_format == FMT_NONE) {
        bytes.reset();
        return set_err("%s: unsupported image format: %s", name, in_path);
    }

    // What the input carries is taken from its bytes before they go.
    metadata carried;
    const bool reads_metadata = host && (host->keep_metadata || host->auto_orient);
    if (reads_metadata) collect_metadata(bytes.get(), static_cast<size_t>(size), in_format, &carried);

    rgba_image image{0, 0, nullptr};
    char reason[256];
    heap_block pixels = decode_image(bytes.get(), size, &image.width, &image.height, reason, sizeof reason);
    bytes.reset();
    if (!pixels) return set_err("%s: cannot decode %s (%s)", name, in_path, reason);
    image.pixels = pixels.get();
    // With --strip nothing is carried, so nothing is said about it.
    if (reads_metadata && host->keep_metadata) tell_notes(&carried, host->notes);

    if (host && host->auto_orient) {
        if (carried.orientation != 1) {
            pixels = oriented_pixels(image, carried.orientation, &image.width, &image.height);
            if (!pixels) return set_err("%s: cannot decode %s (%s)", name, in_path, "outofmem");
            image.pixels = pixels.get();
        }
        mark_upright(&carried);  // every orientation the output carries says so
    }
    if (check_first && !check_steps(steps, count)) return 0;  // the step's message stands
    for (size_t k = 0; k < count; ++k) {
        if (!steps[k].op(&image, steps[k].params)) return 0;  // the operation's message stands
    }

    const image_format out_format = format_from_path(out_path, in_format);
    encode_extras extras;
    byte_buffer spliced;
    output_splice splice;
    if (host) {
        extras.jpeg_quality = host->jpeg_quality;
        extras.compact = host->compact;
        if (host->keep_metadata) {
            metadata_splice(&carried, out_format, &spliced, &splice);
            tell_notes(&carried, host->notes);
            extras.splice = &splice;
        }
    }
    const int written = encode_image(out_path, image, out_format, host ? &extras : nullptr);
    pixels.reset();
    if (!written) return set_err("%s: cannot write %s", name, out_path);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail
