// grayscale, sepia, replace, white-balance, colorize, color-balance
#include "commands.h"
#include "pixtune.h"

namespace cli {
namespace {

// The colour to find comes first, then the colour to write, then the tolerance: v[0..2], v[3..5]
// and v[6] in run_replace.
const char* const replace_names[] = {"FR", "FG", "FB", "TR", "TG", "TB", "TOLERANCE"};
const char* const temperature_name[] = {"TEMPERATURE"};
const char* const colorize_names[] = {"R", "G", "B", "INTENSITY"};
// Grouped by tone range first and by channel second, so v[0..2] are the shadows, v[3..5] the
// midtones and v[6..8] the highlights, each as red, green, blue.
const char* const balance_names[] = {"SR", "SG", "SB", "MR", "MG", "MB", "HR", "HG", "HB"};

// With no parameters the word count is the only usage error looked for, and it is looked for even
// when `in` is null.
int run_grayscale(const char* in, const char* out, int argc, char**) {
    if (!expect_count("grayscale", argc, 0)) return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_grayscale(in, out));
}

int run_sepia(const char* in, const char* out, int argc, char**) {
    if (!expect_count("sepia", argc, 0)) return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_sepia(in, out));
}

// All seven numbers are parsed before the library is called, so a bad last word leaves no output
// behind. In the help text's example, 200 100 50 with tolerance 10, a pixel 205 97 52 differs by 5
// + 3 + 2 = 10 and is replaced; 206 97 52 differs by 11 and is kept.
int run_replace(const char* in, const char* out, int argc, char** argv) {
    int v[7] = {};
    if (!expect_count("replace", argc, 7) || !parse_ints("replace", argc, argv, replace_names, v))
        return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_replace(in, out, v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
}

// The sign carries the direction, positive for warmer, and is handed on unchanged. The limits
// -50..50 are not tested here, so a check with a null `in` accepts a whole number outside them if
// parse_ints does.
int run_white_balance(const char* in, const char* out, int argc, char** argv) {
    int temperature = 0;
    if (!expect_count("white-balance", argc, 1) ||
        !parse_ints("white-balance", argc, argv, temperature_name, &temperature))
        return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_white_balance(in, out, temperature));
}

// INTENSITY is the last word, v[3], after the three channels of the colour. With 255 0 0 50 each
// pixel keeps half of itself: a grey of 100 becomes about 178 in red and 50 in green and blue.
int run_colorize(const char* in, const char* out, int argc, char** argv) {
    int v[4] = {};
    if (!expect_count("colorize", argc, 4) || !parse_ints("colorize", argc, argv, colorize_names, v))
        return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_colorize(in, out, v[0], v[1], v[2], v[3]));
}

// The nine values are passed one by one in command line order, so this call, balance_names and the
// usage text in the table must change together.
int run_color_balance(const char* in, const char* out, int argc, char** argv) {
    int v[9] = {};
    if (!expect_count("color-balance", argc, 9) || !parse_ints("color-balance", argc, argv, balance_names, v))
        return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_color_balance(in, out, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]));
}

}  // namespace

// In the example of color-balance the third number, SB = 10, raises blue in the shadows, and the
// seventh, HR = 10, raises red in the highlights; the midtones get no shift of their own.
const command mixing_commands[] = {
    {"grayscale", "",
     "luma-weighted grey",
     "Turns each pixel into the grey of its luma, R * 0.299 + G * 0.587 + B * 0.114.",
     "pixtune grayscale photo.jpg grey.jpg", run_grayscale},
    {"sepia", "",
     "warm brown-toned monochrome",
     "Gives the image the warm brown of an old photograph.",
     "pixtune sepia photo.jpg old.jpg", run_sepia},
    {"replace", "FR FG FB TR TG TB TOLERANCE",
     "paint the colours near one colour with another",
     "Gives every pixel within TOLERANCE of the colour FR FG FB the colour TR TG TB.\n"
     "  FR FG FB   0..255 each, the colour to replace\n"
     "  TR TG TB   0..255 each, the colour written in its place\n"
     "  TOLERANCE  0..255, the largest sum of the three channel differences\n"
     "             still replaced; 0 replaces exact matches only",
     "pixtune replace logo.png logo-blue.png 200 100 50 0 0 255 10", run_replace},
    {"white-balance", "TEMPERATURE",
     "warmer or cooler (-50..50)",
     "Warms the image (more red, less blue) or cools it; green stays.\n"
     "  TEMPERATURE  -50..50; positive is warmer, negative cooler, 0 leaves the\n"
     "               image unchanged; 25 or more clears blue, -25 or less red",
     "pixtune white-balance photo.jpg warmer.jpg 10", run_white_balance},
    {"colorize", "R G B INTENSITY",
     "blend every pixel toward one colour",
     "Blends every pixel toward the colour R G B.\n"
     "  R G B      0..255 each, the colour\n"
     "  INTENSITY  0..100, the colour's share in percent; 0 leaves the image\n"
     "             unchanged, 100 fills it with the colour",
     "pixtune colorize photo.jpg tinted.jpg 255 0 0 50", run_colorize},
    {"color-balance", "SR SG SB MR MG MB HR HG HB",
     "shift R, G, B apart in shadows, midtones and highlights",
     "Shifts red, green and blue separately in the shadows, midtones and highlights;\n"
     "raising one channel in a range lowers the other two there.\n"
     "  SR SG SB  shadows red, green, blue\n"
     "  MR MG MB  midtones red, green, blue\n"
     "  HR HG HB  highlights red, green, blue\n"
     "            each -100..100, percent of 255; all 0 leaves the image unchanged",
     "pixtune color-balance photo.jpg graded.jpg 0 0 10 0 0 0 10 0 0", run_color_balance},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace cli
