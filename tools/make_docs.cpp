// SPDX-License-Identifier: MIT
// Writes the tool's manual page, pixtune(1), and its bash completion from the
// tables the tool prints its own help from (cli/adjustments.cpp,
// cli/help.cpp): the adjustments with their parameters, usage lines, help
// texts and examples, the chain texts and the batch options. An adjustment or
// an option added to the tool reaches the manual and the completion with the
// next build, and the three cannot disagree. The prose the tables do not hold
// (exit status, standard input and output, batch mode at large) is here.
//
//   make_docs MANUAL.1 COMPLETION.bash
//   make_docs --options     the batch options' table, for the tests
//   make_docs --adjustments the library's table of adjustments, for the tests
//
// SOURCE_DATE_EPOCH, when set, gives the manual's date; without it the page
// has none, so that a rebuild gives the same bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "help.h"
#include "pixtune.h"

namespace {

using cli::command;

// ---- small text helpers ---------------------------------------------------

std::vector<std::string> split(const std::string& text, char separator) {
    // Empty parts are kept, so there is one part more than there are separators: "a,,b" gives "a",
    // "" and "b", and an empty text gives one empty part. blocks_of needs this to see blank lines;
    // words_of filters the empty parts out.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Runs of spaces count as one separator, and an empty or blank text gives no words at all.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    for (const std::string& part : split(text, ' ')) {
        if (!part.empty()) words.push_back(part);
    }
    return words;
}

// Strips spaces only; tabs and line ends stay. A text of nothing but spaces becomes empty, which
// blocks_of takes as a blank line.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

bool starts_with(const std::string& text, const char* prefix) {
    // A text shorter than the prefix is compared as far as it goes and comes out unequal, so no
    // length test is needed.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Tells placeholders from literal words: capitals, digits and underscores, with at least one
// capital. "OUT" and "X1" pass; "92" fails for want of a letter, and so does the empty word.
bool is_upper_word(const std::string& word) {
    bool letter = false;
    for (char ch : word) {
        if (ch >= 'A' && ch <= 'Z') {
            letter = true;
        } else if (!(ch >= '0' && ch <= '9') && ch != '_') {
            return false;
        }
    }
    return letter;
}

// What a help function prints, as a string.
std::string captured(void (*print)(FILE*)) {
    // The help functions print to a FILE*, so a memory stream collects their output without a
    // temporary file.
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    if (!stream) {
        std::perror("make_docs: open_memstream");
        std::exit(1);
    }
    print(stream);
    // The stream has to be closed before data and size are read: they are brought up to date only
    // by a flush or a close. The buffer then belongs to this function, which copies it and frees
    // it.
    std::fclose(stream);
    std::string text(data, size);
    std::free(data);
    return text;
}

bool is_adjustment(const std::string& word) { return cli::find_command(word.c_str()) != nullptr; }

// ---- roff -------------------------------------------------------------------

// A word the reader types as it stands: an option, a number, a range, an
// adjustment's name. Its hyphens are minus signs (\-), so that it can be
// copied from the rendered page; the hyphens of ordinary words
// ("half-transparent") stay hyphens, which may break a line.
bool is_typed_word(const std::string& word) {
    // Opening brackets and quotes are skipped, so that "(-20" is judged by its minus sign. A word
    // made of nothing else is not a typed word.
    size_t start = 0;
    while (start < word.size() && std::strchr("(\"'`", word[start])) ++start;
    if (start == word.size()) return false;
    const char first = word[start];
    // A leading sign or digit is enough: "-20", "+100" and "0..255" all count, and so does a lone
    // "-".
    if (first == '-' || first == '+' || (first >= '0' && first <= '9')) return true;
    // These count anywhere in the word, so a path such as "docs/index" is a typed word even though
    // it begins with a letter.
    if (word.find("--") != std::string::npos || word.find('/') != std::string::npos) return true;
    // Closing punctuation is dropped for the table lookup, so that an adjustment's name followed
    // by a comma or a full stop is still found.
    size_t end = word.size();
    while (end > start && std::strchr(".,;:)\"'`", word[end - 1])) --end;
    return is_adjustment(word.substr(start, end - start));
}

// Text as roff shows it literally: a backslash is \e, and each hyphen a minus
// sign where `code` holds (else a hyphen).
std::string escaped(const std::string& text, bool code) {
    // Run this once on plain text, never on finished roff: a second pass would turn the backslash
    // of "\-" into "\e" and print the escape itself. With code set, "--jobs" becomes "\-\-jobs";
    // without it, it stays as it is. A dot at the start of a line is left to text_line.
    std::string out;
    for (char ch : text) {
        if (ch == '\\') {
            out += "\\e";
        } else if (ch == '-' && code) {
            out += "\\-";
        } else {
            out += ch;
        }
    }
    return out;
}

// Prose: each word's hyphens as is_typed_word says.
std::string escaped_prose(const std::string& text) {
    // Goes from space to space and copies the spaces through, so that each word is judged alone:
    // "half-transparent -20" becomes "half-transparent \-20", the first hyphen kept and the second
    // made a minus sign.
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t space = text.find(' ', start);
        const size_t end = space == std::string::npos ? text.size() : space;
        const std::string word = text.substr(start, end - start);
        out += escaped(word, is_typed_word(word));
        if (space == std::string::npos) break;
        out += ' ';
        start = space + 1;
    }
    return out;
}

// A command line, an option or a parameter list as the manual sets it:
// literal words bold, placeholders (upper-case words) italic, and brackets,
// bars, commas and ellipses roman. "--jobs=N" and "-jN" are bold up to their
// placeholder.
std::string styled(const std::string& text) {
    std::string out;
    // Sets one run, the stretch of text between two separators. It is called with an empty run
    // whenever separators meet, as in "] [", and must write nothing then, or empty font changes
    // would fill the page.
    auto run_out = [&out](const std::string& run) {
        if (run.empty()) return;
        if (is_upper_word(run)) {
            out += "\\fI" + escaped(run, true) + "\\fR";
            return;
        }
        // Walks back over the capitals, digits and underscores at the end of the run. For
        // "--jobs=N" tail stops at 7, just after the "=", and for "-jN" at 2, just after the "j";
        // what follows tail may be the placeholder.
        size_t tail = run.size();
        while (tail > 0 && ((run[tail - 1] >= 'A' && run[tail - 1] <= 'Z') ||
                            (run[tail - 1] >= '0' && run[tail - 1] <= '9') || run[tail - 1] == '_'))
            --tail;
        // A placeholder joined to its option: "=N" or "-jN".
        if (tail < run.size() && tail > 0 && is_upper_word(run.substr(tail)) &&
            (run[tail - 1] == '=' || (run[tail - 1] >= 'a' && run[tail - 1] <= 'z'))) {
            out += "\\fB" + escaped(run.substr(0, tail), true) + "\\fR\\fI" + escaped(run.substr(tail), true) + "\\fR";
            return;
        }
        // Everything else is bold as a whole. That includes a run ending in digits alone, such as
        // "level2": its tail holds no capital, so it is no placeholder.
        out += "\\fB" + escaped(run, true) + "\\fR";
    };
    std::string run;
    for (size_t k = 0; k < text.size(); ++k) {
        const char ch = text[k];
        // The ellipsis is looked for before the separators and ends the run before it, so "IN..."
        // gives an italic IN and roman dots. The zero-width "\&" keeps the dots from being taken
        // for a request at the start of a line.
        if (text.compare(k, 3, "...") == 0) {
            run_out(run);
            run.clear();
            out += "\\&...";
            // Two steps here and one from the loop pass over the three dots.
            k += 2;
        } else if (std::strchr(" []|,", ch)) {
            run_out(run);
            run.clear();
            out += ch;
        } else {
            run += ch;
        }
    }
    // The text may end without a separator, so the last run is still waiting here.
    run_out(run);
    return out;
}

