// SPDX-License-Identifier: MIT
// The instruction sets a test of kernels runs on: every set this machine
// has, and a scope that forces one (for tests linking pixtune_testing,
// whose build has force_kernels).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kernels.h"

namespace fixture {

struct named_set {
    pixtune::detail::kernel_set set;
    const char* name;
};

// Every set this machine can run; the best one last, so that a failure in
// a narrower set shows first.
inline std::vector<named_set> machine_sets() {
    using pixtune::detail::kernel_set;
    std::vector<named_set> sets;
    for (const named_set& s : {named_set{kernel_set::portable, "portable"}, named_set{kernel_set::sse2, "sse2"},
                               named_set{kernel_set::avx2, "avx2"}, named_set{kernel_set::neon, "neon"}}) {
        if (pixtune::detail::kernels_available(s.set)) sets.push_back(s);
    }
    return sets;
}

// Forces a set for one scope.
class forced {
public:
    explicit forced(pixtune::detail::kernel_set set) { EXPECT_TRUE(pixtune::detail::force_kernels(set)); }
    ~forced() { pixtune::detail::unforce_kernels(); }
    forced(const forced&) = delete;
    forced& operator=(const forced&) = delete;
};

}  // namespace fixture
