// SPDX-License-Identifier: MIT
// Chains: several adjustments between one decode and one encode, through the
// same sequence as every export.
#include "chain.h"

#include "error.h"
#include "pipeline.h"

namespace pixtune::detail {

int check_steps(const chain_step* steps, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        // A fresh pixel for every step, so that no step is tried on what the
        // one before made of it; any colour will do, since only parameters
        // are ever refused. A coloured, half-transparent one takes each pass
        // through its general case.
        unsigned char pixel[4] = {200, 120, 40, 128};
        rgba_image probe{1, 1, pixel};
        if (!steps[k].adjust(steps[k].context, probe)) return 0;  // the step's message stands
    }
    clear_err();
    return 1;
}

int run_chain(const char* in_path, const char* out_path, const chain_step* steps, size_t count) {
    return run_steps("chain", in_path, out_path, steps, count, nullptr);
}

int run_steps(const char* name, const char* in_path, const char* out_path, const chain_step* steps, size_t count,
              const host_options* host) {
    const auto run_all = [steps, count](rgba_image& image) {
        // Every step's parameters are checked before the first pass, so a
        // refusal in the last step costs no pass over the image, and the
        // chain, like one adjustment, fails with no pixel changed.
        if (!check_steps(steps, count)) return 0;
        for (size_t k = 0; k < count; ++k) {
            if (!steps[k].adjust(steps[k].context, image)) return 0;
        }
        return 1;
    };
    return run_sequence(name, in_path, out_path, run_all, host);
}

}  // namespace pixtune::detail
