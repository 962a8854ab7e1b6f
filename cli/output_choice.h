// SPDX-License-Identifier: MIT
// How the tool writes every result, in every form (one file, chain, batch):
// the input's metadata carried over unless --strip, the pixels turned
// upright with --auto-orient, a JPEG's --quality, the smaller files of
// --compact, and the notes that say
// what could not be carried, silenced by --quiet.
#pragma once

#include <string>

#include "pixtune_mem.h"

namespace cli {

struct output_choice {
    bool strip = false;
    bool auto_orient = false;
    int quality = 92;  // or PIXTUNE_MEM_QUALITY_KEEP: a JPEG input's own (--quality keep)
    bool quality_given = false;
    bool compact = false;
    bool quiet = false;
};

enum class taken { no, yes, wrong };

// Takes argv[*k] when it is one of --strip, --auto-orient, --quality N
// (--quality=N, N 1..100 or keep), --compact, -q or --quiet; the value of "--quality N" is
// the next word, and *k moves past it. A missing or bad value, or --quality twice,
// is `wrong`, with the message (after "pixtune NAME: ") in *why.
taken take_output_option(int argc, char** argv, int* k, output_choice* choice, std::string* why);

// The quality a --quality word names: 1..100, or PIXTUNE_MEM_QUALITY_KEEP
// for "keep"; false for any other word.
bool quality_of_word(const char* word, int* quality);

// The word for a quality, as --quality takes it.
std::string quality_word(int quality);

// The word is one of those options (a value joined or not).
bool is_output_option(const char* word);

// What the library's file route is asked for (pixtune_mem_run_file). Its
// notes go to standard error as "pixtune: FILE: note", FILE being
// *file_name, unless --quiet; file_name must outlive the options.
pixtune_mem_run_options run_options_of(const output_choice& choice, const std::string* file_name);

// The record of the library's last call: the tool makes one call at a time
// in each of its processes, and prints this record's message when it fails.
pixtune_mem_error* call_record();
const char* call_message();

// A batch worker's standard error: the notes it wrote for its file (whole
// lines beginning "pixtune: ") go into *notes, the rest, its failure if
// any, is returned.
std::string take_notes(const std::string& text, std::string* notes);

}  // namespace cli
