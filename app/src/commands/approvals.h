#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the approval rules learned from the user's repeated approvals.
std::span<const shell::CommandRow> approvals_commands();

}  // namespace bm::app::commands
