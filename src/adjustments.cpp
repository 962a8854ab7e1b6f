// SPDX-License-Identifier: MIT
#include "adjustments.h"

#include <cstring>

namespace pixtune::detail {
namespace {

// Expands the entries of adjustments.def into one constant array, which the registry exposes for
// lookup by name.
#define PARAM(name, word, kind) {#name, word, param_kind::kind},
#define ADJUSTMENT(name, tool_name, kind, before_reading, ...) \
    {#name, tool_name, family::kind, before_reading, wrap_##name, {__VA_ARGS__}},
const adjustment_info table[] = {
#include "adjustments.def"
};
#undef ADJUSTMENT
#undef PARAM

}  // namespace

const adjustment_table registry = {table, sizeof table / sizeof table[0]};

size_t adjustment_info::param_count() const {
    // Parameters left out of an entry are zero-initialised, so the first null name ends the list;
    // the bound stops a full one.
    size_t n = 0;
    while (n < max_params && params[n].name) ++n;
    return n;
}

size_t adjustment_info::int_slot(size_t k) const {
    // Counts the integer parameters before k: for kinds integer, non-integer, integer, k = 2 gives
    // slot 1.
    size_t slot = 0;
    for (size_t j = 0; j < k; ++j) slot += params[j].kind == param_kind::integer ? 1 : 0;
    return slot;
}

const adjustment_info* find_adjustment(const char* name) {
    for (const adjustment_info& a : registry) {
        if (std::strcmp(a.name, name) == 0) return &a;
    }
    return nullptr;
}

}  // namespace pixtune::detail
