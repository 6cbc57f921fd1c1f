// The device command words and their handlers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plugins/telectl/protocol/CommandTable.h"

namespace telectl {

/// The 22 device commands in registration order. A command whose handler is null is not registered.
const std::vector<std::pair<std::string, CommandHandler>>& deviceCommands();

}  // namespace telectl
