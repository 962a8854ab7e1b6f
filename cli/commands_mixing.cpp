#include "commands.h"
#include "pixtune.h"

namespace cli {

const command mixing_commands[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace cli
