#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the first run: the onboarding status, its completion and the tour.
std::span<const shell::CommandRow> onboarding_commands();

}  // namespace bm::app::commands