// One line of roff text: a line may not begin with a control character
// ('.' or '\''), and a leading space would break the line.
void text_line(std::string* page, const std::string& line) {
    // An empty text writes nothing, since an empty line in roff makes vertical space. Callers that
    // need a line there have to pass "\&", as help_blocks does.
    const std::string text = trimmed(line);
    if (text.empty()) return;
    // The zero-width "\&" takes the first place on the line, so ".jpg files" is printed as text
    // and not read as a request.
    if (text[0] == '.' || text[0] == '\'') *page += "\\&";
    *page += text + "\n";
}

// An argument of a macro line, in double quotes.
std::string quoted(const std::string& text) {
    // A plain double quote would end the argument early, hence the named character. Backslashes
    // pass through untouched, so the text must be roff already. An empty text gives a pair of
    // quotes, which still holds its place among the arguments.
    std::string out = "\"";
    for (char ch : text) out += ch == '"' ? std::string("\\(dq") : std::string(1, ch);
    return out + "\"";
}

// A help text, as the tool prints it: paragraphs of prose at the left margin,
// and parameter entries indented by two spaces, "  NAME  what it is", whose
// text may go on in lines indented further. Lines indented by two spaces that
// do not begin with a term are prose too.
struct text_block {
    // True for a parameter entry, which uses both strings; false for a paragraph, whose term stays
    // empty. A block with neither entry nor text marks a blank line while blocks_of is at work.
    bool entry = false;
    std::string term, text;
};

// Accepts placeholders and long options spelt in small letters and hyphens. "--red" passes; "--"
// alone, "-j" and "--jobs=N" do not, so an indented line beginning with one of those is read as
// prose or as a continuation.
bool is_term_word(const std::string& word) {
    if (is_upper_word(word)) return true;
    if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
        for (size_t k = 2; k < word.size(); ++k) {
            if (!((word[k] >= 'a' && word[k] <= 'z') || word[k] == '-')) return false;
        }
        return true;
    }
    return false;
}

// Reads the help line by line, with the last block in the list as its only state: a line either
// opens a block or joins that one. A line can therefore be placed without looking ahead.
std::vector<text_block> blocks_of(const std::string& help) {
    std::vector<text_block> blocks;
    // Joins with one space, so that lines wrapped in the help become one running text, which roff
    // fills again to the width of the reader's page.
    auto append = [](std::string* to, const std::string& more) {
        if (more.empty()) return;
        if (!to->empty()) *to += ' ';
        *to += more;
    };
    for (const std::string& line : split(help, '\n')) {
        const std::string text = trimmed(line);
        if (text.empty()) {
            // The next line of prose fills this empty block instead of joining the paragraph
            // before it. It also cuts off an entry: after a blank line a deeper indented line no
            // longer continues the entry above.
            blocks.push_back(text_block());  // a paragraph ends
            continue;
        }
        // Always finds a character, as the trimmed line is known not to be empty.
        const size_t indent = line.find_first_not_of(' ');
        if (indent > 0) {
            // A term: words that are placeholders or options, then the end of
            // the line or a gap of two spaces.
            const size_t gap = text.find("  ");
            // Without a gap the whole line is the head, as substr takes npos to mean the rest. In
            // "  VALUE  how far to go" the head is "VALUE".
            const std::string head = text.substr(0, gap);
            // A single word that is not a term makes the line prose, so "  Each VALUE counts" is
            // no entry. A line of terms alone is an entry with an empty text, which deeper lines
            // below it may fill.
            bool term = !head.empty();
            for (const std::string& word : words_of(head)) term = term && is_term_word(word);
            if (term) {
                text_block b;
                b.entry = true;
                b.term = head;
                b.text = gap == std::string::npos ? "" : trimmed(text.substr(gap));
                blocks.push_back(b);
                continue;
            }
            // Reached only when the line has no term of its own. After "  VALUE  how far", a line
            // "         to go" makes the entry's text "how far to go". The same line after a
            // paragraph belongs to the paragraph.
            if (indent > 2 && !blocks.empty() && blocks.back().entry) {
                append(&blocks.back().text, text);
                continue;
            }
        }
        // Prose may not run into an entry's text, so it opens a block after one. After a paragraph
        // or a blank line's empty block it joins what is there.
        if (blocks.empty() || blocks.back().entry) blocks.push_back(text_block());
        append(&blocks.back().text, text);
    }
    // Takes out the empty blocks that only marked blank lines. An entry without a text is kept,
    // because its term still has to be shown.
    std::vector<text_block> kept;
    for (const text_block& b : blocks) {
        if (b.entry || !b.text.empty()) kept.push_back(b);
    }
    return kept;
}

void paragraph(std::string* page, const std::string& text) {
    *page += ".PP\n";
    // The text must be roff already: nothing is escaped here. help_blocks passes plain help
    // through escaped_prose first, while manual passes strings with their font changes written in.
    text_line(page, text);
}

void help_blocks(std::string* page, const std::string& help) {
    for (const text_block& b : blocks_of(help)) {
        if (b.entry) {
            *page += ".TP\n";
            // .TP takes the next line as the tag and what follows as its text, so the term has to
            // fill exactly one line. That is why blocks_of joins wrapped lines before this point.
            text_line(page, styled(b.term));
            // text_line would write nothing for an empty text, so a zero-width character stands in
            // and the tag keeps a line of its own below it.
            text_line(page, b.text.empty() ? std::string("\\&") : escaped_prose(b.text));
        } else {
            paragraph(page, escaped_prose(b.text));
        }
    }
}

void example(std::string* page, const std::vector<std::string>& lines) {
    // .nf rather than .EX: groff's .EE turns hyphenation back on.
    *page += ".PP\n.RS 4\n.nf\n";
    // Takes plain command lines and escapes them itself, with all hyphens as minus signs so that
    // the commands can be copied. text_line trims them and drops empty ones, so an example cannot
    // carry its own indentation or blank lines.
    for (const std::string& line : lines) text_line(page, escaped(line, true));
    *page += ".fi\n.RE\n";
}

