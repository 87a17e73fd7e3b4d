#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/command.h"
#include "git/output.h"

namespace bm::git {

// The in-process reader's door in front of the git program. It answers read-only
// questions from the repository's files when it can answer exactly as git would, and
// declines everything else (git_read.h). BRINDLEMOR_GIT_INPROC="0" switches it off.
bool git_reader_enabled();
std::optional<GitOutput> read_git_in_process(const Args& args, const std::filesystem::path& dir);

// Lets the reader keep a worktree list git produced, when nothing changed while it ran.
struct WorktreeListTicket {
  std::filesystem::path git_dir;  // the repository's common git folder
  std::string stamp;
};
std::optional<WorktreeListTicket> worktree_list_ticket(const Args& args, const std::filesystem::path& dir);
void remember_worktree_list(const WorktreeListTicket& ticket, const GitOutput& output);
void clear_git_read_caches();

// The NUL-separated names of a git output that exist under the folder as something
// other than a folder (links not followed); empty names and missing ones are skipped.
std::vector<std::string> existing_non_folder_paths(std::string_view nul_separated, const std::filesystem::path& dir);

}  // namespace bm::git
