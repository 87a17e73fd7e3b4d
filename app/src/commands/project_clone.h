#pragma once
#include <span>
#include <string_view>

#include "mission/setup/project_clone.h"
#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands that clone a repository into the projects folder and stop a clone.
std::span<const shell::CommandRow> project_clone_commands();

// Tells the window how far the clone with this id has come ("clone-progress").
void send_clone_progress(std::string_view id, const mission::CloneProgressEvent& event);

}  // namespace bm::app::commands
