// SPDX-License-Identifier: MIT
// Chains: one decode, the steps in order on the decoded image, one encode.
// What makes a chain worth having is that it changes nothing but the number
// of files: its output is, byte for byte, what the same steps give run one
// export at a time through lossless BMP files in between. Then the refusals:
// a parameter refused anywhere fails the whole chain with that step's own
// message before anything is written, and the file messages name "chain".
#include "chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../fuzz/sample_files.h"
#include "adjustments.h"
#include "fixture.h"
#include "metadata.h"
#include "pixtune.h"

namespace {

using pixtune::detail::chain_step;
using pixtune::detail::check_steps;
using pixtune::detail::rgba_image;
using pixtune::detail::run_chain;
namespace detail = pixtune::detail;

// The export's arguments after the paths laid out in a parameter set as the
// library's table says (src/adjustments.def): so a chain step made from the
// table and the export given the same arguments must agree, or the table or
// the export has a slot wrong.
class packer {
public:
    explicit packer(const char* name) : row_(detail::find_adjustment(name)) { EXPECT_NE(row_, nullptr) << name; }

    void put(int value) {
        switch (next()) {
            case detail::param_kind::integer: params_.ints[row_->int_slot(k_ - 1)] = value; return;
            case detail::param_kind::curve_count: params_.curve.count = value; return;
            case detail::param_kind::curve_mode: params_.curve.per_channel = value; return;
            default: ADD_FAILURE() << row_->name << ": an int where the table has another kind";
        }
    }
    void put(float value) {
        EXPECT_TRUE(next() == detail::param_kind::number) << row_->name;
        params_.number = value;
    }
    void put(const int* points) {
        const detail::param_kind kind = next();
        if (kind == detail::param_kind::curve_xs)
            params_.curve.xs = points;
        else if (kind == detail::param_kind::curve_ys)
            params_.curve.ys = points;
        else
            ADD_FAILURE() << row_->name << ": points where the table has another kind";
    }
    void put(std::nullptr_t) { put(static_cast<const int*>(nullptr)); }

    chain_step step() const {
        EXPECT_EQ(k_, row_ ? row_->param_count() : 0) << (row_ ? row_->name : "");
        return {row_ ? row_->op : nullptr, params_};
    }

private:
    detail::param_kind next() {
        EXPECT_LT(k_, row_ ? row_->param_count() : 0) << "more arguments than the table's parameters";
        return row_ && k_ < detail::max_params ? row_->params[k_++].kind : detail::param_kind::integer;
    }

