// The sequence every adjustment runs through: check the paths, read,
// recognise, decode, adjust in place, choose the output format, write.
// Every call names the adjustment first, then the input and output paths.
#pragma once

#include <cstdint>
#include <type_traits>

#include "image.h"

namespace pixtune::detail {

// What run_op carries from an export to its operation. Unused slots are 0.
struct op_params {
    int32_t ints[7];  // integer parameters 1 to 7
    float real;       // the float parameter
};

// The parameter set of an operation that takes none.
inline constexpr op_params no_params{};

// An operation run by run_op. It unpacks the slots it reads, checks its
// parameters before touching a pixel, then makes one pass: on success it has
// changed R, G and B in place (never alpha), empties the error text and
// returns 1; on failure it sets its own message and returns 0.
using pixel_op = int (*)(rgba_image* image, const op_params& params);

// Sets "<name>: NULL input/output" and returns false when a path is missing.
bool paths_given(const char* name, const char* in_path, const char* out_path);

// The whole sequence around one adjustment, given as a function and its
// context. Returns 1 when the output has been written, 0 with one message in
// the error text otherwise. Every step, its order and every generic message
// exist here only.
int run_sequence(const char* name, const char* in_path, const char* out_path,
                 int (*adjust)(void* context, rgba_image& image), void* context);

// The same with any callable taking rgba_image& and returning 1 or 0: the
// adjustments with their own parameter lists pass a lambda that calls their
// op_ function.
template <class Adjust>
int run_sequence(const char* name, const char* in_path, const char* out_path, Adjust&& adjust) {
    using adjust_type = std::remove_reference_t<Adjust>;
    return run_sequence(
        name, in_path, out_path,
        [](void* context, rgba_image& image) -> int {
            return (*static_cast<adjust_type*>(context))(image);
        },
        const_cast<void*>(static_cast<const void*>(&adjust)));
}

// The sequence with a pixel_op and its parameter set.
int run_op(const char* name, const char* in_path, const char* out_path, pixel_op op, const op_params& params);

}  // namespace pixtune::detail
