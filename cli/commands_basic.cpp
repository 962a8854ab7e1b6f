// brightness, contrast, invert
#include "commands.h"
#include "pixtune.h"

namespace cli {
namespace {

const char* const value_name[] = {"VALUE"};

int run_brightness(const char* in, const char* out, int argc, char** argv) {
    int value = 0;
    if (!expect_count("brightness", argc, 1) || !parse_ints("brightness", argc, argv, value_name, &value))
        return exit_usage;
    return finish(pixtune_brightness(in, out, value));
}

int run_contrast(const char* in, const char* out, int argc, char** argv) {
    int value = 0;
    if (!expect_count("contrast", argc, 1) || !parse_ints("contrast", argc, argv, value_name, &value))
        return exit_usage;
    return finish(pixtune_contrast(in, out, value));
}

int run_invert(const char* in, const char* out, int argc, char**) {
    if (!expect_count("invert", argc, 0)) return exit_usage;
    return finish(pixtune_invert(in, out));
}

}  // namespace

const command basic_commands[] = {
    {"brightness", "VALUE", run_brightness},
    {"contrast", "VALUE", run_contrast},
    {"invert", "", run_invert},
    {nullptr, nullptr, nullptr},
};

}  // namespace cli
