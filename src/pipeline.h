// The sequence every adjustment runs through: check the paths, read,
// recognise, decode, adjust in place, choose the output format, write.
#pragma once

#include <cstdint>
#include <type_traits>

namespace pixtune::detail {

// A decoded image: rows from the top, each pixel R, G, B, A.
struct rgba_image {
    int32_t width;
    int32_t height;
    unsigned char* pixels;  // width * height * 4 bytes
};

// What run_op carries from an export to its operation. Unused slots are 0.
struct op_params {
    int32_t ints[7];  // integer parameters 1 to 7
    float real;       // the float parameter
};

// An operation run by run_op. It checks its parameters before touching a
// pixel; on success it changes R, G and B in place (never alpha), empties the
// error text and returns 1; on failure it sets its own message and returns 0.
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
// adjustments with their own parameter lists pass a lambda.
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
int run_op(const char* in_path, const char* out_path, const char* name, pixel_op op,
           const op_params& params);

}  // namespace pixtune::detail
