#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands that create, open, edit, comment on and move one issue.
std::span<const shell::CommandRow> issues_commands();

// Hands a new comment to the agent working on the issue. The mission engine installs
// it; until one does, comments stay on the issue and the hand-off is logged as not done.
using CommentHandOff = std::function<std::expected<void, std::string>(
    const std::filesystem::path& project, const std::filesystem::path& hub, std::int64_t issue, std::string_view text)>;
void set_comment_hand_off(CommentHandOff hand_off);

}  // namespace bm::app::commands
