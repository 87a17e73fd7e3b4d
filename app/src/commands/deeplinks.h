#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// `deeplink_ready`: the page listens for links now; held and spooled links are routed.
std::span<const shell::CommandRow> deeplink_commands();

}  // namespace bm::app::commands
