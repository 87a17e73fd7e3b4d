#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands on a project's requirement documents (docs/prd in the project folder
// or in the checkout of its work branch): list, read, create, save, delete, and switch
// a document's reference in AGENTS.md or CLAUDE.md, and start an agent session that
// plans a document with the user.
std::span<const shell::CommandRow> prd_commands();

}  // namespace bm::app::commands
