// SPDX-License-Identifier: MIT
// Suggestions for a word the tool did not recognise.
#ifndef PIXTUNE_CLI_SUGGEST_H
#define PIXTUNE_CLI_SUGGEST_H

#include <string>
#include <vector>

namespace cli {

// The one name of `names` nearest to word (a slip of a letter or two, a
// swap, '_' for '-', another letter case, or a beginning only it has), or
// empty when none is near or two are equally near.
std::string nearest_name(const char* word, const std::vector<std::string>& names);

// " (did you mean 'brightness'?)" for a word near an adjustment's name, else
// empty.
std::string did_you_mean(const char* name);

// The same for an option: among the batch options (batch true) or among the
// tool's own first words, --help and --version; distributed adds the
// distributed batch's own options.
std::string did_you_mean_option(const char* word, bool batch, bool distributed = false);

// The same among the options the one-file forms take ("--qualty" suggests
// "--quality"); empty for a word that is one of them.
std::string did_you_mean_one_file_option(const char* word);

}  // namespace cli

#endif
