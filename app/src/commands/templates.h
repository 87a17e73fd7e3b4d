#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands that take templates in: the template list, applying a template to a
// project and creating a new project from one.
std::span<const shell::CommandRow> templates_commands();

}  // namespace bm::app::commands