void usage_lines(std::string* page, const std::vector<std::string>& lines) {
    *page += ".PP\n";
    for (size_t k = 0; k < lines.size(); ++k) {
        // Roff would fill the usage lines into one paragraph; the break keeps them apart. The
        // first needs none, as .PP has just begun a new line.
        if (k) *page += ".br\n";
        text_line(page, styled(lines[k]));
    }
}

void section(std::string* page, const char* name) { *page += std::string(".SH ") + quoted(name) + "\n"; }

// A term and its text, as a tagged paragraph; both are roff already.
void tagged(std::string* page, const std::string& term, const std::string& text) {
    *page += ".TP\n";
    text_line(page, term);
    text_line(page, text);
}

// The chain help without what the manual sets apart (its usage lines and its
// example, which come from their own strings).
std::string chain_prose() {
    // Keeps line ends and blank lines as they were, since blocks_of finds its paragraphs by them.
    // A change to the layout of the chain help has to keep the "usage:" and "example:" beginnings,
    // or those parts appear in the manual twice.
    std::string kept;
    bool usage = false;
    for (const std::string& line : split(captured(cli::print_chain_help), '\n')) {
        if (starts_with(line, "usage:")) {
            usage = true;
            continue;
        }
        // Seven spaces are the width of "usage: ", so lines aligned under the first usage line are
        // dropped with it. The flag limits this to lines directly below; the same indentation
        // further down is kept.
        if (usage && starts_with(line, "       ")) continue;
        usage = false;
        // The example's command is recognised by being the whole line but for its indentation.
        if (starts_with(line, "example:") || trimmed(line) == cli::chain_example) continue;
        kept += line + "\n";
    }
    return kept;
}

// An entry's names are words in one string, so its short and its long spelling both lead to the
// same entry. Whole words are compared: "--out" does not find "--out-dir". The result points into
// the table, and is nullptr for an unknown name.
const cli::option_doc* option_named(const char* name) {
    for (size_t k = 0; k < cli::batch_option_count; ++k) {
        for (const std::string& word : words_of(cli::batch_options[k].names)) {
            if (word == name) return &cli::batch_options[k];
        }
    }
    return nullptr;
}

std::string manual_date() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    // Unset, empty or unusable values all give an empty date rather than an error; the page is
    // still written.
    if (!epoch || !*epoch) return "";
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    // Anything left after the number makes the value unusable: "86400x" gives no date, where
    // "86400" gives 1970-01-02.
    if (*end) return "";
    const time_t t = static_cast<time_t>(seconds);
    struct tm day;
    // UTC, not local time, so that the date does not depend on the time zone of the machine that
    // builds. It fails when the year does not fit the structure.
    if (!gmtime_r(&t, &day)) return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &day);
    return text;
}

// ---- the manual page ------------------------------------------------------

