// SPDX-License-Identifier: MIT
// The memory API's fuzz target: arbitrary bytes from decode to encode.
//
// Each input is decoded three ways (as it is, turned upright, without its
// metadata). A failure must be a decode's (or memory's), with a message
// that begins "decode: " and no image. A decoded image takes a refused step
// without a pixel changing, then a chain chosen by the input; its pixels as
// RGB (three bytes a pixel) must come out of the same chain as the RGBA
// ones do. It is then encoded to each format, plain and compact, its notes
// one printable line each; every output must decode again to the same size
// and orientation (a BMP carries none), a PNG to exactly the image's pixels.
// A JPEG more than 65535 pixels on a side must fail as a write. Any
// departure aborts, and so does every sanitizer report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input_limits.h"
#include "pixtune_mem.h"

namespace {

constexpr uint64_t max_adjusted_pixels = uint64_t{1} << 16;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "pixtune_mem_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

bool printable_line(const char* text) {
    if (!*text) return false;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

void check_note(void*, const char* text) {
    if (!printable_line(text)) fail("note", text);
}

pixtune_mem_step step(const char* name, std::vector<int> ints, float number = 0.0f) {
    pixtune_mem_step s{};
    s.name = name;
    for (size_t k = 0; k < ints.size(); ++k) s.ints[k] = ints[k];
    s.number = number;
    return s;
}

const int curve_xs[] = {0, 64, 192, 255};
const int curve_ys[] = {0, 90, 170, 255};

// A chain of steps of every reach: a channel's, a pixel's, the image's.
std::vector<pixtune_mem_step> chain_for(uint8_t choice) {
    pixtune_mem_step curves = step("curves", {});
    curves.curve_count = 4;
    curves.curve_xs = curve_xs;
    curves.curve_ys = curve_ys;
    switch (choice % 4) {
        case 0: return {step("brightness", {15}), step("levels", {10, 240}, 1.3f), curves};
        case 1: return {step("saturation", {-40}), step("hue", {75}), step("selective", {120, 10, 40, 5, 5, -10, 0, 20, 0})};
        case 2: return {step("auto-levels", {}), step("vignette", {40, 70}), step("sepia", {})};
        default: return {step("white_balance", {-12}), step("color_balance", {5, 0, -5, 0, 10, 0, -5, 0, 5}),
                         step("replace", {255, 255, 255, 0, 0, 0, 40})};
    }
}

size_t byte_count(const pixtune_mem_image* image) {
    return size_t(pixtune_mem_image_width(image)) * size_t(pixtune_mem_image_height(image)) * 4;
}

void check_outputs(pixtune_mem_image* image, unsigned flags) {
    const int32_t width = pixtune_mem_image_width(image), height = pixtune_mem_image_height(image);
    const int orientation = pixtune_mem_image_orientation(image);
    for (int format : {PIXTUNE_MEM_JPEG, PIXTUNE_MEM_PNG, PIXTUNE_MEM_BMP}) {
        for (int compact : {0, 1}) {
            pixtune_mem_encode_options o = PIXTUNE_MEM_ENCODE_OPTIONS_INIT;
            o.format = format;
            o.compact = compact;
            o.quality = compact ? PIXTUNE_MEM_QUALITY_KEEP : 0;  // the input's own, else 92
            o.note = check_note;
            unsigned char* bytes = nullptr;
            size_t count = 0;
            pixtune_mem_error err;
            const int ok = pixtune_mem_encode_to_buffer(image, &o, &bytes, &count, &err);
            if (format == PIXTUNE_MEM_JPEG && (width > 65535 || height > 65535)) {
                if (ok || err.code != PIXTUNE_MEM_ERR_WRITE || bytes) fail("wide JPEG", err.message);
                continue;
            }
            if (!ok || err.code != PIXTUNE_MEM_OK || err.message[0] || !bytes || !count) fail("encode", err.message);
            pixtune_mem_image* back = nullptr;
            if (!pixtune_mem_decode(bytes, count, 0, &back, &err)) fail("decode of an output", err.message);
            pixtune_mem_free(bytes);
            if (pixtune_mem_image_width(back) != width || pixtune_mem_image_height(back) != height)
                fail("output size", std::to_string(format));
            const int expected = format == PIXTUNE_MEM_BMP || (flags & PIXTUNE_MEM_NO_METADATA) ? 1 : orientation;
            if (pixtune_mem_image_orientation(back) != expected)
                fail("output orientation", std::to_string(pixtune_mem_image_orientation(back)));
            const int own = pixtune_mem_image_quality(image, nullptr);
            int exact = 0;
            if (format == PIXTUNE_MEM_JPEG &&
                (pixtune_mem_image_quality(back, &exact) != (compact && own ? own : 92) || !exact))
                fail("output quality", std::to_string(pixtune_mem_image_quality(back, nullptr)));
            if (format == PIXTUNE_MEM_PNG &&
                std::memcmp(pixtune_mem_image_pixels(back), pixtune_mem_image_pixels(image), byte_count(image)) != 0)
                fail("PNG pixels", compact ? "compact" : "plain");
            pixtune_mem_image_free(back);
        }
    }
}

void check_decoded(pixtune_mem_image* image, unsigned flags, uint8_t choice) {
    unsigned char* pixels = pixtune_mem_image_pixels(image);
    const size_t count = byte_count(image);
    const std::vector<unsigned char> before(pixels, pixels + count);
    pixtune_mem_error err;
    const pixtune_mem_step refused[] = {step("invert", {}), step("contrast", {-101})};
    if (pixtune_mem_apply(image, refused, 2, &err) || err.code != PIXTUNE_MEM_ERR_PARAMETER ||
        std::strcmp(err.message, "contrast: value -101 out of range -100..+100") != 0)
        fail("refused step", err.message);
    if (std::memcmp(pixels, before.data(), count) != 0) fail("refused step", "pixels changed");

    const std::vector<pixtune_mem_step> chain = chain_for(choice);
    // The same pixels as RGB, alpha set aside.
    std::vector<unsigned char> rgb;
    rgb.reserve(count / 4 * 3);
    for (size_t k = 0; k < count; ++k) {
        if (k % 4 != 3) rgb.push_back(pixels[k]);
    }
    if (!pixtune_mem_apply(image, chain.data(), chain.size(), &err)) fail("apply", err.message);
    if (!pixtune_mem_apply_pixels(rgb.data(), pixtune_mem_image_width(image), pixtune_mem_image_height(image), 3,
                                  chain.data(), chain.size(), &err))
        fail("apply to RGB", err.message);
    // Only where alpha was 255 must RGB agree: alpha takes part in no step,
    // so it must agree everywhere.
    for (size_t k = 0, j = 0; k < count; ++k) {
        if (k % 4 == 3) {
            if (pixels[k] != before[k]) fail("alpha", "changed by a step");
            continue;
        }
        if (rgb[j++] != pixels[k]) fail("RGB", "not the RGBA result at byte " + std::to_string(k));
    }
    check_outputs(image, flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (fuzz_input::skipped(data, size)) return -1;  // not added to the corpus
    for (unsigned flags : {0u, unsigned{PIXTUNE_MEM_AUTO_ORIENT}, unsigned{PIXTUNE_MEM_NO_METADATA}}) {
        pixtune_mem_image* image = reinterpret_cast<pixtune_mem_image*>(1);
        pixtune_mem_error err;
        if (!pixtune_mem_decode(data, size, flags, &image, &err)) {
            if (image || (err.code != PIXTUNE_MEM_ERR_DECODE && err.code != PIXTUNE_MEM_ERR_MEMORY) ||
                std::strncmp(err.message, "decode: ", 8) != 0 || !printable_line(err.message))
                fail("decode failure", err.message);
            return 0;
        }
        if (err.code != PIXTUNE_MEM_OK || err.message[0]) fail("decode success", err.message);
        const int orientation = pixtune_mem_image_orientation(image);
        if (orientation < 1 || orientation > 8 || ((flags & PIXTUNE_MEM_AUTO_ORIENT) && orientation != 1))
            fail("orientation", std::to_string(orientation));
        if (uint64_t(pixtune_mem_image_width(image)) * uint64_t(pixtune_mem_image_height(image)) <= max_adjusted_pixels)
            check_decoded(image, flags, size > 0 ? data[size / 2] : 0);
        pixtune_mem_image_free(image);
    }
    return 0;
}
