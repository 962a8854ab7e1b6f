// SPDX-License-Identifier: MIT
// The memory API's adjustments: the table, steps bound to the library's
// operations, and running them on pixels in memory or on a file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chain.h"
#include "mem_internal.h"
#include "rgb_steps.h"
#include "size_limits.h"

namespace pixtune::mem {
namespace {

// ---- the table, from the library's own list ----------------------------------

constexpr size_t count_params(const pixtune_mem_param (&params)[PIXTUNE_MEM_MAX_PARAMS]) {
    // Counts up to the first entry without a name, so named parameters must sit at the front. Two
    // named entries give 2, and a full array stops at PIXTUNE_MEM_MAX_PARAMS without reading past
    // its end.
    size_t n = 0;
    while (n < PIXTUNE_MEM_MAX_PARAMS && params[n].name) ++n;
    return n;
}

// Builds one public entry at compile time. Going through a constructor gives the braced parameter
// list a name, so that it can be both counted and copied.
struct entry_maker {
    pixtune_mem_adjustment made;
    constexpr entry_maker(const char* name, const char* tool_name, int family,
                          const pixtune_mem_param (&params)[PIXTUNE_MEM_MAX_PARAMS])
        : made{name, tool_name, family, count_params(params), {}} {
        // An array cannot initialise another array member directly, so the entries start empty and
        // are copied one by one, unused ones included.
        for (size_t k = 0; k < PIXTUNE_MEM_MAX_PARAMS; ++k) made.params[k] = params[k];
    }
};

// The macros below paste the list's lower-case kind words onto the header's prefixes. These
// constants give the pasted names a meaning: the word tone becomes PIXTUNE_MEM_tone. A new kind in
// the list needs its constant here.
constexpr int PIXTUNE_MEM_tone = PIXTUNE_MEM_TONE;
constexpr int PIXTUNE_MEM_colour = PIXTUNE_MEM_COLOUR;
constexpr int PIXTUNE_MEM_PARAM_integer = PIXTUNE_MEM_PARAM_INTEGER;
constexpr int PIXTUNE_MEM_PARAM_number = PIXTUNE_MEM_PARAM_NUMBER;
constexpr int PIXTUNE_MEM_PARAM_curve_count = PIXTUNE_MEM_PARAM_CURVE_COUNT;
constexpr int PIXTUNE_MEM_PARAM_curve_xs = PIXTUNE_MEM_PARAM_CURVE_XS;
constexpr int PIXTUNE_MEM_PARAM_curve_ys = PIXTUNE_MEM_PARAM_CURVE_YS;
constexpr int PIXTUNE_MEM_PARAM_curve_mode = PIXTUNE_MEM_PARAM_CURVE_MODE;

// The comma at the end belongs to the macro, so several parameters written one after another form
// a braced list.
#define PARAM(name, word, kind) {#name, word, PIXTUNE_MEM_PARAM_##kind},
// before_reading is accepted but dropped, because the public entry has no place for it;
// bound_steps::check takes it from the library's own entry.
#define ADJUSTMENT(name, tool_name, kind, before_reading, ...) \
    entry_maker(#name, tool_name, PIXTUNE_MEM_##kind, {__VA_ARGS__}).made,
constexpr pixtune_mem_adjustment table[] = {
#include "adjustments.def"
};
#undef ADJUSTMENT
#undef PARAM

constexpr size_t table_size = sizeof table / sizeof table[0];

// The library's entry of a public one: the two lists are in the same order.
const adjustment_info* info_of(const pixtune_mem_adjustment* a) {
    // The position in the table is the position in the registry: the fourth public entry gives
    // registry.first + 3. The pointer must therefore be one into this table, as those from find()
    // are, and not the address of a copy.
    return a ? registry.first + (a - table) : nullptr;
}

const pixtune_mem_adjustment* find(const char* name) {
    if (!name) return nullptr;
    // Either name matches, exactly and with case counting, and the first entry that fits wins.
    for (const pixtune_mem_adjustment& a : table) {
        if (std::strcmp(a.name, name) == 0 || std::strcmp(a.tool_name, name) == 0) return &a;
    }
    return nullptr;
}

// Copies every kind of parameter, whether or not the adjustment uses it, and judges none of them;
// that is left to bound_steps::check.
op_params params_of(const pixtune_mem_step& s) {
    op_params p;
    for (size_t k = 0; k < max_params; ++k) p.ints[k] = s.ints[k];
    p.number = s.number;
    p.curve = curve_params{s.curve_count, s.curve_xs, s.curve_ys, s.curve_per_channel};
    return p;
}

}  // namespace

bool size_possible(const char* name, int32_t width, int32_t height) {
    // The sides are tested first, so the product is formed only from positive numbers; a negative
    // side would become huge when made unsigned. A 100x50 image passes the last test with 20000
    // bytes if the limit allows that many.
    if (width >= 1 && height >= 1 && width <= max_decoded_side && height <= max_decoded_side &&
        uint64_t(width) * uint64_t(height) * 4 <= uint64_t(max_input_size))
        return true;
    return set_err_as(err_kind::argument, "%s: impossible size %dx%d", name, static_cast<int>(width),
                      static_cast<int>(height));
}

bound_steps::~bound_steps() {
    // Each array is compared with its built-in one, so only memory from malloc is freed. If just
    // one of the two allocations succeeded, the other pointer is null, which free accepts.
    if (chain_ != here_) std::free(chain_);
    if (infos_ != infos_here_) std::free(infos_);
}

// Null steps are fine with a count of 0, which binds an empty chain. Meant for a fresh object: the
// arrays start as the built-in ones and are replaced only for more than held_here steps, so 16
// still fit and 17 allocate.
int bound_steps::bind(const char* name, const pixtune_mem_step* steps, size_t count) {
    if (count > 0 && !steps) return set_err_as(err_kind::argument, "%s: NULL steps", name);
    if (count > held_here) {
        // Keeps the byte count from wrapping round to a small block. The test covers the second
        // array as well, since its pointers are smaller than a chain_step.
        if (count > SIZE_MAX / sizeof(chain_step)) return set_err_as(err_kind::memory, "%s: out of memory", name);
        chain_ = static_cast<chain_step*>(std::malloc(count * sizeof(chain_step)));
        infos_ = static_cast<const adjustment_info**>(std::malloc(count * sizeof(adjustment_info*)));
        if (!chain_ || !infos_) return set_err_as(err_kind::memory, "%s: out of memory", name);
    }
    for (size_t k = 0; k < count; ++k) {
        // A null name finds nothing, and info_of passes that null on, so both it and an unknown
        // name end in the error below. Steps are numbered from 1 in the message.
        const adjustment_info* info = info_of(find(steps[k].name));
        if (!info) {
            return set_err_as(err_kind::argument, "%s: step %zu: unknown adjustment '%s'", name, k + 1,
                              steps[k].name ? steps[k].name : "(null)");
        }
        chain_[k] = chain_step{info->op, params_of(steps[k])};
        infos_[k] = info;
    }
    // Set last, so a bind that fails partway leaves the size at 0 and its half-filled arrays out
    // of view.
    count_ = count;
    return 1;
}

int bound_steps::check() const {
    // The adjustments' own early checks run over all steps before check_steps sees the chain, so a
    // failure in one of them is reported first, even if it belongs to a later step. Entries
    // without such a check are skipped.
    for (size_t k = 0; k < count_; ++k) {
        if (infos_[k]->before_reading && !infos_[k]->before_reading(chain_[k].params)) return 0;
    }
    return check_steps(chain_, count_);
}

}  // namespace pixtune::mem

using namespace pixtune::mem;

extern "C" {

size_t pixtune_mem_adjustment_count(void) { return table_size; }

const pixtune_mem_adjustment* pixtune_mem_adjustment_at(size_t index) {
    // Points into the constant table, so it stays valid for the whole run and is never freed.
    return index < table_size ? &table[index] : nullptr;
}

const pixtune_mem_adjustment* pixtune_mem_find_adjustment(const char* name) { return find(name); }

int pixtune_mem_check_steps(const pixtune_mem_step* steps, size_t count, pixtune_mem_error* err) {
    call_errors errors(err);
    bound_steps bound;
    // Binding comes first because the check reads the entries and parameters it fills in; || stops
    // at the first failure, whose message is already set.
    if (!bound.bind("chain", steps, count) || !bound.check()) return 0;
    return errors.ok();
}

int pixtune_mem_apply(pixtune_mem_image* image, const pixtune_mem_step* steps, size_t count,
                      pixtune_mem_error* err) {
    call_errors errors(err);
    if (!image) return set_err_as(err_kind::argument, "apply: NULL image");
    bound_steps bound;
    // Every step is bound and checked before the first pixel changes, so a bad step anywhere in
    // the list leaves the image as it was.
    if (!bound.bind("chain", steps, count) || !bound.check()) return 0;
    if (!run_steps_on(&image->image, bound.data(), bound.size(), false)) return 0;
    return errors.ok();
}

int pixtune_mem_apply_pixels(unsigned char* pixels, int32_t width, int32_t height, int channels,
                             const pixtune_mem_step* steps, size_t count, pixtune_mem_error* err) {
    call_errors errors(err);
    if (!pixels) return set_err_as(err_kind::argument, "apply: NULL pixels");
    if (channels != 3 && channels != 4)
        return set_err_as(err_kind::argument, "apply: channels must be 3 (RGB) or 4 (RGBA), got %d", channels);
    // Counts four bytes a pixel for both layouts, so RGB pixels are held to the same largest size
    // as RGBA.
    if (!size_possible("apply", width, height)) return 0;
    bound_steps bound;
    if (!bound.bind("chain", steps, count) || !bound.check()) return 0;
    if (channels == 3) {
        // Source and target are the same pointer, so the result replaces the caller's pixels.
        // Failure here is reported as a lack of memory by this function, whereas the RGBA branch
        // returns 0 without adding a message.
        if (!run_steps_rgb(pixels, pixels, width, height, bound.data(), bound.size()))
            return set_err_as(err_kind::memory, "apply: out of memory");
    } else {
        // Only a view of the caller's pixels: it owns nothing, and the result lands in their
        // buffer.
        rgba_image image{width, height, pixels};
        if (!run_steps_on(&image, bound.data(), bound.size(), false)) return 0;
    }
    return errors.ok();
}

int pixtune_mem_run_file(const char* name, const char* in_path, const char* out_path, const pixtune_mem_step* steps,
                         size_t count, const pixtune_mem_run_options* options, pixtune_mem_error* err) {
    call_errors errors(err);
    const pixtune_mem_run_options defaults = PIXTUNE_MEM_RUN_OPTIONS_INIT;
    const pixtune_mem_run_options& o = options ? *options : defaults;
    const char* word = name ? name : "chain";
    bound_steps bound;
    if (!bound.bind(word, steps, count)) return 0;
    host_options host;
    host.keep_metadata = !o.strip;
    host.auto_orient = o.auto_orient != 0;
    host.compact = o.compact != 0;
    host.notes = note_sink{o.note, o.note_context};
    // With 0 the host keeps its own default quality, since nothing is assigned; any other value
    // must be the keep value or 1 to 100.
    if (o.quality != 0) {
        if (o.quality != PIXTUNE_MEM_QUALITY_KEEP && (o.quality < 1 || o.quality > 100))
            return set_err_as(err_kind::argument, "%s: quality %d out of range 1..100", word, o.quality);
        host.jpeg_quality = o.quality;
    }
    // A single step counts as that adjustment itself if no name was given or the name is either of
    // its two. One step under another name runs as a chain. Testing the count first keeps info(0)
    // from being read for an empty list.
    if (count == 1 && (!name || std::strcmp(name, bound.info(0)->name) == 0 ||
                       std::strcmp(name, bound.info(0)->tool_name) == 0)) {
        // As its export runs it.
        const adjustment_info* info = bound.info(0);
        // check() is not called on this path; the adjustment's early check is handed over along
        // with its operation and parameters.
        if (!run_checked_op(in_path, out_path, info->name, info->before_reading, info->op, bound.data()[0].params,
                            &host))
            return 0;
        return errors.ok();
    }
    // As the tool runs a chain: the paths, then every step checked before
    // the input is read.
    if (!paths_given(word, in_path, out_path) || !bound.check()) return 0;
    if (!run_steps(word, in_path, out_path, bound.data(), bound.size(), &host)) return 0;
    return errors.ok();
}

}  // extern "C"
