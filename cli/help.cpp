// SPDX-License-Identifier: MIT
// The tool's help texts and the table of its batch options. Each text is
// written once here: `pixtune --help`, `pixtune help ADJUSTMENT`, `pixtune
// help chain`, the manual page and the completion all come from it.
#include "help.h"

#include <string>

namespace cli {

// Holds the tool's fixed help wording and prints it to whichever stream the caller passes. The
// constants and the `batch_options` table are plain static data, so other code can read them
// without calling a printer. `print_overview` adds one row per entry of `adjustments`,
// `print_adjustment_help` combines one command's texts with its two usage lines, and
// `print_chain_help` fills a fixed text with the chain constants. The printers keep no state and
// can be called in any order.
const char* const chain_usage_one_file = "pixtune chain IN OUT STEP...";
// The steps come first here because IN... runs to the end of the line; the first batch option
// marks where they stop.
const char* const chain_usage_batch = "pixtune chain STEP... --out-dir DIR [OPTIONS] [--] IN...";
// Three steps: levels takes three words (16 235 1.1), saturation one (20) and vignette two (40
// 80). No separator is needed, because each step takes exactly its own number of words.
const char* const chain_example = "pixtune chain photo.jpg out.png levels 16 235 1.1 saturation 20 vignette 40 80";

// Ends without a newline, so each format string that prints it must supply one. It is not declared
// in help.h, so as a const it stays local to this source file.
const char* const further_reading = "More: man pixtune; docs/ in the source, /usr/share/doc/pixtune when installed.";

// The result points to a string constant: it stays valid for the whole run and must not be freed.
const char* chain_usage(form f) { return f == form::batch ? chain_usage_batch : chain_usage_one_file; }

// Rows are filled by position, in the order of `option_doc`'s fields. A row that leaves out the
// last value gets `one_file` false, so an option of the one-file forms must end in `true`.
// Adjacent string pieces are joined as they stand: each piece needs its own space at the break,
// and a lost comma would merge two fields.
const option_doc batch_options[] = {
    {"-o DIR, --out-dir DIR, --out-dir=DIR", "-o --out-dir", "DIR",
     "Batch mode: the directory the results go to, created with its parents when missing. Each result keeps "
     "its input's base name."},
    {"--format FORMAT, --format=FORMAT", "--format", "png|jpg|jpeg|bmp",
     "The format and extension of every result (any letter case). Without it each result keeps its input's "
     "name and format. The one option of the one-file forms, where it is required with OUT '-' and allowed "
     "only there.", true},
    {"-j N, -jN, --jobs N, --jobs=N", "-j --jobs", "N",
     "The number of worker processes, each doing one file at a time; default one per CPU the tool may run "
     "on. The results are the same bytes whatever N is."},
    {"--overwrite", "--overwrite", "",
     "Allows a result to replace its own input. Without it that is refused before any file is touched, as are "
     "two inputs with one result name and a result that would replace another input."},
    {"-q, --quiet", "-q --quiet", "",
     "No progress line (shown only when standard error is a terminal) and no notes on what a result could not "
     "carry. Every form takes it.", true},
    {"--strip", "--strip", "",
     "Writes the encoder's bytes alone, exactly as the library's functions do. Without it every form carries "
     "the input's metadata to the result: see METADATA.", true},
    {"--auto-orient", "--auto-orient", "",
     "Turns and flips the pixels as the input's EXIF orientation says before the adjustments, so that a "
     "vignette falls on the picture as it is shown, and writes Orientation 1. Without it the orientation is "
     "kept as a tag. Every form takes it.", true},
    {"--quality N, --quality=N", "--quality", "N",
     "The quality of a JPEG result, a whole number from 1 to 100 (default 92, the library's), or keep: a "
     "JPEG input's own, as its quantisation tables give it (a note says when they match no quality exactly "
     "and the nearest is used; an input that is no JPEG is written at 92, with a note). Anything else is "
     "refused (exit 2). Every form takes it; PNG and BMP results ignore it.", true},
    {"--compact", "--compact", "",
     "Writes the same pixels in fewer bytes: a JPEG with Huffman tables made for its own coefficients (the "
     "same coefficients, so every decoder shows the same pixels), an opaque image's PNG as RGB, its filters "
     "and compression chosen for size, an opaque BMP at 24 bits. Metadata is carried as without it. Every "
     "form takes it.", true},
    {"--max-memory SIZE, --max-memory=SIZE", "--max-memory", "SIZE",
     "The most address space each worker may use: bytes, or a whole number with K, M or G (powers of 1024). "
     "A file that needs more fails alone."},
    {"--timeout SECONDS, --timeout=SECONDS", "--timeout", "SECONDS",
     "The longest one file may take, above 0, decimals allowed; a worker still running then is killed and "
     "its file reported as failed."},
    {"--", "--", "", "Ends the options: every word after it is an input file, even one beginning with '-'."},
};
// Counted here because help.h declares the array without a size, so `sizeof` works only beside the
// definition. A new row is counted by itself. The extern declaration in help.h is what makes this
// const visible to other source files.
const size_t batch_option_count = sizeof batch_options / sizeof batch_options[0];

// The fixed text takes seven lines, four above the table and three below it, so a 24-line screen
// has room for 17 adjustment rows.
void print_overview(FILE* to) {
    // The overview fits one 24-line screen of 80 columns: the adjustments
    // take eighteen lines, which leaves three for the usage and three for
    // the options and the pointers to the details.
    std::fprintf(to,
                 "usage: pixtune ADJUSTMENT [--] IN OUT [PARAMETERS...]    ('-': stdin, stdout)\n"
                 "       pixtune ADJUSTMENT [PARAMETERS...] --out-dir DIR [OPTIONS] [--] IN...\n"
                 "       pixtune chain {IN OUT STEP... | STEP... --out-dir DIR [OPTIONS] IN...}\n"
                 "Adjustments:\n");
    // Names are padded to 14 columns. With the two spaces before and one after, a summary starts
    // after 17 columns and has 63 left on an 80-column screen. A longer name is not cut but pushes
    // its summary to the right.
    for (const command& c : adjustments) std::fprintf(to, "  %-14s %s\n", c.name, c.summary);
    // These lines are written by hand, not built from `batch_options`, so an option added to the
    // table must be added here too. The text is itself the format string, so a percent sign in it
    // would have to be doubled.
    std::fprintf(to,
                 "Options: --strip --auto-orient --quality N|keep --compact -q (OUT '-': --format)\n"
                 "Batch: -j N --format png|jpg|bmp --overwrite --max-memory SIZE --timeout SECONDS\n"
                 "Details: pixtune help ADJUSTMENT|chain; man pixtune; docs/; pixtune --version\n");
}

// The C function is named from `c.adjustment->name`, the library's spelling with underscores, and
// not from `c.name`: white-balance is pixtune_white_balance in the header.
void print_adjustment_help(FILE* to, const command& c) {
    // The strings returned by `usage_line` are temporaries that live until this whole statement
    // ends, so their `c_str()` pointers hold during the call. Storing those pointers first would
    // leave them dangling.
    std::fprintf(to,
                 "usage: %s\n       %s\n\n%s\n"
                 "The exact arithmetic is pixtune_%s in the C header pixtune.h,\n"
                 "which the package libpixtune-dev installs.\n"
                 "%s\n\nexample: %s\n",
                 usage_line(c, form::one_file).c_str(), usage_line(c, form::batch).c_str(), c.help,
                 c.adjustment->name, further_reading, c.example);
}

void print_chain_help(FILE* to) {
    // The arguments must keep the order of the `%s` marks: the two usage lines, the closing
    // pointer to more reading, then the example.
    std::fprintf(to,
                 "usage: %s\n       %s\n\n"
                 "Runs several adjustments in turn on one image, read and decoded once and\n"
                 "written once. Each STEP is an adjustment's name followed by exactly the\n"
                 "parameters it takes alone (pixtune help ADJUSTMENT); curves takes one POINTS\n"
                 "word, or --red POINTS --green POINTS --blue POINTS. The steps run in the order\n"
                 "given, and the same adjustment may come more than once.\n"
                 "Every step's parameters are checked before the input is read: a value out of\n"
                 "range fails the chain with that step's message, and nothing is written.\n"
                 "In batch mode the steps end at the first batch option; the options and the\n"
                 "input files follow, as for one adjustment.\n"
                 "IN '-' reads standard input; OUT '-' writes standard output and needs\n"
                 "--format png|jpg|jpeg|bmp.\n"
                 "The input's metadata (EXIF, colour profile, XMP, PNG chunks) is carried to\n"
                 "the output unless --strip; --auto-orient, --quality N and --compact apply\n"
                 "as for one adjustment.\n%s\n\n"
                 "example: %s\n",
                 chain_usage_one_file, chain_usage_batch, further_reading, chain_example);
}

}  // namespace cli
