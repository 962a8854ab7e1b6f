// SPDX-License-Identifier: MIT
// Runs an adjustment over every level 0..255 (R = G = B, alpha varying) and
// gives back each channel's mapping, checking alpha on the way.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "fixture.h"

namespace fixture {

struct level_maps {
    std::array<int, 256> red{}, green{}, blue{};
};

inline level_maps map_levels(const std::function<int(const char*, const char*)>& call) {
    level_maps maps;
    const image input = all_levels();
    const image output = through(input, call);
    EXPECT_EQ(output.width, 256) << "the adjustment failed";
    if (output.width != 256) return maps;
    for (int x = 0; x < 256; ++x) {
        const rgba p = output.at(x, 0);
        maps.red[x] = p[0];
        maps.green[x] = p[1];
        maps.blue[x] = p[2];
        EXPECT_EQ(p[3], input.at(x, 0)[3]) << "alpha changed at level " << x;
    }
    return maps;
}

}  // namespace fixture
