// SPDX-License-Identifier: MIT
#include "pass_seam.h"

#include "pipeline.h"

namespace {
pixtune::detail::rgba_image* target = nullptr;
long runs = 0;
}  // namespace

namespace bench {
void set_pass_image(pixtune::detail::rgba_image* image) { target = image; }
long pass_seam_runs() { return runs; }
}  // namespace bench

// The same declarations as src/pipeline.h: if that header changes them, this
// file no longer builds, and if the unit gains a function that other units
// call, the link reports these two twice. Either way the pass benchmark
// fails to build rather than measuring the wrong thing.
namespace pixtune::detail {

bool paths_given(const char*, const char* in_path, const char* out_path) { return in_path && out_path; }

int run_sequence(const char*, const char*, const char*, int (*adjust)(void* context, rgba_image& image),
                 void* context, const host_options*) {
    ++runs;
    return adjust(context, *target);
}

}  // namespace pixtune::detail