std::string manual() {
    // Builds the page from top to bottom in one string, so the order of the calls is the order of
    // the sections. The helpers differ in what they take: paragraph and tagged want finished roff,
    // while example, usage_lines and help_blocks want plain text and escape it themselves.
    std::string page;
    page += ".\\\" The manual page of pixtune, generated by tools/make_docs.cpp from the\n"
            ".\\\" tool's own tables: change those (cli/) or the generator, not this file.\n";
    // The arguments of .TH count by position. An empty date is still written as a pair of quotes,
    // or the version would move into the date's place.
    page += ".TH PIXTUNE 1 " + quoted(manual_date()) + " " + quoted(std::string("pixtune ") + PIXTUNE_VERSION_STRING) +
            " " + quoted("User Commands") + "\n";
    // No hyphenation: a name or an option broken across lines ("pix-tune.h",
    // "--ver-sion") would be copied wrong.
    page += ".nh\n";

    section(&page, "NAME");
    // Indexers of manual pages read this line for the name and its description, and expect the
    // form "name \- description" on one line.
    text_line(&page, "pixtune \\- colour and tone adjustments of JPEG, PNG and BMP files");

    section(&page, "SYNOPSIS");
    // Plain text, set by styled: words in capitals come out italic, so a new literal word here has
    // to be in small letters to be bold.
    usage_lines(&page, {"pixtune ADJUSTMENT [--] IN OUT [PARAMETERS...]",
                        "pixtune ADJUSTMENT [PARAMETERS...] --out-dir DIR [OPTIONS] [--] IN...",
                        cli::chain_usage_one_file, cli::chain_usage_batch, "pixtune help [ADJUSTMENT | chain]",
                        "pixtune ADJUSTMENT --help", "pixtune --help", "pixtune --version"});

    section(&page, "DESCRIPTION");
    // This prose is roff written by hand, with hyphens and fonts already marked. It must not go
    // through escaped_prose, which would print the font changes as text. Facts stated here, such
    // as the JPEG quality, do not follow the code by themselves.
    paragraph(&page,
              "\\fBpixtune\\fR applies a colour or tone adjustment, or a chain of them, to image files. It reads "
              "the whole input, recognises JPEG, PNG or BMP by its first bytes (never by its name), decodes it to "
              "8\\-bit RGBA, changes red, green and blue in place (alpha always passes through untouched) and "
              "writes the output in the format its extension names: \\fB.jpg\\fR or \\fB.jpeg\\fR, \\fB.png\\fR, "
              "\\fB.bmp\\fR, in any letter case. A name without an extension keeps the input's format; any other "
              "extension is refused before anything is read. A PNG is written as 8\\-bit RGBA, a BMP as 32 bits "
              "per pixel with alpha, a JPEG at quality 92 (or \\fB\\-\\-quality\\fR) without alpha; "
              "\\fB\\-\\-compact\\fR writes the same pixels in fewer bytes. The input's "
              "metadata (its EXIF, colour profile, XMP and PNG chunks) is carried to the output unless "
              "\\fB\\-\\-strip\\fR is given: see \\fBMETADATA\\fR.");
    paragraph(&page,
              "The arithmetic is exact to the bit: every step runs in a stated precision in a stated order, so a "
              "result is the same on every build and every run.");
    paragraph(&page,
              "In the first form \\fBpixtune\\fR reads \\fIIN\\fR, applies \\fIADJUSTMENT\\fR with its "
              "\\fIPARAMETERS\\fR and writes \\fIOUT\\fR; \\fIIN\\fR and \\fIOUT\\fR may be the same file. Every "
              "word after the adjustment's name is \\fIIN\\fR, \\fIOUT\\fR or a parameter, whatever it begins "
              "with: \\fBpixtune invert \\-jam.png out.png\\fR reads \\fB\\-jam.png\\fR, and a negative number is a "
              "parameter (\\fBpixtune brightness in.png out.png \\-20\\fR). Two kinds of word are exceptions. "
              "\\fB\\-\\-help\\fR or \\fB\\-h\\fR right after the adjustment's name shows its help; anywhere else "
              "it is a word like the others. The batch options (see \\fBBATCH MODE\\fR) are refused without "
              "\\fB\\-\\-out\\-dir\\fR (exit 2, nothing written), but for \\fB\\-\\-format\\fR with an \\fIOUT\\fR "
              "of \\fB\\-\\fR (see \\fBSTANDARD INPUT AND OUTPUT\\fR) and for \\fB\\-\\-strip\\fR, "
              "\\fB\\-\\-auto\\-orient\\fR, \\fB\\-\\-quality\\fR, \\fB\\-\\-compact\\fR and "
              "\\fB\\-\\-quiet\\fR, which every form "
              "takes. After a \\fB\\-\\-\\fR every word is "
              "\\fIIN\\fR, \\fIOUT\\fR or a parameter.");
    // The range and the message quoted here are typed in, not taken from the library, so a change
    // to either has to be repeated in this paragraph.
    paragraph(&page,
              "The tool checks only the form of the numbers. Their ranges are the library's to check, so the tool "
              "and the library never disagree: \\fBpixtune brightness in.png out.png 101\\fR exits 1 with "
              "\\(lqpixtune: brightness: value 101 out of range \\-100..+100\\(rq.");
    paragraph(&page,
              "\\fBpixtune \\-\\-help\\fR lists the adjustments, one line each. \\fBpixtune help\\fR "
              "\\fIADJUSTMENT\\fR (or \\fBpixtune\\fR \\fIADJUSTMENT\\fR \\fB\\-\\-help\\fR) shows its parameters, "
              "their ranges, an example and the function of \\fIpixtune.h\\fR that gives its exact arithmetic; "
              "\\fBpixtune help chain\\fR explains chains. \\fBpixtune \\-\\-version\\fR prints the version.");

    section(&page, "ADJUSTMENTS");
    paragraph(&page,
              "The adjustments, each with a subsection below on its parameters. The parameters follow "
              "\\fIIN OUT\\fR in the one-file form, and come right after the adjustment's name in batch mode "
              "and in a step of a chain.");
    // The longest name sets the tag column for the whole list, with two spaces between name and
    // summary. With a longest name of 12 letters the indent is "14n", in units of an en, and each
    // summary starts on its name's line.
    size_t widest = 0;
    for (const command& c : cli::adjustments) widest = std::max(widest, std::strlen(c.name));
    const std::string indent = std::to_string(widest + 2) + "n";
    bool first = true;
    for (const command& c : cli::adjustments) {
        // One line each, as in the tool's overview: no space between them.
        if (!first) page += ".PD 0\n";
        // The first entry keeps the usual space above it; those after it close up.
        first = false;
        page += ".TP " + indent + "\n";
        text_line(&page, "\\fB" + escaped(c.name, true) + "\\fR");
        text_line(&page, escaped_prose(c.summary));
    }
    // Restores the normal paragraph distance. Without it the subsections that follow would be set
    // without space between their paragraphs.
    page += ".PD\n";
    for (const command& c : cli::adjustments) {
        page += ".SS " + escaped(c.name, true) + "\n";
        // The same command gives both usage lines, one with the parameters after IN OUT and one
        // with them right after the name.
        usage_lines(&page, {cli::usage_line(c, cli::form::one_file), cli::usage_line(c, cli::form::batch)});
        // The help goes in as the tool's plain text; blocks_of turns its indentation into tagged
        // entries.
        help_blocks(&page, c.help);
        // The C function is named from the library's entry and not from c.name, the word typed on
        // the command line; the table keeps the two apart. The paragraph ends in "Example:"
        // because the next call writes the example.
        paragraph(&page, "The exact arithmetic: \\fBpixtune_" + escaped(c.adjustment->name, true) +
                             "\\fR in \\fIpixtune.h\\fR. Example:");
        example(&page, {c.example});
    }

    section(&page, "CHAIN");
    usage_lines(&page, {cli::chain_usage_one_file, cli::chain_usage_batch});
    // The usage lines above and the example below come from their own strings, so chain_prose
    // leaves them out of the text between.
    help_blocks(&page, chain_prose());
    paragraph(&page, "Example:");
    example(&page, {cli::chain_example});

    section(&page, "BATCH MODE");
    // The modes, messages and counts described in this section are prose by hand; only the options
    // below it come from the table.
    paragraph(&page,
              "A command line is in batch mode when it names an output directory (\\fB\\-\\-out\\-dir\\fR "
              "\\fIDIR\\fR, \\fB\\-o\\fR \\fIDIR\\fR or \\fB\\-\\-out\\-dir=\\fR\\fIDIR\\fR) before any "
              "\\fB\\-\\-\\fR. It applies one adjustment, or one chain, to many files. The parameters (or the "
              "steps) come right after the adjustment's name (or \\fBchain\\fR); the first option ends them, and "
              "the words after the options are the input files.");
    paragraph(&page,
              "Each result keeps its input's base name: \\fBholiday/beach.png\\fR becomes \\fBold/beach.jpg\\fR "
              "with \\fB\\-\\-out\\-dir old \\-\\-format jpg\\fR, and \\fBold/beach.png\\fR without "
              "\\fB\\-\\-format\\fR. The directory is created with its parents when missing.");
    paragraph(&page,
              "The parameters are checked once, before any input is read: a value out of range is reported with "
              "the library's message and ends the run with exit 2, nothing read or written.");
    paragraph(&page,
              "Every file is done in a worker process of its own: the library has one error text per process, so "
              "each worker reports its own failure, and a crash takes only its own file with it. The results are "
              "the same bytes whatever the number of workers. Each failure is reported as it happens, naming its "
              "file (\\(lqpixtune: scans/bad.bmp: levels: cannot decode scans/bad.bmp (bad BMP)\\(rq), and the run "
              "ends with one summary line on standard error (\\(lqpixtune: 39 of 40 files written to cleaned, 1 "
              "failed\\(rq). While standard error is a terminal a progress line shows how far the run has come. "
              "Names and messages are printed with every control character shown as \\(lq?\\(rq.");
    paragraph(&page,
              "\\fBSIGINT\\fR or \\fBSIGTERM\\fR (Ctrl\\-C) stops a batch: the tool starts no more files, passes "
              "the signal on to its running workers, waits for them, reports each file it stopped as failed, "
              "prints the summary with the files not done and exits with 128 plus the signal's number. No worker "
              "outlives it.");
    page += ".SS Options\n";
    // Options appear in the table's order, so moving an entry there moves it in the manual.
    for (size_t k = 0; k < cli::batch_option_count; ++k) {
        const cli::option_doc& o = cli::batch_options[k];
        std::string term;
        // Each spelling is styled alone and joined again with ", ". A table text of "-j N,
        // --jobs=N" gives a bold "-j", an italic N, a comma, then a bold "--jobs=" with an italic
        // N against it.
        for (const std::string& spelling : split(o.spellings, ',')) {
            if (!term.empty()) term += ", ";
            term += styled(trimmed(spelling));
        }
        // The term is roff by now, but the table's text is plain and still needs its escapes.
        tagged(&page, term, escaped_prose(o.text));
    }
    // Which options may be repeated is written out by hand. A new option without a value appears
    // in the list above by itself, but has to be added to this sentence.
    paragraph(&page,
              "An option that takes a value may be given once; \\fB\\-\\-quiet\\fR, \\fB\\-\\-overwrite\\fR, "
              "\\fB\\-\\-strip\\fR, \\fB\\-\\-auto\\-orient\\fR and \\fB\\-\\-compact\\fR may be repeated.");

    section(&page, "STANDARD INPUT AND OUTPUT");
    paragraph(&page,
              "An \\fIIN\\fR of \\fB\\-\\fR reads the image from standard input, and an \\fIOUT\\fR of \\fB\\-\\fR "
              "writes it to standard output, in the one-file form and in a one-file chain. With an \\fIOUT\\fR of "
              "\\fB\\-\\fR the format has to be given with \\fB\\-\\-format png\\fR|\\fBjpg\\fR|\\fBjpeg\\fR|\\fBbmp\\fR, "
              "the one batch option allowed there; without it the command line is refused (exit 2). The whole "
              "input is read before it is decoded, and the result reaches standard output only once it is "
              "complete, so a failure writes nothing there.");
    paragraph(&page, "Batch mode refuses \\fB\\-\\fR as an input name (exit 2).");
    // Plain command lines: example does the escaping, so the hyphens are not marked here as they
    // are in the paragraphs around.
    example(&page, {"pixtune sepia - - --format png < photo.jpg > old.png",
                    "pixtune grayscale photo.png - --format jpg | pixtune chain - grey.jpg contrast 20 vignette 40 80"});

    section(&page, "METADATA");
    paragraph(&page,
              "A photo comes out whole. In every form (one file, chains, batch mode, \\fB\\-\\fR) the tool "
              "carries what the input holds around its pixels to the output, and the pixels are the same as "
              "with \\fB\\-\\-strip\\fR:");
    // The tagged texts of this section are finished roff, so chunk names and options carry their
    // fonts in the string. The lists of segments and chunks do not follow the code that copies
    // them.
    tagged(&page, "JPEG to JPEG",
           "the APP1 segments of EXIF, XMP and extended XMP, the ICC profile's APP2 segments (every part, in "
           "order), IPTC (APP13) and comments, after the encoder's own header.");
    tagged(&page, "PNG to PNG",
           "the \\fBiCCP\\fR, \\fBsRGB\\fR, \\fBgAMA\\fR, \\fBcHRM\\fR, \\fBcICP\\fR, \\fBeXIf\\fR, "
           "\\fBpHYs\\fR, \\fBtEXt\\fR, \\fBzTXt\\fR and \\fBiTXt\\fR chunks, before the image data.");
    tagged(&page, "JPEG and PNG",
           "the colour profile (APP2 and \\fBiCCP\\fR), EXIF (APP1 and \\fBeXIf\\fR) and XMP (APP1 and the "
           "\\fBiTXt\\fR chunk \\fBXML:com.adobe.xmp\\fR), either way.");
    paragraph(&page,
              "The EXIF thumbnail is dropped, as it shows the picture before the adjustment; the rest of EXIF "
              "stays as it was, the orientation included, so that viewers show the result as they showed the "
              "input. \\fB\\-\\-auto\\-orient\\fR turns the pixels upright instead and writes Orientation 1. "
              "A BMP carries none of it: when a colour profile or an orientation is lost, one line on standard "
              "error says so (\\fB\\-\\-quiet\\fR silences it; it is not an error).");
    paragraph(&page,
              "Metadata is copied by its framing only, never decoded or trusted: segment and chunk lengths are "
              "checked against the file, and one that does not frame is dropped with a one-line note, the image "
              "still written. \\fB\\-\\-strip\\fR writes exactly the library's bytes (with "
              "\\fB\\-\\-compact\\fR, the compact form's), and \\fB\\-\\-compact\\fR carries the "
              "metadata as it is carried without it.");
    example(&page, {"pixtune saturation phone.jpg out.jpg 10",
                    "pixtune vignette --auto-orient --quality 85 phone.jpg upright.jpg 40 80",
                    "pixtune sepia --strip --out-dir web --format png holiday/*.jpg"});

    // These statuses are typed in, so a change to what the tool returns has to be made here as
    // well. 130 and 143 are 128 plus 2 and 128 plus 15, the numbers of SIGINT and SIGTERM.
    section(&page, "EXIT STATUS");
    tagged(&page, "\\fB0\\fR", "Every output was written.");
    tagged(&page, "\\fB1\\fR",
           "The library refused or failed: a file it could not read, decode or write, or (in the one-file form) a "
           "value out of range; its message follows \\(lqpixtune: \\(rq on standard error. In batch mode: at least "
           "one file failed.");
    tagged(&page, "\\fB2\\fR",
           "The command line was wrong: an unknown adjustment or option, a missing or extra argument, a number "
           "that does not parse or does not fit an int, an output extension the tool does not write; or, in batch "
           "mode, a parameter the library refuses, or outputs that would replace inputs (see "
           "\\fB\\-\\-overwrite\\fR). Nothing is read or written.");
    tagged(&page, "\\fB130\\fR, \\fB143\\fR",
           "Batch mode stopped by \\fBSIGINT\\fR or \\fBSIGTERM\\fR (128 plus the signal's number); the summary "
           "says how many files were written, failed and not done.");

    section(&page, "EXAMPLES");
    paragraph(&page, "One file, and a curve, shared or per channel:");
    // Commands in this section are typed in as well, so renaming an adjustment or an option leaves
    // them as they were.
    example(&page, {"pixtune brightness photo.jpg brighter.png 20",
                    "pixtune curves photo.png lifted.png 0:0,128:160,255:255",
                    "pixtune curves photo.png split.png --red 0:0,255:230 --green 0:0,255:255 --blue 0:30,255:255"});
    paragraph(&page, "A chain of three adjustments on one decoded image:");
    example(&page, {"pixtune chain photo.jpg out.png levels 16 235 1.1 saturation 20 vignette 40 80"});
    paragraph(&page, "Batch mode, with four workers, and with limits for files from untrusted sources:");
    example(&page, {"pixtune sepia --out-dir old --format jpg holiday/*.png",
                    "pixtune levels 16 235 1.1 --out-dir cleaned -j 4 scans/*.bmp",
                    "pixtune auto-levels --out-dir cleaned --max-memory 1G --timeout 30 uploads/*"});

    section(&page, "SEE ALSO");
    paragraph(&page,
              "The C header \\fIpixtune.h\\fR, installed by the package \\fBlibpixtune\\-dev\\fR, gives each "
              "adjustment's exact arithmetic, its precision and its messages. The Python module \\fBpixtune\\fR "
              "offers the same adjustments and chains (\\fBpython3 \\-m pydoc pixtune\\fR). The guides to the "
              "tool, the Python module, the C API, building and testing are the \\fIdocs/\\fR pages of the "
              "source, installed in \\fI/usr/share/doc/pixtune\\fR.");
    return page;
}

