#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// `deeplink_ready`: the page listens for links now; held and spooled links are routed.
// `browser_open_external`: a link the page hands over opens in the mail composer or
// the desktop's browser; anything else is refused.
std::span<const shell::CommandRow> deeplink_commands();

}  // namespace bm::app::commands
