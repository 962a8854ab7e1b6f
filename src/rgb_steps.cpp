// SPDX-License-Identifier: MIT
#include "rgb_steps.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "adjustments.h"
#include "pixel_pass.h"

namespace pixtune::detail {
namespace {

struct free_block {
    void operator()(unsigned char* p) const { std::free(p); }
};
using block = std::unique_ptr<unsigned char[], free_block>;

void run_all(rgba_image& image, const chain_step* steps, size_t count) {
    for (size_t k = 0; k < count; ++k) steps[k].op(&image, steps[k].params);
}

// Pixels of a block of the pixel route: 192 KiB of RGBA, in the second-level
// cache, and few enough calls of each step over a large image that their
// set-up (a step's own tables or constants) costs nothing to speak of.
constexpr uint64_t block_pixels = 48 * 1024;

}  // namespace

void widen_rgb(const unsigned char* rgb, unsigned char* rgba, uint64_t pixels) {
    for (uint64_t k = 0; k < pixels; ++k, rgb += 3, rgba += 4) {
        rgba[0] = rgb[0];
        rgba[1] = rgb[1];
        rgba[2] = rgb[2];
        rgba[3] = 255;
    }
}

void narrow_rgb(const unsigned char* rgba, unsigned char* rgb, uint64_t pixels) {
    for (uint64_t k = 0; k < pixels; ++k, rgb += 3, rgba += 4) {
        rgb[0] = rgba[0];
        rgb[1] = rgba[1];
        rgb[2] = rgba[2];
    }
}

step_reach reach_of(pixel_op op) {
    // The adjustments whose whole work is tables of one channel's level
    // (src/channel_tables.h, apply_tables) or one channel's complement.
    for (pixel_op channel : {wrap_brightness, wrap_contrast, wrap_invert, wrap_gamma, wrap_levels, wrap_curves,
                             wrap_white_balance, wrap_colorize, wrap_color_balance})
        if (op == channel) return step_reach::channel;
    // Those whose pixel's new levels come from its own three alone.
    for (pixel_op pixel : {wrap_grayscale, wrap_sepia, wrap_replace, wrap_saturation, wrap_hue, wrap_selective})
        if (op == pixel) return step_reach::pixel;
    return step_reach::image;
}

bool run_steps_rgb(const unsigned char* in, unsigned char* out, int32_t width, int32_t height,
                   const chain_step* steps, size_t count) {
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    step_reach widest = step_reach::channel;
    for (size_t k = 0; k < count; ++k) {
        const step_reach r = reach_of(steps[k].op);
        if (r > widest) widest = r;
    }
    if (widest == step_reach::channel) {
        // Pixel k of the probe is (k, k, k): after the steps, its three
        // channels are the three tables' entries for level k.
        unsigned char probe[256 * 4];
        for (int k = 0; k < 256; ++k) {
            probe[4 * k] = probe[4 * k + 1] = probe[4 * k + 2] = static_cast<unsigned char>(k);
            probe[4 * k + 3] = 255;
        }
        rgba_image row{256, 1, probe};
        run_all(row, steps, count);
        level_table red, green, blue;
        for (int k = 0; k < 256; ++k) {
            red[k] = probe[4 * k];
            green[k] = probe[4 * k + 1];
            blue[k] = probe[4 * k + 2];
        }
        apply_tables_rgb(in, out, pixels, red, green, blue);
        return true;
    }
    const uint64_t at_once = widest == step_reach::pixel && pixels > block_pixels ? block_pixels : pixels;
    block work(static_cast<unsigned char*>(std::malloc(static_cast<size_t>(at_once) * 4)));
    if (!work) return false;
    if (widest == step_reach::image) {
        widen_rgb(in, work.get(), pixels);
        rgba_image image{width, height, work.get()};
        run_all(image, steps, count);
        narrow_rgb(work.get(), out, pixels);
        return true;
    }
    // Each block as a row of its own: a pixel step sees nothing of where
    // its pixels lie.
    for (uint64_t first = 0; first < pixels; first += at_once) {
        const uint64_t n = pixels - first < at_once ? pixels - first : at_once;
        widen_rgb(in + 3 * first, work.get(), n);
        rgba_image part{static_cast<int32_t>(n), 1, work.get()};
        run_all(part, steps, count);
        narrow_rgb(work.get(), out + 3 * first, n);
    }
    return true;
}

}  // namespace pixtune::detail
