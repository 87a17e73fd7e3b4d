// Putting back what a shell command that the guard let through changed in a guarded
// checkout: the before hook records the checkout's changed files and MEMORY.md, the
// after hook holds every new change in the data folder and restores the checkout.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::git {

// One changed file as git status shows it: the two-letter code and the path.
struct StatusEntry {
  std::string xy;
  std::string path;
};

// The checkout's changed files, editor and system leftovers aside.
[[nodiscard]] std::expected<std::vector<StatusEntry>, std::string> checkout_changes(const std::string& root);
// The entries of `git status --porcelain=v1 -z` output.
std::vector<StatusEntry> status_entries(std::string_view output);
// KEY.status for the checkout, the event's session and its tool call.
std::filesystem::path guard_state_file(const Json& event, const std::string& root);
// The folder that keeps what an undo took out of the checkout (not created here).
std::filesystem::path guard_held_folder(const std::string& root);

// The before half; records nothing when git fails.
void record_before_state(const Json& event, const std::string& root);
// The after half: the answer for the agent tool, or none when nothing was put back.
std::optional<std::string> undo_shell_changes(const Json& event, const std::string& root, bool camel_dialect);

}  // namespace bm::git
