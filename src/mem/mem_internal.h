// SPDX-License-Identifier: MIT
// What the units of the memory API (include/pixtune_mem.h) share: the
// objects behind its opaque types, each call's error record, and its steps
// bound to the library's operations.
#pragma once

#include <cstddef>

#include "adjustments.h"
#include "error.h"
#include "metadata.h"
#include "pipeline.h"
#include "pixtune_mem.h"

struct pixtune_mem_metadata {
    pixtune::detail::metadata carried;
};

struct pixtune_mem_image {
    pixtune::detail::rgba_image image{0, 0, nullptr};
    pixtune::detail::heap_block owned;  // null for the caller's pixels
    pixtune::detail::image_format format = pixtune::detail::FMT_NONE;
    pixtune::detail::quality_estimate quality;  // a decoded JPEG's, as its tables tell it
    pixtune_mem_metadata metadata;
};

namespace pixtune::mem {

using namespace pixtune::detail;

// The library's messages and kinds fill the caller's record as they are.
static_assert(sizeof(pixtune_mem_error{}.message) == error_text_size, "a message's room");
static_assert(static_cast<int>(err_kind::argument) == PIXTUNE_MEM_ERR_ARGUMENT &&
                  static_cast<int>(err_kind::read) == PIXTUNE_MEM_ERR_READ &&
                  static_cast<int>(err_kind::decode) == PIXTUNE_MEM_ERR_DECODE &&
                  static_cast<int>(err_kind::parameter) == PIXTUNE_MEM_ERR_PARAMETER &&
                  static_cast<int>(err_kind::write) == PIXTUNE_MEM_ERR_WRITE &&
                  static_cast<int>(err_kind::memory) == PIXTUNE_MEM_ERR_MEMORY,
              "the kinds of failure are the header's codes");

// One call's errors: its messages go to the caller's record, or to one of
// its own when given none, never to the exports' process-wide text.
class call_errors {
public:
    explicit call_errors(pixtune_mem_error* err)
        : record_(err ? err : &own_), redirect_(&record_->code, record_->message) {}
    int ok() {
        clear_err();
        return 1;
    }

private:
    pixtune_mem_error own_{};
    pixtune_mem_error* record_;
    error_redirect redirect_;
};

// The steps as the library's chain takes them, with each one's entry.
class bound_steps {
public:
    // Looks up every name: 0 with "NAME: step N: unknown adjustment 'X'"
    // (an argument's failure) for one the library does not have.
    int bind(const char* name, const pixtune_mem_step* steps, size_t count);
    // The checks of pixtune_mem_check_steps on the bound steps.
    int check() const;
    const chain_step* data() const { return chain_; }
    size_t size() const { return count_; }
    const adjustment_info* info(size_t k) const { return infos_[k]; }
    ~bound_steps();

private:
    static constexpr size_t held_here = 16;
    chain_step here_[held_here];
    const adjustment_info* infos_here_[held_here];
    chain_step* chain_ = here_;
    const adjustment_info** infos_ = infos_here_;
    size_t count_ = 0;
};

// Whether width x height pixels can be an image: 1..max_decoded_side each,
// their RGBA bytes within what a decoded image may hold. Sets "NAME:
// impossible size WxH" when not.
bool size_possible(const char* name, int32_t width, int32_t height);

}  // namespace pixtune::mem