    const detail::adjustment_info* row_;
    detail::op_params params_;
    size_t k_ = 0;
};

template <class... Args>
chain_step table_step(const char* name, Args... args) {
    packer p(name);
    (p.put(args), ...);
    return p.step();
}

// One adjustment with its parameters bound twice, from one list: as the
// export a user calls on files, and as the step a chain runs, made from the
// library's table.
struct step {
    const char* label;
    const char* function;  // NAME of pixtune_NAME and of its table entry
    int (*call)(const char* in_path, const char* out_path);
    chain_step (*bind)();
};

// The parameters are written once, so the two forms cannot drift apart.
#define STEP(label, name, ...)                                                                    \
    step {                                                                                        \
        label, #name,                                                                             \
            [](const char* in, const char* out) { return pixtune_##name(in, out, __VA_ARGS__); }, \
            [] { return table_step(#name, __VA_ARGS__); }                                         \
    }
#define PLAIN_STEP(name)                                                                          \
    step {                                                                                        \
        #name, #name, [](const char* in, const char* out) { return pixtune_##name(in, out); },    \
            [] { return table_step(#name); }                                                      \
    }

chain_step as_chain_step(const step& s) { return s.bind(); }

std::vector<chain_step> as_chain(const std::vector<const step*>& steps) {
    std::vector<chain_step> chain;
    for (const step* s : steps) chain.push_back(as_chain_step(*s));
    return chain;
}

const int shared_xs[] = {0, 90, 255};
const int shared_ys[] = {20, 150, 235};
// Red, green, blue curves of three points each, one after the other.
const int rgb_xs[] = {0, 128, 255, 0, 64, 255, 0, 200, 255};
const int rgb_ys[] = {0, 160, 255, 30, 64, 230, 10, 180, 255};

// Every adjustment once, curves in both of its shapes, in the header's
// order, each with parameters that change a varied image.
const std::vector<step>& every_step() {
    static const std::vector<step> list = {
        STEP("brightness", brightness, 18),
        STEP("contrast", contrast, -35),
        PLAIN_STEP(invert),
        STEP("gamma", gamma, 1.7f),
        STEP("levels", levels, 16, 235, 1.1f),
        PLAIN_STEP(auto_levels),
        STEP("curves_shared", curves, 3, shared_xs, shared_ys, 0),
        STEP("curves_rgb", curves, 3, rgb_xs, rgb_ys, 3),
        STEP("vignette", vignette, 40, 80),
        PLAIN_STEP(grayscale),
        PLAIN_STEP(sepia),
        STEP("replace", replace, 150, 90, 60, 0, 40, 250, 120),
        STEP("white_balance", white_balance, -30),
        STEP("colorize", colorize, 30, 200, 90, 35),
        STEP("saturation", saturation, 20),
        STEP("hue", hue, 100),
        STEP("selective", selective, 30, 10, 60, 40, -20, -30, 0, 10, 25),
        STEP("color_balance", color_balance, 10, 0, -10, -5, 15, 0, 0, -10, 20),
    };
    return list;
}

// The equivalence below covers every adjustment only while this list does.
TEST(ChainSteps, ListEveryAdjustmentOfTheTable) {
    std::set<std::string> listed, table;
    for (const step& s : every_step()) listed.insert(s.function);
    for (const detail::adjustment_info& a : detail::registry) table.insert(a.name);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(listed, table);
}

const step* find_step(const char* label) {
    for (const step& s : every_step()) {
        if (std::strcmp(s.label, label) == 0) return &s;
    }
    ADD_FAILURE() << "no step " << label;
    return nullptr;
}

std::vector<const step*> steps_named(const std::vector<const char*>& labels) {
    std::vector<const step*> steps;
    for (const char* label : labels) steps.push_back(find_step(label));
    return steps;
}

// Gradients in every channel crossed with noise, and an alpha that varies
// (never all 0: the decoder takes a 32-bit BMP with the plain 40-byte header
// whose alpha is all zeros for one without alpha, and makes it opaque; the
// library's own BMPs carry an alpha mask and keep such an alpha).
fixture::image varied_image() {
    const fixture::image noise = fixture::noise(48, 32, 7);
    return fixture::make(48, 32, [&](int x, int y) {
        const fixture::rgba n = noise.at(x, y);
        return fixture::rgba{static_cast<unsigned char>(x * 5 + n[0] % 16),
                             static_cast<unsigned char>(y * 7 + n[1] % 24), static_cast<unsigned char>((x * y) % 256),
                             static_cast<unsigned char>(40 + n[3] % 216)};
    });
}

std::string last_error() { return pixtune_last_error(); }

// ---- the same bytes as one export at a time ----

struct chain_case {
    const char* name;
    std::vector<const step*> steps;
};

std::vector<const step*> every_in_order() {
    std::vector<const step*> steps;
    for (const step& s : every_step()) steps.push_back(&s);
    return steps;
}

std::vector<const step*> every_reversed() {
    std::vector<const step*> steps = every_in_order();
    return {steps.rbegin(), steps.rend()};
}

std::vector<chain_case> chain_cases() {
    return {
        {"every_step_in_header_order", every_in_order()},
        {"every_step_reversed", every_reversed()},
        {"every_step_shuffled",
         steps_named({"hue", "levels", "replace", "curves_rgb", "sepia", "saturation", "vignette", "brightness",
                      "color_balance", "auto_levels", "invert", "selective", "gamma", "white_balance", "grayscale",
                      "colorize", "curves_shared", "contrast"})},
        {"levels_saturation_vignette", steps_named({"levels", "saturation", "vignette"})},
        // The same step twice, and steps that read what the one before made.
        {"repeated_steps", steps_named({"auto_levels", "contrast", "auto_levels", "hue", "hue", "selective"})},
        {"one_step", steps_named({"selective"})},
        {"no_steps", {}},
    };
}

void PrintTo(const chain_case& c, std::ostream* os) { *os << c.name; }

enum class format { png, jpg, bmp };

const char* extension(format f) { return f == format::png ? "png" : f == format::jpg ? "jpg" : "bmp"; }

void PrintTo(format f, std::ostream* os) { *os << extension(f); }

using equivalence_param = std::tuple<chain_case, format, format>;

class ChainMatchesExports : public ::testing::TestWithParam<equivalence_param> {};

// The steps one export at a time: in -> step0.bmp -> step1.bmp -> ... -> out.
// No steps at all is an export that changes nothing (brightness 0 still
// decodes and writes).
void run_exports(const fixture::temp_dir& dir, const std::vector<const step*>& steps, const std::string& in,
                 const std::string& out) {
    if (steps.empty()) {
        ASSERT_EQ(pixtune_brightness(in.c_str(), out.c_str(), 0), 1) << last_error();
        return;
    }
    std::string from = in;
    for (size_t k = 0; k < steps.size(); ++k) {
        const std::string to = k + 1 == steps.size() ? out : dir.path("step" + std::to_string(k) + ".bmp");
        ASSERT_EQ(steps[k]->call(from.c_str(), to.c_str()), 1) << steps[k]->label << ": " << last_error();
        from = to;
    }
}

TEST_P(ChainMatchesExports, SameBytes) {
    const auto& [chain, in_format, out_format] = GetParam();
    fixture::temp_dir dir;
    const std::string in = dir.path(std::string("in.") + extension(in_format));
    ASSERT_TRUE(fixture::write_image(in, varied_image()));
    const std::string by_exports = dir.path(std::string("exports.") + extension(out_format));
    const std::string by_chain = dir.path(std::string("chain.") + extension(out_format));

    run_exports(dir, chain.steps, in, by_exports);
    const std::vector<chain_step> steps = as_chain(chain.steps);
    ASSERT_EQ(run_chain(in.c_str(), by_chain.c_str(), steps.data(), steps.size()), 1) << last_error();
    EXPECT_EQ(last_error(), "");

    const std::vector<unsigned char> expected = fixture::read_bytes(by_exports);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(fixture::read_bytes(by_chain) == expected) << "the chain's bytes differ from the exports'";
}

std::string equivalence_name(const ::testing::TestParamInfo<equivalence_param>& info) {
    const auto& [chain, in_format, out_format] = info.param;
    return std::string(chain.name) + "_" + extension(in_format) + "_to_" + extension(out_format);
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainMatchesExports,
                         ::testing::Combine(::testing::ValuesIn(chain_cases()),
                                            ::testing::Values(format::png, format::jpg, format::bmp),
                                            ::testing::Values(format::png, format::jpg, format::bmp)),
                         equivalence_name);

// The output's format comes from its name, else from the chain's input: an
// unknown extension keeps the format of the file read, whatever the steps.
TEST(ChainOutputFormat, FromTheNameElseFromTheInput) {
    struct format_case {
        const char* in_name;
        const char* out_name;
        std::vector<unsigned char> signature;
    };
    const std::vector<format_case> cases = {
        {"in.png", "out.data", {0x89, 'P', 'N', 'G'}},
        {"in.jpg", "out", {0xFF, 0xD8}},
        {"in.bmp", "out.png.old", {'B', 'M'}},
        {"in.bmp", "OUT.JPEG", {0xFF, 0xD8}},
        {"in.jpg", "out.Png", {0x89, 'P', 'N', 'G'}},
    };
    const std::vector<chain_step> steps = as_chain(steps_named({"levels", "saturation"}));
    for (const format_case& c : cases) {
        SCOPED_TRACE(std::string(c.in_name) + " -> " + c.out_name);
        fixture::temp_dir dir;
        const std::string in = dir.path(c.in_name), out = dir.path(c.out_name);
        ASSERT_TRUE(fixture::write_image(in, varied_image()));
        ASSERT_EQ(run_chain(in.c_str(), out.c_str(), steps.data(), steps.size()), 1) << last_error();
        const std::vector<unsigned char> bytes = fixture::read_bytes(out);
        ASSERT_GE(bytes.size(), c.signature.size());
        EXPECT_TRUE(std::equal(c.signature.begin(), c.signature.end(), bytes.begin()));
    }
}

// The input may be the output: read whole before anything is written.
TEST(ChainOutputFormat, InputMayBeTheOutput) {
    fixture::temp_dir dir;
    const std::string in = dir.path("photo.png"), elsewhere = dir.path("elsewhere.png");
    ASSERT_TRUE(fixture::write_image(in, varied_image()));
    const std::vector<chain_step> steps = as_chain(steps_named({"curves_rgb", "vignette"}));
    ASSERT_EQ(run_chain(in.c_str(), elsewhere.c_str(), steps.data(), steps.size()), 1) << last_error();
    ASSERT_EQ(run_chain(in.c_str(), in.c_str(), steps.data(), steps.size()), 1) << last_error();
    EXPECT_TRUE(fixture::read_bytes(in) == fixture::read_bytes(elsewhere));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"elsewhere.png", "photo.png"}));
}

// ---- refused parameters ----

// A step its adjustment refuses, with the exact message; every check of
// every adjustment that takes parameters, curves' shape checks included
// (which an export makes before reading, and a chain's step with the rest).
struct refusal {
    step refused;
    const char* message;
};

const int bad_xs[] = {0, 256};
const int good_ys[] = {0, 255};
const int unordered_xs[] = {0, 200, 200};
const int three_ys[] = {0, 100, 255};
// Red valid, green out of range: no curve may reach a pixel before the last
// one has been checked.
const int rgb_bad_green_xs[] = {0, 255, 0, 300, 0, 255};
const int rgb_ys_two[] = {0, 255, 0, 255, 0, 255};

const std::vector<refusal>& refusals() {
    static const std::vector<refusal> list = {
        {STEP("brightness", brightness, 101), "brightness: value 101 out of range -100..+100"},
        {STEP("contrast", contrast, -101), "contrast: value -101 out of range -100..+100"},
        {STEP("gamma", gamma, 0.05f), "gamma: 0.05 out of range 0.1..5.0"},
        {STEP("levels_points", levels, -1, 200, 1.0f), "levels: black/white point out of range 0..255"},
        {STEP("levels_order", levels, 200, 200, 1.0f), "levels: white point must be > black point"},
        {STEP("levels_gamma", levels, 0, 255, 5.5f), "levels: gamma 5.5 out of range 0.1..5.0"},
        {STEP("curves_null", curves, 2, nullptr, good_ys, 0), "curves: NULL curve points"},
        {STEP("curves_count", curves, 65, shared_xs, shared_ys, 0), "curves: need 2..64 control points, got 65"},
        {STEP("curves_mode", curves, 3, shared_xs, shared_ys, 1), "curves: per_channel must be 0 (shared) or 3 (RGB)"},
        {STEP("curves_range", curves, 2, bad_xs, good_ys, 0), "curves: points must be in 0..255"},
        {STEP("curves_order", curves, 3, unordered_xs, three_ys, 0), "curves: x points must be strictly increasing"},
        {STEP("curves_rgb_green", curves, 2, rgb_bad_green_xs, rgb_ys_two, 3), "curves: points must be in 0..255"},
        {STEP("vignette_strength", vignette, 101, 50), "vignette: strength 101 out of range 0..100"},
        {STEP("vignette_radius", vignette, 50, 0), "vignette: radius 0 out of range 1..100"},
        {STEP("replace_colour", replace, 0, 0, 0, 0, 256, 0, 10), "replace: color components must be 0..255"},
        {STEP("replace_tolerance", replace, 0, 0, 0, 0, 0, 0, 256), "replace: tolerance 256 out of range 0..255"},
        {STEP("white_balance", white_balance, -51), "white_balance: temperature -51 out of range -50..+50"},
        {STEP("colorize_colour", colorize, -1, 0, 0, 50), "colorize: color components must be 0..255"},
        {STEP("colorize_intensity", colorize, 0, 0, 0, 101), "colorize: intensity 101 out of range 0..100"},
        {STEP("saturation", saturation, -101), "saturation: value -101 out of range -100..+100"},
        {STEP("selective_adjustment", selective, 0, 0, 90, 0, 0, 0, 0, 0, 101),
         "selective: adjustments must be in -100..100"},
        {STEP("selective_range", selective, 0, 0, 181, 0, 0, 0, 0, 0, 0), "selective: hue_range must be 1..180"},
        {STEP("selective_sat_min", selective, 0, 101, 90, 0, 0, 0, 0, 0, 0), "selective: sat_min must be 0..100"},
        {STEP("color_balance", color_balance, 0, 0, 0, 0, 0, 0, 0, 0, -101),
         "color_balance: values must be in -100..100"},
    };
    return list;
}

void PrintTo(const refusal& r, std::ostream* os) { *os << r.refused.label; }

class ChainRefusal : public ::testing::TestWithParam<refusal> {};

// In the first, a middle or the last step, the chain fails with that step's
// message, the output that was there keeps every byte, and no file is left.
TEST_P(ChainRefusal, FailsWithTheStepsMessageAndWritesNothing) {
    const refusal& r = GetParam();
    const step* const valid[2] = {find_step("curves_rgb"), find_step("vignette")};
    const std::vector<std::vector<const step*>> placements = {
        {&r.refused, valid[0], valid[1]}, {valid[0], &r.refused, valid[1]}, {valid[0], valid[1], &r.refused}};
    for (size_t position = 0; position < placements.size(); ++position) {
        SCOPED_TRACE("refused step at position " + std::to_string(position));
        fixture::temp_dir dir;
        const std::string in = dir.path("in.png"), out = dir.path("out.jpg");
        ASSERT_TRUE(fixture::write_image(in, varied_image()));
        const std::vector<unsigned char> old_output = {'o', 'l', 'd', '\n'};
        fixture::write_bytes(out, old_output);
        const std::vector<chain_step> steps = as_chain(placements[position]);
        EXPECT_EQ(run_chain(in.c_str(), out.c_str(), steps.data(), steps.size()), 0);
        EXPECT_EQ(last_error(), r.message);
        EXPECT_TRUE(fixture::read_bytes(out) == old_output);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.jpg"}));
    }
}

// check_steps alone reads no file and refuses with the same message; the
// adjustment on a whole image refuses alike and leaves every byte as it was,
// so a check on one pixel speaks for any image.
TEST_P(ChainRefusal, RefusedByCheckStepsAndOnAWholeImage) {
    const refusal& r = GetParam();
    const std::vector<chain_step> alone = {as_chain_step(r.refused)};
    EXPECT_EQ(check_steps(alone.data(), alone.size()), 0);
    EXPECT_EQ(last_error(), r.message);

    // After valid steps, and before another refused one: the first refusal
    // is the one reported.
    const std::vector<chain_step> later = as_chain({find_step("hue"), &r.refused, &refusals().front().refused});
    EXPECT_EQ(check_steps(later.data(), later.size()), 0);
    EXPECT_EQ(last_error(), r.message);

    fixture::image image = varied_image();
    const std::vector<unsigned char> before = image.pixels;
    rgba_image whole{image.width, image.height, image.pixels.data()};
    const chain_step refused = r.refused.bind();
    EXPECT_EQ(refused.op(&whole, refused.params), 0);
    EXPECT_EQ(last_error(), r.message);
    EXPECT_TRUE(image.pixels == before) << "a refused adjustment changed pixels";
}

std::string refusal_name(const ::testing::TestParamInfo<refusal>& info) { return info.param.refused.label; }

INSTANTIATE_TEST_SUITE_P(Chains, ChainRefusal, ::testing::ValuesIn(refusals()), refusal_name);

TEST(CheckSteps, TakesEveryValidStepAndEmptiesTheErrorText) {
    const std::vector<chain_step> steps = as_chain(every_in_order());
    const std::vector<chain_step> refused = {as_chain_step(refusals().front().refused)};
    ASSERT_EQ(check_steps(refused.data(), refused.size()), 0);
    ASSERT_NE(last_error(), "");
    EXPECT_EQ(check_steps(steps.data(), steps.size()), 1);
    EXPECT_EQ(last_error(), "");

    ASSERT_EQ(check_steps(refused.data(), refused.size()), 0);
    EXPECT_EQ(check_steps(nullptr, 0), 1);
    EXPECT_EQ(last_error(), "");
}

// ---- the file messages ----

struct file_case {
    const char* name;
    // Makes the input and output in dir; returns {in, out}.
    std::pair<std::string, std::string> (*setup)(const fixture::temp_dir& dir);
    const char* message;  // IN and OUT stand for the paths
    bool before_parameters;  // also reported when a step would be refused
};

std::string with_paths(std::string text, const std::string& in, const std::string& out) {
    for (const auto& [word, path] : {std::pair<std::string, std::string>{"IN", in}, {"OUT", out}}) {
        const size_t at = text.find(word);
        if (at != std::string::npos) text.replace(at, word.size(), path);
    }
    return text;
}

std::pair<std::string, std::string> good_input(const fixture::temp_dir& dir, const char* out_name) {
    const std::string in = dir.path("in.png");
    EXPECT_TRUE(fixture::write_image(in, varied_image()));
    return {in, dir.path(out_name)};
}

std::pair<std::string, std::string> input_of(const fixture::temp_dir& dir, const std::vector<unsigned char>& bytes) {
    const std::string in = dir.path("in.png");
    fixture::write_bytes(in, bytes);
    return {in, dir.path("out.png")};
}

const file_case file_cases[] = {
    {"missing_input", [](const fixture::temp_dir& dir) { return std::pair{dir.path("none.png"), dir.path("out.png")}; },
     "chain: cannot read IN", true},
    {"input_is_a_directory", [](const fixture::temp_dir& dir) { return std::pair{dir.root(), dir.path("out.png")}; },
     "chain: cannot read IN", true},
    {"not_an_image", [](const fixture::temp_dir& dir) { return input_of(dir, {'t', 'e', 'x', 't', '\n'}); },
     "chain: unsupported image format: IN", true},
    {"png_signature_alone",
     [](const fixture::temp_dir& dir) { return input_of(dir, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}); },
     "chain: cannot decode IN (first not IHDR)", true},
    {"jpeg_marker_alone", [](const fixture::temp_dir& dir) { return input_of(dir, {0xFF, 0xD8}); },
     "chain: cannot decode IN (expected marker)", true},
    {"output_in_missing_directory", [](const fixture::temp_dir& dir) { return good_input(dir, "no/such/out.png"); },
     "chain: cannot write OUT", false},
    {"output_is_a_directory",
     [](const fixture::temp_dir& dir) {
         auto paths = good_input(dir, "");
         paths.second = dir.root();
         return paths;
     },
     "chain: cannot write OUT", false},
};

void PrintTo(const file_case& c, std::ostream* os) { *os << c.name; }

class ChainFileError : public ::testing::TestWithParam<file_case> {};

TEST_P(ChainFileError, NamesTheChain) {
    const file_case& c = GetParam();
    fixture::temp_dir dir;
    const auto [in, out] = c.setup(dir);
    const std::vector<std::string> entries = dir.entries();
    const std::string expected = with_paths(c.message, in, out);

    const std::vector<chain_step> valid = as_chain(steps_named({"levels", "saturation", "vignette"}));
    EXPECT_EQ(run_chain(in.c_str(), out.c_str(), valid.data(), valid.size()), 0);
    EXPECT_EQ(last_error(), expected);
    EXPECT_EQ(dir.entries(), entries);

    // A file that cannot be read or decoded is reported before any
    // parameter, as the exports do; a write is never tried after a refusal.
    const std::vector<chain_step> refused = {valid[0], as_chain_step(refusals().front().refused)};
    EXPECT_EQ(run_chain(in.c_str(), out.c_str(), refused.data(), refused.size()), 0);
    EXPECT_EQ(last_error(), c.before_parameters ? expected : std::string(refusals().front().message));
    EXPECT_EQ(dir.entries(), entries);
}

std::string file_case_name(const ::testing::TestParamInfo<file_case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Chains, ChainFileError, ::testing::ValuesIn(file_cases), file_case_name);

TEST(ChainFileError, NullPaths) {
    fixture::temp_dir dir;
    const std::string in = dir.path("in.png");
    ASSERT_TRUE(fixture::write_image(in, varied_image()));
    const std::vector<chain_step> steps = as_chain(steps_named({"invert"}));
    const std::string out = dir.path("out.png");
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, out.c_str()}, {in.c_str(), nullptr}, {nullptr, nullptr}};
    for (const auto& [in_path, out_path] : cases) {
        EXPECT_EQ(run_chain(in_path, out_path, steps.data(), steps.size()), 0);
        EXPECT_EQ(last_error(), "chain: NULL input/output");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.png"});
}

// The tool's way through a chain (run_steps with a host's options: the
// metadata carried, a PNG's compressed XMP and profile inflated on their way
// into a JPEG, the splicing sink in front of the write buffer) fits a thread
// of 64 KiB as an export's call does (output_bytes_test.cpp), and gives the
// bytes of the main thread's call.
bool holds(const std::vector<unsigned char>& file, const std::string& text) {
    return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

TEST(ChainHost, ACallCarryingMetadataFitsAThreadWithASmallStack) {
    using samples::bytes;
    fixture::temp_dir dir;
    const fixture::image picture = varied_image();
    ASSERT_TRUE(fixture::write_image(dir.path("plain.png"), picture));
    ASSERT_TRUE(fixture::write_image(dir.path("plain.jpg"), picture));
    const bytes profile = samples::icc_profile("small stack", 150000);  // three APP2 parts in a JPEG
    const std::string packet = samples::xmp_packet();
    const bytes exif = samples::exif_tiff(1, true, bytes{1, 2, 3});

    // A PNG whose profile and XMP are compressed, and a JPEG as a phone
    // writes them.
    bytes iccp = {'p', 0, 0};
    samples::append(iccp, samples::zlib_stored(profile));
    bytes itxt;
    samples::put_text(itxt, std::string("XML:com.adobe.xmp\0\1\0\0\0", 22));
    samples::append(itxt, samples::zlib_stored(bytes(packet.begin(), packet.end())));
    bytes chunks;
    samples::png_chunk(chunks, "iCCP", iccp);
    samples::png_chunk(chunks, "eXIf", exif);
    samples::png_chunk(chunks, "iTXt", itxt);
    fixture::write_bytes(dir.path("tagged.png"), samples::png_with(fixture::read_bytes(dir.path("plain.png")), chunks));
    bytes segments = samples::jpeg_segment(0xE1, std::string("Exif\0\0", 6), exif);
    samples::append(segments, samples::jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29),
                                                    bytes(packet.begin(), packet.end())));
    samples::append(segments, samples::icc_segments(profile));
    fixture::write_bytes(dir.path("tagged.jpg"), samples::jpeg_with(fixture::read_bytes(dir.path("plain.jpg")), segments));

