// SPDX-License-Identifier: MIT
// Calls an adjustment's export, pixtune_NAME, with a parameter set laid out
// as the library's table says (src/adjustments.def): the table, expanded
// here without any of the library's internals, gives each export's address
// and the kinds of its parameters, and the kinds its C signature.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>

#include "../src/adjustments.h"  // the table's kinds
#include "pipeline.h"
#include "pixtune.h"

namespace bench {

struct export_entry {
    const char* name;
    void (*function)();  // pixtune_NAME, called through its own type below
    pixtune::detail::param_kind kinds[pixtune::detail::max_params];
    size_t count;
};

#define PARAM(name, word, kind) pixtune::detail::param_kind::kind,
#define ADJUSTMENT(name, tool_name, family, before_reading, ...)                                   \
    {#name, reinterpret_cast<void (*)()>(&pixtune_##name), {__VA_ARGS__},                           \
     std::initializer_list<pixtune::detail::param_kind>{__VA_ARGS__}.size()},
inline const export_entry exports[] = {
#include "adjustments.def"
};
#undef ADJUSTMENT
#undef PARAM

constexpr size_t export_count = sizeof exports / sizeof exports[0];

// The export's result, or -1 for a name the table lacks or a signature of a
// shape this function does not know (a new one needs a case here).
inline int call_export(const char* name, const char* in, const char* out, const pixtune::detail::op_params& p) {
    const export_entry* e = nullptr;
    for (const export_entry& x : exports) {
        if (std::strcmp(x.name, name) == 0) e = &x;
    }
    if (!e) return -1;
    std::string shape;
    for (size_t k = 0; k < e->count; ++k) shape += "ifcxym"[static_cast<int>(e->kinds[k])];
    using ints_0 = int (*)(const char*, const char*);
    using ints_1 = int (*)(const char*, const char*, int);
    using ints_2 = int (*)(const char*, const char*, int, int);
    using ints_4 = int (*)(const char*, const char*, int, int, int, int);
    using ints_7 = int (*)(const char*, const char*, int, int, int, int, int, int, int);
    using ints_9 = int (*)(const char*, const char*, int, int, int, int, int, int, int, int, int);
    using number_1 = int (*)(const char*, const char*, float);
    using ints_2_number = int (*)(const char*, const char*, int, int, float);
    using curve = int (*)(const char*, const char*, int, const int*, const int*, int);
    const int* i = p.ints;
    if (shape == "") return reinterpret_cast<ints_0>(e->function)(in, out);
    if (shape == "i") return reinterpret_cast<ints_1>(e->function)(in, out, i[0]);
    if (shape == "ii") return reinterpret_cast<ints_2>(e->function)(in, out, i[0], i[1]);
    if (shape == "iiii") return reinterpret_cast<ints_4>(e->function)(in, out, i[0], i[1], i[2], i[3]);
    if (shape == "iiiiiii")
        return reinterpret_cast<ints_7>(e->function)(in, out, i[0], i[1], i[2], i[3], i[4], i[5], i[6]);
    if (shape == "iiiiiiiii")
        return reinterpret_cast<ints_9>(e->function)(in, out, i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8]);
    if (shape == "f") return reinterpret_cast<number_1>(e->function)(in, out, p.number);
    if (shape == "iif") return reinterpret_cast<ints_2_number>(e->function)(in, out, i[0], i[1], p.number);
    if (shape == "cxym")
        return reinterpret_cast<curve>(e->function)(in, out, p.curve.count, p.curve.xs, p.curve.ys,
                                                    p.curve.per_channel);
    return -1;
}

}  // namespace bench
