// gamma, levels, auto-levels, curves, vignette
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "pixtune.h"

namespace cli {
namespace {

const char* const levels_names[] = {"BLACK", "WHITE"};
const char* const vignette_names[] = {"STRENGTH", "RADIUS"};

// Reports the bad word itself and returns false, so that callers can chain it with || and simply
// return exit_usage. Since parse_float lets "nan" and "inf" through, true does not mean that the
// value lies within 0.1..5.0.
bool parse_gamma(const char* command_name, const char* word, float* gamma) {
    if (parse_float(word, gamma)) return true;
    const std::string what = std::string("GAMMA is not a number: '") + word + "'";
    usage_error(command_name, what.c_str());
    return false;
}

// argv[0] may be read only once the count is known to be 1; the || keeps that order.
int run_gamma(const char* in, const char* out, int argc, char** argv) {
    float gamma = 0.0f;
    if (!expect_count("gamma", argc, 1) || !parse_gamma("gamma", argv[0], &gamma)) return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_gamma(in, out, gamma));
}

int run_levels(const char* in, const char* out, int argc, char** argv) {
    int points[2] = {};
    float gamma = 0.0f;
    // parse_ints gets 2 instead of argc because the third word is a decimal number, which
    // parse_gamma reads. From 16 235 1.0 come points = {16, 235} and gamma = 1.0. That BLACK lies
    // below WHITE is not tested here.
    if (!expect_count("levels", argc, 3) || !parse_ints("levels", 2, argv, levels_names, points) ||
        !parse_gamma("levels", argv[2], &gamma))
        return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_levels(in, out, points[0], points[1], gamma));
}

int run_auto_levels(const char* in, const char* out, int argc, char**) {
    if (!expect_count("auto-levels", argc, 0)) return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_auto_levels(in, out));
}

int run_vignette(const char* in, const char* out, int argc, char** argv) {
    int v[2] = {};
    if (!expect_count("vignette", argc, 2) || !parse_ints("vignette", argc, argv, vignette_names, v))
        return exit_usage;
    if (!in) return exit_ok;
    return finish(pixtune_vignette(in, out, v[0], v[1]));
}

// Appends the points of "x:y,x:y,..." to xs and ys; each number strictly an
// integer. The library checks the count and the ranges.
bool parse_points(const char* word, std::vector<int>* xs, std::vector<int>* ys) {
    // On failure the pairs before the bad one stay in xs and ys, so a caller must drop both
    // vectors, as run_curves does by returning.
    const char* p = word;
    for (;;) {
        const char* comma = std::strchr(p, ',');
        const size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        const std::string pair(p, length);
        const size_t colon = pair.find(':');
        // An empty piece has no colon and ends here, so an empty word, a doubled comma and a
        // trailing comma, as in "0:0,", are all refused.
        if (colon == std::string::npos) return false;
        int x = 0, y = 0;
        // Both numbers must parse before either is stored, which keeps xs and ys the same length.
        // The split is at the first colon: "1:2:3" gives "1" and "2:3", and the second is not a
        // number.
        if (!parse_int(pair.substr(0, colon).c_str(), &x) || !parse_int(pair.substr(colon + 1).c_str(), &y))
            return false;
        xs->push_back(x);
        ys->push_back(y);
        if (!comma) return true;
        p = comma + 1;
    }
}

// Returns what usage_error returns, so that run_curves can report and leave in one statement. The
// label is POINTS or the option whose word was bad.
int points_error(const char* label, const char* word) {
    const std::string what =
        std::string(label) + " must be x:y pairs separated by commas, like 0:0,128:160,255:255: '" + word + "'";
    return usage_error("curves", what.c_str());
}

int curves_usage(const std::string& what) { return usage_error("curves", what.c_str()); }