    const std::vector<chain_step> invert = as_chain(steps_named({"invert"}));
    for (const char* from : {"png", "jpg"}) {
        for (const char* to : {"png", "jpg"}) {
            SCOPED_TRACE(std::string(from) + " to " + to);
            const std::string in = dir.path(std::string("tagged.") + from);
            const detail::host_options host;  // the tool's defaults: everything carried
            const auto carried = [&](const std::string& out) {
                return detail::run_steps("chain", in.c_str(), out.c_str(), invert.data(), 1, &host);
            };
            const std::string on_main = dir.path(std::string("main.") + to);
            ASSERT_EQ(carried(on_main), 1) << pixtune_last_error();
            const std::vector<unsigned char> expected = fixture::read_bytes(on_main);
            // What the input carries reached the output.
            EXPECT_TRUE(holds(expected, "<xmp:Rating>4</xmp:Rating>"));
            EXPECT_TRUE(holds(expected, std::string(to) == "jpg" ? "ICC_PROFILE" : "iCCP"));

            const std::string out = dir.path(std::string("thread.") + to);
            int result = -1;
            ASSERT_TRUE(fixture::run_with_stack(fixture::small_thread_stack, [&] { result = carried(out); }));
            EXPECT_EQ(result, 1);
            EXPECT_EQ(fixture::read_bytes(out), expected);
        }
    }
}

}  // namespace
