#include "commands.h"
#include "pixtune.h"

namespace cli {

const command hsv_commands[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace cli
