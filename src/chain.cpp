// SPDX-License-Identifier: MIT
// Chains: several adjustments between one decode and one encode, through the
// same sequence as every export.
#include "chain.h"

#include "error.h"

namespace pixtune::detail {

int check_steps(const chain_step* steps, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        // A fresh pixel for every step, so that no step is tried on what the
        // one before made of it; any colour will do, since only parameters
        // are ever refused. A coloured, half-transparent one takes each pass
        // through its general case.
        unsigned char pixel[4] = {200, 120, 40, 128};
        rgba_image probe{1, 1, pixel};
        if (!steps[k].op(&probe, steps[k].params)) return 0;  // the step's message stands
    }
    clear_err();
    return 1;
}

int run_chain(const char* in_path, const char* out_path, const chain_step* steps, size_t count) {
    // Every step's parameters are checked before the first pass, so a
    // refusal in the last step costs no pass over the image, and the chain,
    // like one adjustment, fails with no pixel changed.
    return run_pipeline(in_path, out_path, "chain", steps, count, true, nullptr);
}

int run_steps(const char* name, const char* in_path, const char* out_path, const chain_step* steps, size_t count,
              const host_options* host) {
    return run_pipeline(in_path, out_path, name, steps, count, true, host);
}

}  // namespace pixtune::detail
