#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::mcp {

// Whether the text (a goal, a criterion or a check command) would move `branch` in the
// project's main checkout: check it out there, merge, pull, reset or rebase there while
// it is checked out, fast-forward it through a fetch or push into ".", or force or
// update its ref. The main-folder guard refuses every agent that does so.
bool would_move_main_branch(std::string_view text, std::string_view branch, const std::filesystem::path& project);

// The refusal for such a mission, ending with the command the user can run instead.
std::string main_move_message(std::string_view branch, const std::filesystem::path& project);

}  // namespace bm::mcp
