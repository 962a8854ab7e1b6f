// brightness, contrast, invert
#include "commands.h"
#include "pixtune.h"

namespace cli {
namespace {

const char* const value_name[] = {"VALUE"};

// A null `in` means a check of the words alone: bad words still give exit_usage, good ones
// exit_ok, and the library is not called. VALUE is not compared with -100..100 here. By the help
// text's formula 20 adds 20 * 255 / 100 = 51, and -33 adds -84, as the fraction is dropped.
int run_brightness(const char* in, const char* out, int argc, char** argv) {
    int value = 0;
    if (!expect_count("brightness", argc, 1) || !parse_ints("brightness", argc, argv, value_name, &value))
        return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_brightness(in, out, value));
}

int run_contrast(const char* in, const char* out, int argc, char** argv) {
    int value = 0;
    if (!expect_count("contrast", argc, 1) || !parse_ints("contrast", argc, argv, value_name, &value))
        return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_contrast(in, out, value));
}

// No word is read, so argv has no name here; the wanted count of 0 is all there is to check.
int run_invert(const char* in, const char* out, int argc, char**) {
    if (!expect_count("invert", argc, 0)) return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_invert(in, out));
}

}  // namespace

// The last row is all null and marks the end, so new rows belong above it. Each row ends with the
// function that runs it.
const command basic_commands[] = {
    {"brightness", "VALUE",
     "add one offset to R, G and B (-100..100)",
     "Adds VALUE * 255 / 100 (truncated) to R, G and B, clamped to 0..255.\n"
     "  VALUE  -100..100; 0 leaves the image unchanged",
     "pixtune brightness photo.jpg brighter.jpg 20", run_brightness},
    {"contrast", "VALUE",
     "spread or squeeze the levels around 128 (-100..100)",
     "Scales each channel's distance from 128 by (VALUE + 100) / 100.\n"
     "  VALUE  -100..100; -100 gives flat grey, 0 leaves the image unchanged",
     "pixtune contrast photo.jpg punchy.jpg 30", run_contrast},
    {"invert", "",
     "negative: every channel becomes 255 minus itself",
     "Replaces R, G and B by 255 minus their value (a negative).",
     "pixtune invert photo.png negative.png", run_invert},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace cli
