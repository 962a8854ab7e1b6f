// SPDX-License-Identifier: MIT
#include "output_choice.h"

#include <cstdio>
#include <cstring>

#include "commands.h"

namespace cli {
namespace {

// The file name goes through printable, so a newline in it cannot split a note into a second line
// that take_notes would not recognise.
void say_note(void* context, const char* text) {
    const auto* file_name = static_cast<const std::string*>(context);
    std::fprintf(stderr, "pixtune: %s: %s\n", printable(*file_name).c_str(), text);
}

// Must match the start of say_note's format, since take_notes knows a note by it.
constexpr char note_prefix[] = "pixtune: ";

}  // namespace

bool quality_of_word(const char* word, int* quality) {
    if (std::strcmp(word, "keep") == 0) {
        *quality = PIXTUNE_MEM_QUALITY_KEEP;
        return true;
    }
    // parse_int stores the number before the range test: "150" returns false yet leaves 150 in
    // *quality, so callers must ignore the value on failure.
    return parse_int(word, quality) && *quality >= 1 && *quality <= 100;
}

std::string quality_word(int quality) {
    return quality == PIXTUNE_MEM_QUALITY_KEEP ? "keep" : std::to_string(quality);
}

bool is_output_option(const char* word) {
    return std::strcmp(word, "--strip") == 0 || std::strcmp(word, "--auto-orient") == 0 ||
           std::strcmp(word, "--quality") == 0 || std::strncmp(word, "--quality=", 10) == 0 ||
           std::strcmp(word, "--compact") == 0 ||
           std::strcmp(word, "--quiet") == 0 || std::strcmp(word, "-q") == 0;
}

taken take_output_option(int argc, char** argv, int* k, output_choice* choice, std::string* why) {
    const char* word = argv[*k];
    if (!is_output_option(word)) return taken::no;
    if (std::strcmp(word, "--strip") == 0) {
        choice->strip = true;
    } else if (std::strcmp(word, "--auto-orient") == 0) {
        choice->auto_orient = true;
    } else if (std::strcmp(word, "--compact") == 0) {
        choice->compact = true;
    } else if (std::strcmp(word, "--quiet") == 0 || std::strcmp(word, "-q") == 0) {
        choice->quiet = true;
    } else {
        // Only the two --quality forms get here. An option added to is_output_option needs its own
        // branch above, or it would be handled as a quality.
        const char* value = std::strchr(word, '=');
        if (value) {
            ++value;
        } else if (*k + 1 < argc) {
            // Leaves *k on the value, so the caller's own loop increment steps past it. The next
            // word is taken whatever it is: "--quality --strip" fails as a bad value.
            value = argv[++*k];
        } else {
            *why = "--quality needs a value";
            return taken::wrong;
        }
        if (choice->quality_given) {
            *why = "--quality given more than once";
            return taken::wrong;
        }
        int quality = 0;
        if (!quality_of_word(value, &quality)) {
            *why = std::string("--quality needs a whole number from 1 to 100, or keep: '") + value + "'";
            return taken::wrong;
        }
        choice->quality = quality;
        choice->quality_given = true;
    }
    return taken::yes;
}

pixtune_mem_run_options run_options_of(const output_choice& choice, const std::string* file_name) {
    pixtune_mem_run_options options = PIXTUNE_MEM_RUN_OPTIONS_INIT;
    options.strip = choice.strip;
    options.auto_orient = choice.auto_orient;
    options.quality = choice.quality;
    options.compact = choice.compact;
    if (!choice.quiet) {
        options.note = say_note;
        // The cast only fits the field's type; say_note reads the string as const.
        options.note_context = const_cast<std::string*>(file_name);
    }
    return options;
}

pixtune_mem_error* call_record() {
    static pixtune_mem_error record;
    return &record;
}

const char* call_message() { return call_record()->message; }

std::string take_notes(const std::string& text, std::string* notes) {
    size_t at = 0;
    // Only leading lines count as notes. "pixtune: a.jpg: x\nfailed\n" moves 18 characters to
    // *notes and returns "failed\n"; a prefixed line after that would stay in the result.
    while (at < text.size() && text.compare(at, sizeof note_prefix - 1, note_prefix) == 0) {
        const size_t end = text.find('\n', at);
        // An unfinished last line is not a note and stays in the returned text.
        if (end == std::string::npos) break;
        notes->append(text, at, end + 1 - at);
        at = end + 1;
    }
    return text.substr(at);
}

}  // namespace cli