// ---- the bash completion ----------------------------------------------------

// Names separated by '|' in a case pattern.
std::string alternatives(const std::vector<std::string>& names) {
    // The names go into the script without quotes, so they must hold no spaces and no pattern
    // characters. An empty list gives an empty pattern, which is a syntax error in a case
    // statement; completion tests for that before it writes the line.
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : "|") + name;
    return out;
}

// Gives the form compgen -W expects, words separated by spaces. An empty list gives an empty
// string, which offers nothing.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

std::string completion() {
    std::vector<std::string> names;
    // The map keeps its keys sorted, so the case lines come out by rising count and the script is
    // the same on every build.
    std::map<size_t, std::vector<std::string>> by_count;  // adjustments by their number of parameter words
    std::vector<std::string> own_words;                   // adjustments with a form of their own (curves)
    // An adjustment with c.words set has no fixed number of words and goes to own_words; the
    // others are grouped by their count. Two adjustments with three words each thus share one
    // line, "a|b) echo 3 ;;".
    for (const command& c : cli::adjustments) {
        names.push_back(c.name);
        (c.words ? own_words : by_count[cli::param_count(c)]).push_back(c.name);
    }
    std::vector<std::string> options, value_options, dir_options, one_file_options, one_file_values;
    for (size_t k = 0; k < cli::batch_option_count; ++k) {
        const cli::option_doc& o = cli::batch_options[k];
        // Each name of an option is sorted on its own, so the script knows the short and the long
        // spelling equally.
        for (const std::string& word : words_of(o.names)) {
            options.push_back(word);
            // An option without a value holds an empty string here, not a null pointer, since the
            // first character is read without a test.
            if (*o.value) value_options.push_back(word);
            if (std::strcmp(o.value, "DIR") == 0) dir_options.push_back(word);
            if (o.one_file) one_file_options.push_back(word);
            if (o.one_file && *o.value) one_file_values.push_back(word);
        }
    }
    // The words offered after --format are its value text from the table, taken apart at the bars:
    // "png|jpg" becomes "png jpg". Without such an entry the list is empty and nothing is offered.
    const cli::option_doc* format = option_named("--format");
    const std::string formats = format ? joined(split(format->value, '|')) : "";
    // Both names of this option are needed, because finding either on the line is what tells the
    // script that batch mode is meant.
    const cli::option_doc* out_dir = option_named("--out-dir");
    const std::vector<std::string> out_dir_names = out_dir ? words_of(out_dir->names) : std::vector<std::string>();

    std::string s;
    s += "# bash completion for pixtune(1), generated by tools/make_docs.cpp from the\n"
         "# tool's own tables: change those (cli/) or the generator, not this file.\n"
         "# shellcheck shell=bash\n\n";
    // The lists are set in single quotes, so a name in the tables must not contain one.
    s += "_pixtune_adjustments='" + joined(names) + "'\n";
    s += "_pixtune_options='" + joined(options) + "'\n";
    s += "# Those the one-file forms take (--format with OUT '-' only).\n";
    s += "_pixtune_one_file_options='" + joined(one_file_options) + "'\n";
    s += "_pixtune_formats='" + formats + "'\n\n";

    // The empty answer matters as much as the numbers: the script tests whether this prints
    // anything to learn if a word is an adjustment at all, and _pixtune_step_length turns nothing
    // into 0.
    s += "# The number of parameter words of an adjustment; -1 for curves, whose\n"
         "# POINTS may be one word or --red P --green P --blue P; nothing for a word\n"
         "# that is not an adjustment.\n"
         "_pixtune_parameter_count() {\n"
         "    case $1 in\n";
    for (const auto& entry : by_count) s += "    " + alternatives(entry.second) + ") echo " + std::to_string(entry.first) + " ;;\n";
    // Written only when there is such an adjustment, as a case line without a pattern would break
    // the whole script.
    if (!own_words.empty()) s += "    " + alternatives(own_words) + ") echo -1 ;;\n";
    s += "    esac\n"
         "}\n\n";

    // Asked about the word before the cursor, to decide whether a value is being typed.
    // "--format=png" does not match, being one word that already holds its value.
    s += "_pixtune_takes_value() {\n"
         "    case $1 in\n";
    if (!value_options.empty()) s += "    " + alternatives(value_options) + ") return 0 ;;\n";
    s += "    esac\n"
         "    return 1\n"
         "}\n\n";

    s += "# A one-file option and, for one that takes a value, the words it takes\n"
         "# (2, or 1 for --quality=N); nothing for any other word.\n"
         "_pixtune_one_file_option_length() {\n"
         "    case $1 in\n";
    // The length counts the option itself, so the script can step over option and value together
    // when it looks for IN and OUT.
    for (const std::string& name : one_file_values) s += "    " + name + ") echo 2 ;;\n";
    // Only long options have the form with "=". The star stands outside quotes so that bash
    // matches it as a pattern.
    for (const std::string& name : one_file_values) {
        if (starts_with(name, "--")) s += "    " + name + "=*) echo 1 ;;\n";
    }
    // What is left are the options without a value. Those with one already have their line above,
    // and bash would take the first match anyway.
    for (const std::string& name : one_file_options) {
        if (std::find(one_file_values.begin(), one_file_values.end(), name) == one_file_values.end())
            s += "    " + name + ") echo 1 ;;\n";
    }
    s += "    esac\n"
         "}\n\n";

    s += "_pixtune_is_out_dir() {\n"
         "    case $1 in\n";
    // A long name also matches with its value attached, giving "--out-dir|--out-dir=*) return 0
    // ;;"; a short one such as "-o" matches only as a word of its own.
    for (const std::string& name : out_dir_names) {
        s += "    " + name + (starts_with(name, "--") ? "|" + name + "=*" : "") + ") return 0 ;;\n";
    }
    s += "    esac\n"
         "    return 1\n"
         "}\n\n";

    // Copied as it stands, backslashes included, up to the closing BASH mark. It relies on the
    // variables and functions written above. _pixtune joins words that bash split at ":" and "=",
    // so "--out-dir", "=", "old" become one word. The functions it calls read words, cword and cur
    // without being passed them, since bash lets a called function see its caller's locals. It
    // then tries, in order, a split word's last part, the first word, an option's value, and help,
    // chain or an adjustment.
    s += R"BASH(# Sets COMPREPLY to the words of list $1 that begin with $2.
_pixtune_words() {
    local IFS=$' \t\n'
    mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
}

_pixtune_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -- "$1")
}

