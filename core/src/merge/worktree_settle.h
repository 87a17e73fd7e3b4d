#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/command.h"
#include "git/output.h"
#include "mission/hub_context.h"

namespace bm::merge {

// All or nothing: either every conflicted path is settled and the merge committed, or
// none is written and every conflicted path is left; both empty when nothing is unmerged.
struct SettleResult {
  std::vector<std::string> settled;
  std::vector<std::string> left;
};

// Settles the merge stopped in the worktree (text files three-way, submodule pointers by
// ancestry) and commits it when every conflicted path could be settled.
SettleResult settle_worktree_conflicts(const std::filesystem::path& worktree);

struct TakeInResult {
  bool taken_in = false;
  std::vector<std::string> files;  // settled when taken in, else the conflicted files
};

// Merges the mission's base branch into its worktree under the project's merge lock,
// settling what it can; a clash that needs judgment is taken back.
TakeInResult take_in_base_after_clash(const mission::Hub& hub, std::int64_t mission);

// The blob's text: nothing when it is not UTF-8, holds a NUL byte, or git fails or takes
// longer than 120 s.
std::optional<std::string> read_blob_text(const std::filesystem::path& worktree, std::string_view object);

// Runs git against a git folder: its ".git" when that exists, else the folder itself.
git::GitOutput run_git_in_git_folder(const std::filesystem::path& folder, const git::Args& args);

// The files a failed merge names: lines beginning "CONFLICT", the text after their last
// " in ", trimmed, each once, in the order met.
std::vector<std::string> conflict_files_in_output(std::string_view output);

}  // namespace bm::merge
