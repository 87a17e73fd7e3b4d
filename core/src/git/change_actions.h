#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/output.h"
#include "git/paused_operation.h"

namespace bm::git {

// What the desk does to a folder's uncommitted changes and to a git operation that
// stopped halfway. Refusals are short words the window turns into sentences; git's own
// refusal travels as git's text.

// A finished git run's standard error, or its standard output when that is empty, trimmed.
std::string git_failure_text(const GitOutput& output);

// Moves one file to the user's trash; the error is one sentence.
using TrashFile = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// Takes one listed change back: a new file goes to the trash (and out of the index when
// it was added), any other goes back to HEAD in the index and the working tree.
[[nodiscard]] std::expected<void, std::string> discard_change(const std::filesystem::path& folder,
                                                              const std::string& path, const TrashFile& trash);

// Stages everything (leaving out stale submodule pointers) and commits it with the
// message, which carries the ticket key when there is one and the co-author trailer when
// asked; answers the message as committed.
[[nodiscard]] std::expected<std::string, std::string> commit_all_changes(const std::filesystem::path& folder,
                                                                         std::string_view message,
                                                                         const std::optional<std::string>& ticket_key,
                                                                         bool coauthor);

// Goes on with the stopped operation once no file holds conflict markers, staging the
// resolved unmerged paths first; no editor opens.
[[nodiscard]] std::expected<void, std::string> continue_paused_operation(const std::filesystem::path& folder);
// Undoes the stopped operation.
[[nodiscard]] std::expected<void, std::string> abort_paused_operation(const std::filesystem::path& folder);

// The opening request of an agent that finishes the stopped operation.
std::string conflict_handoff_prompt(const std::string& root, const PausedOperation& paused);

}  // namespace bm::git