# Input images: the files whose names end in .jpg, .jpeg, .png or .bmp (any
# letter case), and the directories on the way to them.
_pixtune_images() {
    compopt -o filenames 2>/dev/null
    local name
    while IFS= read -r name; do
        if [[ -d $name ]]; then
            COMPREPLY+=("$name")
        else
            case ${name,,} in
                *.jpg | *.jpeg | *.png | *.bmp) COMPREPLY+=("$name") ;;
            esac
        fi
    done < <(compgen -f -- "$1")
}

_pixtune_dirs() {
    compopt -o filenames 2>/dev/null
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -d -- "$1")
}

# True when the word reads as a parameter rather than a file: a number or a
# curve's points.
_pixtune_is_parameter() {
    [[ $1 =~ ^[-+]?[0-9.] || $1 == *:* || $1 == --red || $1 == --green || $1 == --blue ]]
}

# The number of words a step's parameters take, its name at words[$1].
_pixtune_step_length() {
    local count
    count=$(_pixtune_parameter_count "${words[$1]}")
    if [[ $count == -1 ]]; then
        local j=$(($1 + 1))
        if [[ ${words[j]} == --red || ${words[j]} == --green || ${words[j]} == --blue ]]; then
            while [[ ${words[j]} == --red || ${words[j]} == --green || ${words[j]} == --blue ]]; do
                j=$((j + 2))
            done
            count=$((j - $1 - 1))
        else
            count=1
        fi
    fi
    echo "${count:-0}"
}

