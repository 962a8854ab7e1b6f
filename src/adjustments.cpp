// SPDX-License-Identifier: MIT
#include "adjustments.h"

#include <cstring>

namespace pixtune::detail {
namespace {

#define PARAM(name, word, kind) {#name, word, param_kind::kind},
// Slots of params that the variadic part leaves unfilled are zeroed, and param_count stops at the
// first null name.
#define ADJUSTMENT(name, tool_name, kind, before_reading, ...) \
    {#name, tool_name, family::kind, before_reading, wrap_##name, {__VA_ARGS__}},
const adjustment_info table[] = {
#include "adjustments.def"
};
#undef ADJUSTMENT
#undef PARAM

}  // namespace

const adjustment_table registry = {table, sizeof table / sizeof table[0]};

// Matches the whole name, case included; name must not be null. The result points into the static
// table, so it is never freed.
const adjustment_info* find_adjustment(const char* name) {
    for (const adjustment_info& a : registry) {
        if (std::strcmp(a.name, name) == 0) return &a;
    }
    return nullptr;
}

}  // namespace pixtune::detail
