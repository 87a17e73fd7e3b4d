#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands on a project's hub documents: list, read, write, rename, trash, the
// images a document shows, the tree, pins, metadata and the document trash; the
// project's architecture map, read and redrawn.
std::span<const shell::CommandRow> documents_commands();

}  // namespace bm::app::commands
