// SPDX-License-Identifier: MIT
// The seventeen adjustments as the benchmarks call them: one parameter set
// each, chosen to do real work on a photograph (no value that asks for no
// change, which some passes skip).
#pragma once

#include "pixtune.h"

namespace bench {

struct adjustment {
    const char* name;
    int (*call)(const char* in_path, const char* out_path);
    bool hsv;  // goes through the HSV round trip: also measured on random pixels
};

inline int curve_call(const char* in, const char* out) {
    static const int xs[] = {0, 64, 128, 192, 255}, ys[] = {0, 48, 140, 210, 255};
    return pixtune_curves(in, out, 5, xs, ys, 0);
}

inline const adjustment adjustments[] = {
    {"brightness", [](const char* in, const char* out) { return pixtune_brightness(in, out, 20); }, false},
    {"contrast", [](const char* in, const char* out) { return pixtune_contrast(in, out, 30); }, false},
    {"invert", [](const char* in, const char* out) { return pixtune_invert(in, out); }, false},
    {"gamma", [](const char* in, const char* out) { return pixtune_gamma(in, out, 1.8f); }, false},
    {"levels", [](const char* in, const char* out) { return pixtune_levels(in, out, 16, 235, 1.1f); }, false},
    {"auto_levels", [](const char* in, const char* out) { return pixtune_auto_levels(in, out); }, false},
    {"curves", curve_call, false},
    {"vignette", [](const char* in, const char* out) { return pixtune_vignette(in, out, 60, 80); }, false},
    {"grayscale", [](const char* in, const char* out) { return pixtune_grayscale(in, out); }, false},
    {"sepia", [](const char* in, const char* out) { return pixtune_sepia(in, out); }, false},
    {"replace",
     [](const char* in, const char* out) { return pixtune_replace(in, out, 230, 130, 40, 40, 130, 230, 90); },
     false},
    {"white_balance", [](const char* in, const char* out) { return pixtune_white_balance(in, out, 30); }, false},
    {"colorize", [](const char* in, const char* out) { return pixtune_colorize(in, out, 255, 128, 0, 40); },
     false},
    {"saturation", [](const char* in, const char* out) { return pixtune_saturation(in, out, 40); }, true},
    {"hue", [](const char* in, const char* out) { return pixtune_hue(in, out, 90); }, true},
    {"selective",
     [](const char* in, const char* out) { return pixtune_selective(in, out, 30, 20, 60, 20, 10, -10, 0, -20, 5); },
     true},
    {"color_balance",
     [](const char* in, const char* out) { return pixtune_color_balance(in, out, 10, -10, 5, 0, 10, -5, -5, 0, 10); },
     false},
};

}  // namespace bench
