#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// The headquarters screen's composer: an order for the Zoderiz UD in plain words.
std::span<const shell::CommandRow> hq_order_commands();

}  // namespace bm::app::commands
