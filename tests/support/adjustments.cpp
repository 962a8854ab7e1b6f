// SPDX-License-Identifier: MIT
#include "adjustments.h"

#include <cstring>

#include "pixtune.h"

namespace fixture {

namespace {

// Binds one call with fixed valid parameters to each of the library's adjustments and, where the
// library can refuse a parameter, a second call with the message it must give. table() holds the
// list. all_adjustments() hands it out whole for tests that loop over it, and find_adjustment()
// searches it by name. Callers supply just the two paths, since the lambdas capture nothing and so
// convert to plain function pointers. The point arrays stand at namespace scope because such
// lambdas can still read them there.
const int curve_xs[] = {0, 80, 255};
// Paired with curve_xs by index: the points are (0, 10), (80, 140) and (255, 240). The count 3 in
// the curves entry has to match the length of both arrays.
const int curve_ys[] = {10, 140, 240};
// 256 lies outside a level: refused after decoding, unlike the count, the
// channel mode and the pointers, which curves checks before reading.
const int bad_curve_xs[] = {0, 256};
// Both values are in range, so the x of 256 is the one fault in the refused call.
const int bad_curve_ys[] = {0, 255};

// Built on first use, so that a test registered during static initialisation
// may already read it.
const std::vector<adjustment>& table() {
    // Initialised once, even when several threads make the first call together, and never changed
    // afterwards.
    static const std::vector<adjustment> list = {
        {"brightness", family::tone, [](const char* i, const char* o) { return pixtune_brightness(i, o, 25); },
         [](const char* i, const char* o) { return pixtune_brightness(i, o, 101); },
         "brightness: value 101 out of range -100..+100"},
        {"contrast", family::tone, [](const char* i, const char* o) { return pixtune_contrast(i, o, 40); },
         [](const char* i, const char* o) { return pixtune_contrast(i, o, 101); },
         "contrast: value 101 out of range -100..+100"},
        {"invert", family::tone, [](const char* i, const char* o) { return pixtune_invert(i, o); }, nullptr, nullptr},
        {"gamma", family::tone, [](const char* i, const char* o) { return pixtune_gamma(i, o, 0.6f); },
         [](const char* i, const char* o) { return pixtune_gamma(i, o, 9.0f); }, "gamma: 9 out of range 0.1..5.0"},
        {"levels", family::tone, [](const char* i, const char* o) { return pixtune_levels(i, o, 20, 220, 1.4f); },
         // every one of the three is bad: the first check decides the message
         [](const char* i, const char* o) { return pixtune_levels(i, o, 300, 10, 9.0f); },
         "levels: black/white point out of range 0..255"},
        {"auto_levels", family::tone, [](const char* i, const char* o) { return pixtune_auto_levels(i, o); }, nullptr,
         nullptr},
        {"curves", family::tone,
         [](const char* i, const char* o) { return pixtune_curves(i, o, 3, curve_xs, curve_ys, 0); },
         [](const char* i, const char* o) { return pixtune_curves(i, o, 2, bad_curve_xs, bad_curve_ys, 0); },
         "curves: points must be in 0..255"},
        {"vignette", family::tone, [](const char* i, const char* o) { return pixtune_vignette(i, o, 70, 30); },
         [](const char* i, const char* o) { return pixtune_vignette(i, o, 101, 0); },
         "vignette: strength 101 out of range 0..100"},
        {"grayscale", family::colour, [](const char* i, const char* o) { return pixtune_grayscale(i, o); }, nullptr,
         nullptr},
        {"sepia", family::colour, [](const char* i, const char* o) { return pixtune_sepia(i, o); }, nullptr, nullptr},
        {"replace", family::colour,
         [](const char* i, const char* o) { return pixtune_replace(i, o, 128, 128, 128, 255, 0, 0, 60); },
         [](const char* i, const char* o) { return pixtune_replace(i, o, 256, 0, 0, 0, 0, 0, 256); },
         "replace: color components must be 0..255"},
        {"white_balance", family::colour, [](const char* i, const char* o) { return pixtune_white_balance(i, o, 35); },
         [](const char* i, const char* o) { return pixtune_white_balance(i, o, 51); },
         "white_balance: temperature 51 out of range -50..+50"},
        {"colorize", family::colour,
         [](const char* i, const char* o) { return pixtune_colorize(i, o, 30, 200, 90, 55); },
         [](const char* i, const char* o) { return pixtune_colorize(i, o, 300, 0, 0, 101); },
         "colorize: color components must be 0..255"},
        {"saturation", family::colour, [](const char* i, const char* o) { return pixtune_saturation(i, o, 45); },
         [](const char* i, const char* o) { return pixtune_saturation(i, o, 101); },
         "saturation: value 101 out of range -100..+100"},
        {"hue", family::colour, [](const char* i, const char* o) { return pixtune_hue(i, o, -75); }, nullptr, nullptr},
        {"selective", family::colour,
         [](const char* i, const char* o) {
             // 200 and 180, the first and third values, lie outside -100..100, so the limit in the
             // message below does not apply to them. The refused call breaks it with 500 as the
             // second and fourth.
             return pixtune_selective(i, o, 200, 100, 180, -100, -100, 50, 50, 100, 100);
         },
         [](const char* i, const char* o) { return pixtune_selective(i, o, 0, 500, 0, 500, 0, 0, 0, 0, 0); },
         "selective: adjustments must be in -100..100"},
        {"color_balance", family::colour,
         [](const char* i, const char* o) {
             // Both ends of the range, 100 and -100, are among the valid values; the refused call
             // goes one past, to 101.
             return pixtune_color_balance(i, o, 100, -100, 0, 0, 50, -50, -100, 0, 100);
         },
         [](const char* i, const char* o) { return pixtune_color_balance(i, o, 101, 0, 0, 0, 0, 0, 0, 0, 0); },
         "color_balance: values must be in -100..100"},
    };
    // The vector lives until the program ends, so references and entry pointers taken from it stay
    // valid that long.
    return list;
}

}  // namespace

const std::vector<adjustment>& all_adjustments() { return table(); }

// Compares exactly, letter case and underscores included: "auto_levels" is found, "auto-levels" is
// not. The name must not be null, as strcmp reads it.
const adjustment* find_adjustment(const char* name) {
    for (const adjustment& a : table()) {
        // The loop variable has to be a reference: with a copy, the address returned would die
        // with the iteration.
        if (std::strcmp(a.name, name) == 0) return &a;
    }
    return nullptr;
}

}  // namespace fixture
