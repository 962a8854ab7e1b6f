// saturation, hue, selective
#include "commands.h"
#include "pixtune.h"

namespace cli {
namespace {

const char* const value_name[] = {"VALUE"};
const char* const degrees_name[] = {"DEGREES"};
// The order is that of the words on the command line and so of v[0] to v[8] in run_selective.
// Moving a name here without moving the argument would make a message blame the wrong word.
const char* const selective_names[] = {"HUE_CENTER", "SAT_MIN", "HUE_RANGE", "R1", "R2",
                                       "G1",         "G2",      "B1",        "B2"};

// VALUE goes to the library as parsed. By the help text 30 scales the saturation by 30 / 100 + 1 =
// 1.3, and -100 by 0, which leaves grey.
int run_saturation(const char* in, const char* out, int argc, char** argv) {
    int value = 0;
    if (!expect_count("saturation", argc, 1) || !parse_ints("saturation", argc, argv, value_name, &value))
        return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_saturation(in, out, value));
}

// The angle is passed on without being reduced: 480 reaches pixtune_hue as 480, which the help
// text's modulo 360 makes the same turn as 120.
int run_hue(const char* in, const char* out, int argc, char** argv) {
    int degrees = 0;
    if (!expect_count("hue", argc, 1) || !parse_ints("hue", argc, argv, degrees_name, &degrees))
        return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_hue(in, out, degrees));
}

int run_selective(const char* in, const char* out, int argc, char** argv) {
    // Nine slots for the nine words asked of expect_count. That check has to come first, because
    // parse_ints is told argc and not the size of v.
    int v[9] = {};
    if (!expect_count("selective", argc, 9) || !parse_ints("selective", argc, argv, selective_names, v))
        return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_selective(in, out, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]));
}

}  // namespace

// In the example of selective, 0 20 30 picks hues within 30 degrees of red with at least 20
// percent saturation. R1 + R2 = 10 + 0 then raises red by 10 percent of 255, green stays, and B1 +
// B2 = -10 + 0 lowers blue by as much.
const command hsv_commands[] = {
    {"saturation", "VALUE",
     "more or less colourful (-100..100; -100 gives grey)",
     "Scales each pixel's saturation by VALUE / 100 + 1, keeping hue and brightness.\n"
     "  VALUE  -100..100; -100 gives the luma grey, 0 leaves the image unchanged,\n"
     "         100 doubles the saturation",
     "pixtune saturation photo.jpg vivid.jpg 30", run_saturation},
    {"hue", "DEGREES",
     "rotate every hue by a number of degrees",
     "Turns each pixel's hue around the colour wheel; greys stay as they are.\n"
     "  DEGREES  any integer, taken modulo 360; positive turns red toward yellow\n"
     "           and green (120 turns red into green)",
     "pixtune hue photo.png shifted.png 120", run_hue},
    {"selective", "HUE_CENTER SAT_MIN HUE_RANGE R1 R2 G1 G2 B1 B2",
     "shift R, G, B of the pixels near one hue",
     "Shifts R, G and B of the pixels near one hue, by percentages.\n"
     "  A pixel is shifted when its hue lies within HUE_RANGE degrees of HUE_CENTER\n"
     "  and its saturation reaches SAT_MIN; the shift fades in above SAT_MIN.\n"
     "  HUE_CENTER  degrees, any integer (0 red, 120 green, 240 blue)\n"
     "  SAT_MIN     0..100, least saturation in percent\n"
     "  HUE_RANGE   1..180, largest distance in degrees from HUE_CENTER\n"
     "  R1 R2 G1 G2 B1 B2  each -100..100, percent of 255; a channel moves by the\n"
     "              sum of its two",
     "pixtune selective photo.jpg warmer-reds.jpg 0 20 30 10 0 0 0 -10 0", run_selective},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace cli