# The curve options not yet given among words[$1..cword-1].
_pixtune_curve_options() {
    local option i left=""
    for option in --red --green --blue; do
        for ((i = $1; i < cword; i++)); do
            [[ ${words[i]} == "$option" ]] && continue 2
        done
        left="$left $option"
    done
    echo "$left"
}

# After an option that takes a value: the value's completions. True when
# words[cword-1] was such an option.
_pixtune_option_value() {
    local prev=${words[cword - 1]}
    _pixtune_takes_value "$prev" || return 1
    if _pixtune_is_out_dir "$prev"; then
        _pixtune_dirs "$cur"
    elif [[ $prev == --format ]]; then
        _pixtune_words "$_pixtune_formats" "$cur"
    elif [[ $prev == --quality ]]; then
        _pixtune_words keep "$cur"
    fi
    return 0
}

# Batch mode once the options have begun at words[$1]: options and input
# files.
_pixtune_batch_tail() {
    local i ended=0
    for ((i = $1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && ended=1
    done
    if ((ended)); then
        _pixtune_images "$cur"
    elif [[ $cur == -* ]]; then
        _pixtune_words "$_pixtune_options" "$cur"
    else
        _pixtune_words "$_pixtune_options" "$cur"
        _pixtune_images "$cur"
    fi
}

# The first batch option among words[$1..cword-1], or cword.
_pixtune_options_start() {
    local i
    for ((i = $1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]] || _pixtune_is_out_dir "${words[i]}" || _pixtune_takes_value "${words[i]}" ||
            [[ " $_pixtune_options " == *" ${words[i]} "* ]]; then
            echo "$i"
            return
        fi
    done
    echo "$cword"
}

# In a one-file form from words[$1] on: sets position to the number of IN,
# OUT and other words before the cursor, out to OUT, after_out to the index
# of the word after OUT (cword when none), dashes to 1 after a "--"; the
# one-file options (and their values) are not counted.
_pixtune_one_file_position() {
    local i length
    position=0 dashes=0 out="" after_out=$cword
    for ((i = $1; i < cword; i++)); do
        if ((!dashes)) && [[ ${words[i]} == -- ]]; then
            dashes=1
            continue
        fi
        if ((!dashes)); then
            length=$(_pixtune_one_file_option_length "${words[i]}")
            if [[ -n $length ]]; then
                i=$((i + length - 1))
                continue
            fi
        fi
        ((position == 1)) && out=${words[i]}
        ((position == 2)) && after_out=$i
        position=$((position + 1))
    done
}

# The one-file options to offer: --format only once OUT is '-'.
_pixtune_one_file_offer() {
    local option offer=""
    for option in $_pixtune_one_file_options; do
        [[ $option == --format && $out != - ]] && continue
        offer="$offer $option"
    done
    echo "$offer"
}

_pixtune_one_file_words() {
    compgen -W "$(_pixtune_one_file_offer)" -- "$1"
}

# One adjustment: IN OUT PARAMETERS, or PARAMETERS --out-dir DIR IN...
_pixtune_adjustment() {
    local name=${words[1]} count start i
    count=$(_pixtune_parameter_count "$name")
    start=$(_pixtune_options_start 2)
    for ((i = 2; i < cword; i++)); do
        if _pixtune_is_out_dir "${words[i]}"; then
            _pixtune_batch_tail "$start"
            return
        fi
        [[ ${words[i]} == -- ]] && break
    done
    if ((cword == 2)); then
        if [[ $cur == -* ]]; then
            _pixtune_words "--help $_pixtune_options" "$cur"
        else
            _pixtune_images "$cur"
        fi
        return
    fi
    # Batch parameters first: the first word after the name is a number.
    if [[ $count != 0 ]] && _pixtune_is_parameter "${words[2]}" && ! [[ -e ${words[2]} ]]; then
        local length=$count
        [[ $count == -1 ]] && length=$(_pixtune_step_length 1)
        if ((cword >= 2 + length)) || ((start < cword)); then
            _pixtune_batch_tail "$((start < 2 + length ? start : 2 + length))"
        elif [[ $count == -1 && $cur == --* ]]; then
            _pixtune_words "$(_pixtune_curve_options 2)" "$cur"
        fi
        return
    fi
    # One file: IN and OUT, then the parameters, which have no completion,
    # and the one-file options anywhere before a "--".
    local position dashes out after_out
    _pixtune_one_file_position 2
    if ((position == 0)) && [[ $cur != -* || $dashes == 1 ]]; then
        _pixtune_images "$cur"
    elif ((position == 1)) && [[ $cur != -* || $dashes == 1 ]]; then
        _pixtune_files "$cur"
    elif [[ $count == -1 && $cur == --* ]] && ((position >= 2)) &&
        [[ $position == 2 || ${words[after_out]} =~ ^--(red|green|blue)$ ]]; then
        # Curves: POINTS, or its channels one by one.
        _pixtune_words "$(_pixtune_curve_options "$after_out")" "$cur"
        ((!dashes)) && mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(_pixtune_one_file_words "$cur")
    elif [[ $cur == -* ]] && ! _pixtune_is_parameter "$cur" && ((!dashes)); then
        _pixtune_words "$(_pixtune_one_file_offer)" "$cur"
    fi
}

# chain IN OUT STEP..., or chain STEP... --out-dir DIR IN...
_pixtune_chain() {
    local steps=4 i length names=${_pixtune_adjustments}
    if ((cword == 2)); then
        if [[ $cur == -* ]]; then
            _pixtune_words "--help $_pixtune_options" "$cur"
        else
            _pixtune_words "$names" "$cur"
            _pixtune_images "$cur"
        fi
        return
    fi
    local one_file=0 position dashes out after_out
    if [[ -n $(_pixtune_parameter_count "${words[2]}") ]] && ! [[ -e ${words[2]} ]]; then
        steps=2
    else
        # One file: IN and OUT among the one-file options, then the steps.
        one_file=1
        _pixtune_one_file_position 2
        if ((position < 2)); then
            if [[ $cur == -* ]] && ((!dashes)); then
                _pixtune_words "$(_pixtune_one_file_offer)" "$cur"
            elif ((position == 0)); then
                _pixtune_images "$cur"
            else
                _pixtune_files "$cur"
            fi
            return
        fi
        steps=$after_out
    fi
    i=$steps
    while ((i < cword)); do
        if ((one_file)) && [[ -n $(_pixtune_one_file_option_length "${words[i]}") ]]; then
            i=$((i + $(_pixtune_one_file_option_length "${words[i]}")))
            continue
        fi
        if [[ ${words[i]} == -* ]] && ! _pixtune_is_parameter "${words[i]}" ||
            [[ ${words[i]} == --out-dir* || ${words[i]} == -o ]]; then
            _pixtune_batch_tail "$i"
            return
        fi
        if [[ -z $(_pixtune_parameter_count "${words[i]}") ]]; then
            return  # not a step: nothing to offer
        fi
        length=$(_pixtune_step_length "$i")
        # A curve given channel by channel, its next option being typed.
        if ((cword == i + 1 + length && length < 6)) && [[ $cur == --* ]] &&
            [[ $(_pixtune_parameter_count "${words[i]}") == -1 && ${words[i + 1]} =~ ^--(red|green|blue)$ ]]; then
            _pixtune_words "$(_pixtune_curve_options $((i + 1)))" "$cur"
            return
        fi
        if ((cword <= i + length)); then
            # Inside this step's parameters.
            if [[ $(_pixtune_parameter_count "${words[i]}") == -1 && $cur == --* ]]; then
                _pixtune_words "$(_pixtune_curve_options $((i + 1)))" "$cur"
            fi
            return
        fi
        i=$((i + 1 + length))
    done
    if [[ $cur == -* ]] && ((one_file)); then
        _pixtune_words "$(_pixtune_one_file_offer)" "$cur"
    elif [[ $cur == -* ]]; then
        _pixtune_words "$_pixtune_options" "$cur"
    else
        _pixtune_words "$names" "$cur"
    fi
}

_pixtune() {
    COMPREPLY=()
    # bash splits words at ':' and '=' (COMP_WORDBREAKS): curve points and
    # --out-dir=DIR are joined again, so that each counts as one word.
    local -a words=()
    local cword=0 i word joining=0
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        word=${COMP_WORDS[i]}
        if ((i > 1)) && [[ $word =~ ^[:=]+$ ]]; then
            words[${#words[@]} - 1]+=$word
            joining=1
        elif ((joining)); then
            words[${#words[@]} - 1]+=$word
            joining=0
        else
            words+=("$word")
        fi
        ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
    local cur=${words[cword]}
    # After '=' or ':' bash replaces only the part after it.
    if [[ ${COMP_WORDS[COMP_CWORD]} != "$cur" ]]; then
        local raw=${COMP_WORDS[COMP_CWORD]}
        [[ $raw =~ ^[:=]+$ ]] && raw=""
        if [[ $cur == --out-dir=* ]]; then
            _pixtune_dirs "$raw"
        elif [[ $cur == --format=* ]]; then
            _pixtune_words "$_pixtune_formats" "$raw"
        elif [[ $cur == --quality=* ]]; then
            _pixtune_words keep "$raw"
        fi
        return 0
    fi
    if ((cword == 1)); then
        _pixtune_words "$_pixtune_adjustments chain help --help --version" "$cur"
        return 0
    fi
    _pixtune_option_value && return 0
    case ${words[1]} in
    help)
        ((cword == 2)) && _pixtune_words "$_pixtune_adjustments chain" "$cur"
        ;;
    chain)
        _pixtune_chain
        ;;
    *)
        [[ -n $(_pixtune_parameter_count "${words[1]}") ]] && _pixtune_adjustment
        ;;
    esac
    return 0
}

complete -F _pixtune pixtune
)BASH";
    return s;
}

bool write_file(const char* path, const std::string& text) {
    FILE* f = std::fopen(path, "w");
    if (!f) {
        std::fprintf(stderr, "make_docs: cannot write %s\n", path);
        return false;
    }
    // Kept in a variable so that the file is closed even after a short write; the close stands
    // first in the test below for the same reason.
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Output is buffered, so a full disk may show only when the file is closed. Ignoring that
    // result would report a cut-off file as written.
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "make_docs: cannot write %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The batch options' table, for the tests: each option's words, a tab,
    // its value, a tab and "one-file" for those the one-file forms take.
    if (argc == 2 && std::strcmp(argv[1], "--options") == 0) {
        // Reads the same table as the manual and the completion. An option without a value leaves
        // an empty second field, but both tabs are still printed, so a line keeps its three
        // fields.
        for (size_t k = 0; k < cli::batch_option_count; ++k)
            std::printf("%s\t%s\t%s\n", cli::batch_options[k].names, cli::batch_options[k].value,
                        cli::batch_options[k].one_file ? "one-file" : "");
        return 0;
    }
    // The library's table, for the tests that hold the hosts written apart
    // from it to it: per adjustment its name, the tool's name, its family,
    // then each parameter as name:kind:word, tab-separated.
    if (argc == 2 && std::strcmp(argv[1], "--adjustments") == 0) {
        // Indexed by the numeric value of the parameter's kind, so the words must stand in the
        // order of that enumeration, and a kind added there needs its word at the same place here.
        static const char* const kinds[] = {"integer", "number", "curve_count", "curve_xs", "curve_ys", "curve_mode"};
        for (const cli::command& c : cli::adjustments) {
            const pixtune::detail::adjustment_info& a = *c.adjustment;
            std::printf("%s\t%s\t%s", a.name, a.tool_name,
                        a.kind == pixtune::detail::family::tone ? "tone" : "colour");
            // The number of fields varies: an adjustment without parameters ends after its family,
            // so its line has three.
            for (size_t k = 0; k < a.param_count(); ++k)
                std::printf("\t%s:%s:%s", a.params[k].name, kinds[static_cast<int>(a.params[k].kind)],
                            a.params[k].word);
            std::printf("\n");
        }
        return 0;
    }
    // Reached by anything that is not one of the two table requests, so a single unknown word ends
    // here with status 2.
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: make_docs MANUAL.1 COMPLETION.bash\n       make_docs --options\n"
                     "       make_docs --adjustments\n");
        return 2;
    }
    // The manual is written first, and the completion is not even built when that fails. When only
    // the second fails, the new manual stays in place and the status is still 1.
    return write_file(argv[1], manual()) && write_file(argv[2], completion()) ? 0 : 1;
}
