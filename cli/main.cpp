// pixtune: runs one adjustment of the library on one image file.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "pixtune.h"

namespace cli {
namespace {

const command* const command_tables[] = {basic_commands, tone_commands, mixing_commands, hsv_commands};

const command* find_command(const char* name) {
    for (const command* table : command_tables) {
        for (const command* c = table; c->name; ++c) {
            if (std::strcmp(c->name, name) == 0) return c;
        }
    }
    return nullptr;
}

}  // namespace

bool parse_int(const char* word, int* value) {
    if (!word || !*word) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(word, &end, 10);
    if (*end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
    *value = static_cast<int>(parsed);
    return true;
}

bool parse_float(const char* word, float* value) {
    if (!word || !*word) return false;
    errno = 0;
    char* end = nullptr;
    const float parsed = std::strtof(word, &end);
    if (*end != '\0') return false;
    // An overflow to infinity of finite text is refused; "inf" itself passes
    // through to the library's own range check.
    if (errno == ERANGE && std::isinf(parsed)) return false;
    *value = parsed;
    return true;
}

int usage_error(const char* command_name, const char* what) {
    std::fprintf(stderr, "pixtune %s: %s\n", command_name, what);
    std::fprintf(stderr, "usage: pixtune %s IN OUT", command_name);
    const command* c = find_command(command_name);
    if (c && *c->params) std::fprintf(stderr, " %s", c->params);
    std::fputc('\n', stderr);
    return exit_usage;
}

bool expect_count(const char* command_name, int argc, int wanted) {
    if (argc == wanted) return true;
    usage_error(command_name, argc < wanted ? "missing argument" : "too many arguments");
    return false;
}

bool parse_ints(const char* command_name, int argc, char** argv, const char* const* names, int* values) {
    for (int k = 0; k < argc; ++k) {
        if (!parse_int(argv[k], &values[k])) {
            char what[160];
            std::snprintf(what, sizeof what, "%s is not an integer: '%s'", names[k], argv[k]);
            usage_error(command_name, what);
            return false;
        }
    }
    return true;
}

int finish(int library_result) {
    if (library_result) return exit_ok;
    std::fprintf(stderr, "pixtune: %s\n", pixtune_last_error());
    return exit_failed;
}

namespace {

int general_usage() {
    std::fprintf(stderr, "usage: pixtune ADJUSTMENT IN OUT [PARAMETERS...]\nadjustments:");
    for (const command* table : command_tables) {
        for (const command* c = table; c->name; ++c) std::fprintf(stderr, " %s", c->name);
    }
    std::fputc('\n', stderr);
    return exit_usage;
}

}  // namespace
}  // namespace cli

int main(int argc, char** argv) {
    if (argc < 2) return cli::general_usage();
    const cli::command* c = cli::find_command(argv[1]);
    if (!c) {
        std::fprintf(stderr, "pixtune: unknown adjustment '%s'\n", argv[1]);
        return cli::general_usage();
    }
    if (argc < 4) return cli::usage_error(c->name, "missing IN or OUT");
    return c->run(argv[2], argv[3], argc - 4, argv + 4);
}
