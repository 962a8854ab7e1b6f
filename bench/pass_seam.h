// SPDX-License-Identifier: MIT
// The pass of any adjustment, reached in memory through its exported
// function: this program defines the three functions of the library's
// pipeline unit (src/pipeline.cpp) itself, so the linker takes them from here
// and leaves that unit of the static archive out. An export then runs its
// parameter checks and its pass on the image set here, with no file, decode
// or encode around it.
#pragma once

#include "image.h"

namespace bench {

// The image the next call works on; must stay set for the call.
void set_pass_image(pixtune::detail::rgba_image* image);

// How many times the seam ran since the last reset: a call that never reached
// it took a path through the real pipeline (the unit's shape changed) and
// measured nothing.
long pass_seam_runs();

}  // namespace bench