int run_curves(const char* in, const char* out, int argc, char** argv) {
    std::vector<int> xs, ys;
    int count = 0, per_channel = 0;
    // A lone word starting with "--" goes to the branch below, so a single "--red" is told that it
    // needs POINTS instead of being read as pairs.
    if (argc == 1 && std::strncmp(argv[0], "--", 2) != 0) {
        if (!parse_points(argv[0], &xs, &ys)) return points_error("POINTS", argv[0]);
        count = static_cast<int>(xs.size());
    } else {
        // --red, --green and --blue, each once, in any order; laid out red,
        // green, blue for the library.
        const char* const options[3] = {"--red", "--green", "--blue"};
        // The words are only collected in the first loop and parsed in the second, which gives the
        // library red, green, blue whatever order they came in.
        const char* given[3] = {nullptr, nullptr, nullptr};
        // Steps over an option and its POINTS together, so argv[k] is where an option must stand.
        // Two plain words fail at the first one as unexpected.
        for (int k = 0; k < argc; k += 2) {
            int channel = 0;
            while (channel < 3 && std::strcmp(argv[k], options[channel]) != 0) ++channel;
            if (channel == 3) return curves_usage(std::string("unexpected argument '") + argv[k] + "'");
            if (given[channel]) return curves_usage(std::string(options[channel]) + " given twice");
            if (k + 1 >= argc) return curves_usage(std::string(options[channel]) + " needs POINTS");
            given[channel] = argv[k + 1];
        }
        // With no words the loop above does nothing; without this line the message would complain
        // that --red is missing.
        if (argc == 0) return curves_usage("missing argument POINTS");
        for (int channel = 0; channel < 3; ++channel) {
            if (!given[channel])
                return curves_usage(std::string(options[channel]) +
                                    " is missing: give --red, --green and --blue together");
            // All three curves are appended to the same vectors, so the length of one is the
            // growth since here. With three points each, `before` is 0, 3 and 6, n is 3 every
            // time, and xs ends with 9 entries while count stays 3.
            const size_t before = xs.size();
            if (!parse_points(given[channel], &xs, &ys)) return points_error(options[channel], given[channel]);
            const int n = static_cast<int>(xs.size() - before);
            if (channel == 0) {
                count = n;
            } else if (n != count) {
                // One count is passed for all three curves, so unequal lengths could not be told
                // apart in the joined arrays.
                return curves_usage("--red, --green and --blue need the same number of points");
            }
        }
        per_channel = 3;
    }
    if (!in) return exit_ok;
    return finish(pixtune_curves(in, out, count, xs.data(), ys.data(), per_channel));
}

}  // namespace

// By the help text, gamma 1.8 lifts level 64 to about 118. For vignette 40 80 on 1000 by 600
// pixels the radius is 80 percent of 600 = 480 pixels; halfway there, at 240, the darkening is a
// quarter of 40, or 10 percent.
const command tone_commands[] = {
    {"gamma", "GAMMA",
     "power curve on the levels (0.1..5.0; above 1 lightens)",
     "Bends every level by a power law: level / 255 raised to 1 / GAMMA.\n"
     "  GAMMA  0.1..5.0; above 1 lightens the middle levels, below 1 darkens them,\n"
     "         1 leaves the image unchanged",
     "pixtune gamma photo.jpg lighter.jpg 1.8", run_gamma},
    {"levels", "BLACK WHITE GAMMA",
     "stretch BLACK..WHITE to 0..255, then a gamma curve",
     "Stretches the levels BLACK..WHITE to 0..255, then bends them like gamma.\n"
     "  BLACK  0..254, levels at or below it become 0\n"
     "  WHITE  1..255 and above BLACK, levels at or above it become 255\n"
     "  GAMMA  0.1..5.0; 1 is a plain stretch",
     "pixtune levels scan.png cleaned.png 16 235 1.0", run_levels},
    {"auto-levels", "",
     "stretch each channel from its darkest to its lightest level",
     "Stretches each of R, G and B on its own from its lowest to its highest level.",
     "pixtune auto-levels dull.jpg stretched.jpg", run_auto_levels},
    {"curves", "POINTS | --red POINTS --green POINTS --blue POINTS",
     "smooth tone curve through control points, shared or per channel",
     "Maps levels through a smooth curve through control points.\n"
     "  POINTS  2..64 pairs x:y (input level:output level) separated by commas,\n"
     "          each 0..255, x strictly increasing, e.g. 0:0,128:160,255:255;\n"
     "          one curve for R, G and B\n"
     "  --red POINTS --green POINTS --blue POINTS\n"
     "          one curve per channel, all three with the same number of points",
     "pixtune curves photo.png lifted.png 0:0,128:160,255:255", run_curves},
    {"vignette", "STRENGTH RADIUS",
     "darken toward the corners",
     "Darkens toward the edges: the darkening grows with the square of the distance\n"
     "from the centre and is full at the radius and beyond.\n"
     "  STRENGTH  0..100, the darkening in percent at the radius; 0 changes nothing\n"
     "  RADIUS    1..100, in percent of the smaller of width and height",
     "pixtune vignette photo.jpg framed.jpg 40 80", run_vignette},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace cli
