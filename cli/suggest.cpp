// SPDX-License-Identifier: MIT
// The nearest known name to a word the tool did not recognise, for the "did
// you mean" of an unknown adjustment, step or option.
#include "suggest.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "commands.h"
#include "help.h"

namespace cli {
namespace {

// Edits between a and b: insertions, deletions, substitutions, and a swap of
// two neighbouring letters ("satruation"), each one edit.
size_t edits(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// The word as the names are spelt: lower case, '-' for '_' (the library's
// "white_balance" is the tool's "white-balance").
std::string folded(const char* word) {
    std::string out(word);
    for (char& ch : out) {
        if (ch == '_') ch = '-';
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

std::string phrase(const std::string& name) { return name.empty() ? "" : " (did you mean '" + name + "'?)"; }

}  // namespace

std::string nearest_name(const char* word, const std::vector<std::string>& names) {
    if (!word || !*word || std::strlen(word) > 64) return "";
    const std::string typed = folded(word);
    // Typos: at most two edits, and fewer than half the name's letters, so
    // that "fog" suggests nothing rather than "hue".
    std::string best;
    size_t best_edits = 3;
    bool tie = false;
    for (const std::string& name : names) {
        const size_t e = edits(typed, name);
        if (e * 2 >= name.size() || e > best_edits) continue;
        if (e == best_edits) {
            tie = tie || name != best;
            continue;
        }
        best = name, best_edits = e, tie = false;
    }
    if (!best.empty() && !tie) return best;
    // A beginning that only one name has: "satur", "--over".
    const size_t first_letter = typed.find_first_not_of('-');
    if (first_letter == std::string::npos || typed.size() - first_letter < 3) return "";
    std::string only;
    for (const std::string& name : names) {
        if (name.compare(0, typed.size(), typed) != 0) continue;
        if (!only.empty()) return "";
        only = name;
    }
    return only;
}

std::string did_you_mean(const char* name) {
    std::vector<std::string> names;
    for (const command& c : adjustments) names.emplace_back(c.name);
    if (!name || std::strcmp(name, "chain") == 0) return "";
    return phrase(nearest_name(name, names));
}

namespace {

// The long names of the table's options (all, or those the one-file forms
// take): "-x" has no near miss.
std::vector<std::string> long_option_names(bool one_file_only) {
    std::vector<std::string> names;
    for (size_t k = 0; k < batch_option_count; ++k) {
        if (one_file_only && !batch_options[k].one_file) continue;
        const char* words = batch_options[k].names;
        while (*words) {
            const char* end = std::strchr(words, ' ');
            const std::string one(words, end ? static_cast<size_t>(end - words) : std::strlen(words));
            if (one.size() > 2) names.push_back(one);
            words = end ? end + 1 : words + one.size();
        }
    }
    return names;
}

// The near name for an option word, "--fromat=png" compared as "--fromat".
std::string nearest_option(const char* word, const std::vector<std::string>& names) {
    if (!word || word[0] != '-') return "";
    std::string typed(word);
    const size_t equals = typed.find('=');
    if (equals != std::string::npos) typed.erase(equals);
    return nearest_name(typed.c_str(), names);
}

}  // namespace

std::string did_you_mean_option(const char* word, bool batch, bool distributed) {
    std::vector<std::string> names;
    if (batch) {
        names = long_option_names(false);
        if (distributed) names.insert(names.end(), {"--scheduler", "--workers", "--verbose"});
    } else {
        names = {"--help", "--version"};
    }
    return phrase(nearest_option(word, names));
}

std::string did_you_mean_one_file_option(const char* word) {
    const std::string name = nearest_option(word, long_option_names(true));
    // The option itself, where it is no option (after "--"): nothing to say.
    return name == word ? "" : phrase(name);
}

}  // namespace cli
