#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the Mail screen: the accounts and their set-up (presets, the web
// mail site), the cached mail read, searched, marked and synced, drafts and sending.
std::span<const shell::CommandRow> mail_commands();

}  // namespace bm::app::commands
