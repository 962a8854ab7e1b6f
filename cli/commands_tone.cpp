#include "commands.h"
#include "pixtune.h"

namespace cli {

const command tone_commands[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace cli
