// SPDX-License-Identifier: MIT
// The adjustments on a decoded image, one per file in src/adjust/, and the
// table of all of them (src/adjustments.def) that every host derives from.
// Each wrap_NAME is the pixel_op pixtune_NAME hands run_op: it reads its
// slots of the parameter set as the table lays them out, checks them, and
// makes its pass (src/pipeline.h has the contract).
#pragma once

#include <cstddef>

#include "pipeline.h"

namespace pixtune::detail {

#define ADJUSTMENT(name, ...) int wrap_##name(rgba_image* image, const op_params& params);
#include "adjustments.def"
#undef ADJUSTMENT

// The work of the larger adjustments, which their wrap_ functions forward
// to; each returns 1 or 0 as a pixel_op does.
int op_gamma(rgba_image* image, float gamma);
int op_levels(rgba_image* image, int black, int white, float gamma);
int op_auto_levels(rgba_image* image);
int op_curves(rgba_image* image, const curve_params& curve);

// What pixtune_curves checks before reading its input: the pointers, the
// count of points, the channel mode, in this order. wrap_curves checks it
// too, for a chain's step.
int check_curve_shape(const op_params& params);

// ---- the table ------------------------------------------------------------

enum class family { tone, colour };

// Where a parameter goes in the parameter set: an int into the next free
// slot of ints[], the float into number, curves' four into curve.
enum class param_kind { integer, number, curve_count, curve_xs, curve_ys, curve_mode };

constexpr size_t max_params = 9;

struct param_info {
    const char* name;  // the header's
    const char* word;  // the tool's, in its usage lines
    param_kind kind;
};

struct adjustment_info {
    const char* name;       // pixtune_NAME's, and the name string of its messages
    const char* tool_name;  // the tool's subcommand
    family kind;
    shape_check before_reading;  // null but for curves
    pixel_op op;
    param_info params[max_params];  // in the header's order; unused ones have no name

    constexpr size_t param_count() const {
        size_t n = 0;
        while (n < max_params && params[n].name) ++n;
        return n;
    }
    // The slot of ints[] that params[k], an integer, fills.
    constexpr size_t int_slot(size_t k) const {
        size_t slot = 0;
        for (size_t j = 0; j < k; ++j) slot += params[j].kind == param_kind::integer ? 1 : 0;
        return slot;
    }
};

struct adjustment_table {
    const adjustment_info* first;
    size_t size;
    const adjustment_info* begin() const { return first; }
    const adjustment_info* end() const { return first + size; }
};

// Every adjustment, in the header's order.
extern const adjustment_table registry;

// The entry of that name (the library's, "white_balance"), or null.
const adjustment_info* find_adjustment(const char* name);

}  // namespace pixtune::detail
