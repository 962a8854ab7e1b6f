// SPDX-License-Identifier: MIT
#include "pipeline.h"

#include "error.h"
#include "image_file.h"

namespace pixtune::detail {

bool paths_given(const char* name, const char* in_path, const char* out_path) {
    if (in_path && out_path) return true;
    return set_err("%s: NULL input/output", name);
}

int run_sequence(const char* name, const char* in_path, const char* out_path,
                 int (*adjust)(void* context, rgba_image& image), void* context) {
    if (!paths_given(name, in_path, out_path)) return 0;

    int64_t size = 0;
    heap_block bytes = read_file(in_path, &size);
    if (!bytes) return set_err("%s: cannot read %s", name, in_path);
    const image_format in_format = detect_format(bytes.get(), static_cast<uint64_t>(size));
    if (in_format == FMT_NONE) {
        bytes.reset();
        return set_err("%s: unsupported image format: %s", name, in_path);
    }

    rgba_image image{0, 0, nullptr};
    char reason[256];
    heap_block pixels = decode_image(bytes.get(), size, &image.width, &image.height, reason, sizeof reason);
    bytes.reset();
    if (!pixels) return set_err("%s: cannot decode %s (%s)", name, in_path, reason);

    image.pixels = pixels.get();
    if (!adjust(context, image)) return 0;  // the adjustment's message stands

    const int written = encode_image(out_path, image, format_from_path(out_path, in_format));
    pixels.reset();
    if (!written) return set_err("%s: cannot write %s", name, out_path);
    clear_err();
    return 1;
}

}  // namespace pixtune::detail
