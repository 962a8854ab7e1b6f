// SPDX-License-Identifier: MIT
// The tool's commands: one per entry of the library's table of adjustments,
// which names it and its parameters, with the tool's texts for it, and
// curves' own form of words. The help texts say what a parameter does and
// its range; the exact arithmetic is the header's (pixtune.h), which each
// help points to.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "output_choice.h"

namespace cli {
namespace {

using pixtune::detail::adjustment_info;
using pixtune::detail::param_kind;

// ---- curves: POINTS, or --red POINTS --green POINTS --blue POINTS --------

// Appends the points of "x:y,x:y,..." to xs and ys; each number strictly an
// integer. The library checks the count and the ranges.
bool parse_points(const char* word, std::vector<int>* xs, std::vector<int>* ys) {
    // Each pass takes one pair up to the next comma: "0:0,128:160" gives xs 0, 128 and ys 0, 160.
    // The two vectors are appended to and never cleared, which lets the per-channel form put three
    // curves end to end.
    const char* p = word;
    for (;;) {
        const char* comma = std::strchr(p, ',');
        // The last pair has no comma after it, so its length runs to the end of the word.
        const size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        const std::string pair(p, length);
        const size_t colon = pair.find(':');
        // An empty pair has no colon either, so an empty word, a doubled comma and a trailing
        // comma as in "0:0," all end here.
        if (colon == std::string::npos) return false;
        int x = 0, y = 0;
        // The first colon splits the pair, so in "1:2:3" the text tried for y is "2:3". Both
        // halves are parsed before either is stored, which keeps xs and ys the same length.
        if (!parse_int(pair.substr(0, colon).c_str(), &x) || !parse_int(pair.substr(colon + 1).c_str(), &y))
            return false;
        // Pairs before a bad one stay in the vectors when a later pair fails, so after false the
        // caller must give up on the arguments as a whole.
        xs->push_back(x);
        ys->push_back(y);
        if (!comma) return true;
        p = comma + 1;
    }
}

// Reports a malformed list of points under the name the user knows it by, POINTS or the option.
// The result is false in every case, so a parser can report and fail in one return statement.
bool points_error(const command& c, where f, const char* label, const char* word) {
    usage_error(c, f, std::string(label) + " must be x:y pairs separated by commas, like 0:0,128:160,255:255: '" +
                          word + "'");
    return false;
}

// The counterpart of points_error for slips in the words themselves; it too returns false in every
// case, to be passed straight on.
bool curves_error(const command& c, where f, const std::string& what) {
    usage_error(c, f, what);
    return false;
}

// Accepts one shared curve or three named ones, and fills a->curve to match. A shared curve of 3
// points leaves 3 entries, count 3 and per_channel 0. Three curves of 3 points leave 9 entries,
// count still 3 and per_channel 3, with green starting at index 3 and blue at 6.
bool parse_curve_words(const command& c, where f, int argc, char** argv, arguments* a) {
    curve_points& curve = a->curve;
    // Only a leading double dash marks an option, so a lone word such as "-5:0,255:255" is still
    // read as points. A lone "--red" goes on to the loop, which reports that its points are
    // missing.
    if (argc == 1 && std::strncmp(argv[0], "--", 2) != 0) {
        if (!parse_points(argv[0], &curve.xs, &curve.ys)) return points_error(c, f, "POINTS", argv[0]);
        curve.count = static_cast<int>(curve.xs.size());
        curve.per_channel = 0;
        return true;
    }
    // --red, --green and --blue, each once, in any order; laid out red,
    // green, blue for the library.
    const char* const options[3] = {"--red", "--green", "--blue"};
    // Points into argv, indexed red, green, blue. Null means the option has not been seen, which
    // serves both the duplicate check and the later check for a missing channel.
    const char* given[3] = {nullptr, nullptr, nullptr};
    // Words are taken in twos, option then points. The points are only noted here and parsed after
    // the loop, because the order typed need not be the order the library wants.
    for (int k = 0; k < argc; k += 2) {
        int channel = 0;
        while (channel < 3 && std::strcmp(argv[k], options[channel]) != 0) ++channel;
        // Also reached by a shared curve split by a space: "0:0 255:255" arrives as two words, and
        // the first is no option.
        if (channel == 3) return curves_error(c, f, std::string("unexpected argument '") + argv[k] + "'");
        if (given[channel]) return curves_error(c, f, std::string(options[channel]) + " given twice");
        // Checked before argv[k + 1] is read, since an odd number of words leaves the last option
        // without a partner.
        if (k + 1 >= argc) return curves_error(c, f, std::string(options[channel]) + " needs POINTS");
        given[channel] = argv[k + 1];
    }
    // With no words the loop does nothing; without this test the message would complain about
    // --red instead of asking for POINTS.
    if (argc == 0) return curves_error(c, f, "missing argument POINTS");
    for (int channel = 0; channel < 3; ++channel) {
        if (!given[channel])
            return curves_error(c, f, std::string(options[channel]) +
                                          " is missing: give --red, --green and --blue together");
        // The vectors already hold the earlier channels, so this channel's number of points is the
        // growth since here, not the total size.
        const size_t before = curve.xs.size();
        if (!parse_points(given[channel], &curve.xs, &curve.ys))
            return points_error(c, f, options[channel], given[channel]);
        const int n = static_cast<int>(curve.xs.size() - before);
        // Red is parsed first and sets the count. Green and blue must match it, because a single
        // count is all that tells where one curve ends and the next begins.
        if (channel == 0) {
            curve.count = n;
        } else if (n != curve.count) {
            return curves_error(c, f, "--red, --green and --blue need the same number of points");
        }
    }
    curve.per_channel = 3;
    return true;
}

// Ties the wording of the two accepted forms to the function that reads them; commands() attaches
// it to entries that has_curve picks out.
const word_parser curve_words = {"POINTS | --red POINTS --green POINTS --blue POINTS", parse_curve_words};

// What the tool says about each adjustment, by its subcommand: a line for
// the overview, the help text, an example.
struct prose {
    // Must equal the tool_name of a library entry exactly, as commands() joins the two by strcmp.
    const char* name;
    const char* summary;
    // May span several lines; the last one carries no newline of its own.
    const char* help;
    const char* example;
};

// The order here is free, since commands() looks entries up by name and follows the library's
// order. Ranges quoted in these texts are wording only and check nothing, so a changed limit in
// the library has to be changed here by hand.
const prose texts[] = {
    {"brightness",
     "add one offset to R, G and B (-100..100)",
     "Adds VALUE percent of 255 to R, G and B; each stays within 0..255.\n"
     "  VALUE  -100..100; 0 leaves the image unchanged",
     "pixtune brightness photo.jpg brighter.jpg 20"},
    {"contrast",
     "spread or squeeze the levels around 128 (-100..100)",
     "Spreads each channel's levels away from 128 (VALUE above 0) or draws them\n"
     "toward it (below 0).\n"
     "  VALUE  -100..100; -100 gives flat grey, 0 leaves the image unchanged,\n"
     "         100 doubles each distance from 128",
     "pixtune contrast photo.jpg punchy.jpg 30"},
    {"invert",
     "negative: every channel becomes 255 minus itself",
     "Replaces R, G and B by 255 minus their value (a negative).",
     "pixtune invert photo.png negative.png"},
    {"gamma",
     "power curve on the levels (0.1..5.0; above 1 lightens)",
     "Bends every level by a power law, the same for R, G and B; 0 and 255 stay.\n"
     "  GAMMA  0.1..5.0; above 1 lightens the middle levels, below 1 darkens them,\n"
     "         1 leaves the image unchanged",
     "pixtune gamma photo.jpg lighter.jpg 1.8"},
    {"levels",
     "stretch BLACK..WHITE to 0..255, then a gamma curve",
     "Stretches the levels BLACK..WHITE to 0..255, then bends them like gamma.\n"
     "  BLACK  0..254, levels at or below it become 0\n"
     "  WHITE  1..255 and above BLACK, levels at or above it become 255\n"
     "  GAMMA  0.1..5.0; 1 is a plain stretch",
     "pixtune levels scan.png cleaned.png 16 235 1.0"},
    {"auto-levels",
     "stretch each channel from its darkest to its lightest level",
     "Stretches each of R, G and B on its own from its lowest to its highest level.",
     "pixtune auto-levels dull.jpg stretched.jpg"},
    {"curves",
     "smooth tone curve through control points, shared or per channel",
     "Maps levels through a smooth curve through control points.\n"
     "  POINTS  2..64 pairs x:y (input level:output level) separated by commas,\n"
     "          each 0..255, x strictly increasing, e.g. 0:0,128:160,255:255;\n"
     "          one curve for R, G and B\n"
     "  --red POINTS --green POINTS --blue POINTS\n"
     "          one curve per channel, all three with the same number of points",
     "pixtune curves photo.png lifted.png 0:0,128:160,255:255"},
    {"vignette",
     "darken toward the corners",
     "Darkens toward the edges: the darkening grows with the square of the distance\n"
     "from the centre and is full at the radius and beyond.\n"
     "  STRENGTH  0..100, the darkening in percent at the radius; 0 changes nothing\n"
     "  RADIUS    1..100, in percent of the smaller of width and height",
     "pixtune vignette photo.jpg framed.jpg 40 80"},
    {"grayscale",
     "luma-weighted grey",
     "Turns each pixel into the grey of its luma, a weighted sum of R, G and B\n"
     "in which green weighs most and blue least.",
     "pixtune grayscale photo.jpg grey.jpg"},
    {"sepia",
     "warm brown-toned monochrome",
     "Gives the image the warm brown of an old photograph.",
     "pixtune sepia photo.jpg old.jpg"},
    {"replace",
     "paint the colours near one colour with another",
     "Gives every pixel within TOLERANCE of the colour FR FG FB the colour TR TG TB.\n"
     "  FR FG FB   0..255 each, the colour to replace\n"
     "  TR TG TB   0..255 each, the colour written in its place\n"
     "  TOLERANCE  0..255, the largest sum of the three channel differences\n"
     "             still replaced; 0 replaces exact matches only",
     "pixtune replace logo.png logo-blue.png 200 100 50 0 0 255 10"},
    {"white-balance",
     "warmer or cooler (-50..50)",
     "Warms the image (more red, less blue) or cools it; green stays.\n"
     "  TEMPERATURE  -50..50; positive is warmer, negative cooler, 0 leaves the\n"
     "               image unchanged; 25 or more clears blue, -25 or less red",
     "pixtune white-balance photo.jpg warmer.jpg 10"},
    {"colorize",
     "blend every pixel toward one colour",
     "Blends every pixel toward the colour R G B.\n"
     "  R G B      0..255 each, the colour\n"
     "  INTENSITY  0..100, the colour's share in percent; 0 leaves the image\n"
     "             unchanged, 100 fills it with the colour",
     "pixtune colorize photo.jpg tinted.jpg 255 0 0 50"},
    {"saturation",
     "more or less colourful (-100..100; -100 gives grey)",
     "Scales each pixel's saturation, keeping its hue and brightness.\n"
     "  VALUE  -100..100; -100 gives the luma grey, 0 leaves the image unchanged,\n"
     "         100 doubles the saturation",
     "pixtune saturation photo.jpg vivid.jpg 30"},
    {"hue",
     "rotate every hue by a number of degrees",
     "Turns each pixel's hue around the colour wheel; greys stay as they are.\n"
     "  DEGREES  any integer, taken modulo 360; positive turns red toward yellow\n"
     "           and green (120 turns red into green)",
     "pixtune hue photo.png shifted.png 120"},
    {"selective",
     "shift R, G, B of the pixels near one hue",
     "Shifts R, G and B of the pixels near one hue, by percentages.\n"
     "  A pixel is shifted when its hue lies within HUE_RANGE degrees of HUE_CENTER\n"
     "  and its saturation reaches SAT_MIN; the shift fades in above SAT_MIN.\n"
     "  HUE_CENTER  degrees, any integer (0 red, 120 green, 240 blue)\n"
     "  SAT_MIN     0..100, least saturation in percent\n"
     "  HUE_RANGE   1..180, largest distance in degrees from HUE_CENTER\n"
     "  R1 R2 G1 G2 B1 B2  each -100..100, percent of 255; a channel moves by the\n"
     "              sum of its two",
     "pixtune selective photo.jpg warmer-reds.jpg 0 20 30 10 0 0 0 -10 0"},
    {"color-balance",
     "shift R, G, B apart in shadows, midtones and highlights",
     "Shifts red, green and blue separately in the shadows, midtones and highlights;\n"
     "raising one channel in a range lowers the other two there.\n"
     "  SR SG SB  shadows red, green, blue\n"
     "  MR MG MB  midtones red, green, blue\n"
     "  HR HG HB  highlights red, green, blue\n"
     "            each -100..100, percent of 255; all 0 leaves the image unchanged",
     "pixtune color-balance photo.jpg graded.jpg 0 0 10 0 0 0 10 0 0"},
};

// Any kind other than integer or number counts as a curve, so a new plain kind of parameter must
// be added to this test or its adjustment would be given the curve parser.
bool has_curve(const adjustment_info& a) {
    for (size_t k = 0; k < a.param_count(); ++k) {
        if (a.params[k].kind != param_kind::integer && a.params[k].kind != param_kind::number) return true;
    }
    return false;
}

// The library's table (pixtune_mem_adjustment_at) in the layout the tool's
// parsers and words read.
std::vector<adjustment_info> library_table() {
    std::vector<adjustment_info> table;
    for (size_t k = 0; k < pixtune_mem_adjustment_count(); ++k) {
        const pixtune_mem_adjustment& a = *pixtune_mem_adjustment_at(k);
        // The names are pointers to the library's own strings, not copies. The two null members
        // are not filled from the public table, so a row describes an adjustment but cannot be
        // used to run one through them.
        adjustment_info row{a.name, a.tool_name,
                            a.family == PIXTUNE_MEM_TONE ? pixtune::detail::family::tone
                                                         : pixtune::detail::family::colour,
                            nullptr, nullptr, {}};
        // The kind is carried over by number, so the public constants and param_kind must keep
        // equal values. The public count must also fit the fixed room in row.params.
        for (size_t j = 0; j < a.param_count; ++j)
            row.params[j] = {a.params[j].name, a.params[j].word, static_cast<param_kind>(a.params[j].kind)};
        table.push_back(row);
    }
    return table;
}

// Stays const and at namespace scope because each command keeps a pointer to its row here; growing
// or replacing the vector would leave those pointers dangling.
const std::vector<adjustment_info> table = library_table();

// One command per entry of the library's table, in its order, with the
// texts of that name. An entry without texts, or texts without an entry, is
// a slip that stops the tool before it does anything.
std::vector<command> commands() {
    std::vector<command> list;
    // Counts entries that found texts. With 17 texts and 16 library entries it ends at 16, and the
    // mismatch shows that a text was left over. A name repeated in texts is caught the same way,
    // as its entry counts once.
    size_t used = 0;
    for (const adjustment_info& a : table) {
        const prose* p = nullptr;
        for (const prose& q : texts) {
            if (std::strcmp(q.name, a.tool_name) == 0) p = &q;
        }
        if (!p) {
            std::fprintf(stderr, "pixtune: no help texts for the adjustment %s (cli/adjustments.cpp)\n", a.name);
            std::abort();
        }
        ++used;
        // The loop variable has to be a reference: &a must be the address of the row in table, not
        // of a copy that dies with the iteration.
        list.push_back({a.tool_name, &a, has_curve(a) ? &curve_words : nullptr, p->summary, p->help, p->example});
    }
    if (used != sizeof texts / sizeof texts[0]) {
        std::fprintf(stderr, "pixtune: help texts for an adjustment the library does not have (cli/adjustments.cpp)\n");
        std::abort();
    }
    return list;
}

}  // namespace

// Built before main, so a mismatch aborts whatever the command line says. It must stay below table
// and texts, since dynamic initialisation within a source file runs from top to bottom, and
// initialisers in other source files cannot count on it being filled.
const std::vector<command> adjustments = commands();

// Packs the parsed values into the library's plain struct. The curve pointers are borrowed from
// this object's vectors, so the arguments must outlive the step and their points must not change
// meanwhile.
pixtune_mem_step arguments::step(const char* name) const {
    pixtune_mem_step s{};
    s.name = name;
    // All slots are copied, whatever number the adjustment uses, so the step needs no knowledge of
    // its parameters.
    for (size_t k = 0; k < pixtune::detail::max_params; ++k) s.ints[k] = params.ints[k];
    s.number = params.number;
    s.curve_count = curve.count;
    s.curve_xs = curve.xs.data();
    s.curve_ys = curve.ys.data();
    s.curve_per_channel = curve.per_channel;
    return s;
}

int run_command(const command& c, const char* in, const char* out, const arguments& a,
                const pixtune_mem_run_options& options) {
    // Uses the library's name, which is kept apart from the tool_name typed as the subcommand. The
    // step borrows from a, which the caller keeps alive for the whole call.
    const pixtune_mem_step step = a.step(c.adjustment->name);
    // A single adjustment runs as a sequence of one step, and the library's result is handed back
    // unchanged.
    return pixtune_mem_run_file(c.adjustment->name, in, out, &step, 1, &options, call_record());
}

}  // namespace cli
