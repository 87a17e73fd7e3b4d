#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::git {

// Turns on rerere and its auto-update in the repository's own configuration.
void ensure_rerere_enabled(const std::filesystem::path& repo);
// The checkout must not be touched: uncommitted or untracked files, or a merge,
// cherry-pick, revert or rebase in progress (also when status fails).
bool checkout_busy(const std::filesystem::path& checkout);
// Files git lists as unmerged, in order.
std::vector<std::string> unmerged_files(const std::filesystem::path& checkout);
// The conflicted files named by a conflicting "merge-tree --write-tree --name-only".
std::vector<std::string> merge_tree_conflicts(std::string_view merge_tree_stdout);
// Commits a stopped merge when rerere resolved every file; true when committed.
bool settle_with_rerere(const std::filesystem::path& checkout, const std::string& message, size_t expected_files,
                        std::string_view merge_stdout);
// A few words on what from..to brought: its first two ticket keys, else a short commit id.
std::string describe_commits(const std::filesystem::path& repo, const std::string& from, const std::string& to,
                             const std::vector<std::string>& paths);
// The ticket keys in the text ("AB-12": two or more capitals, a dash, digits), in order
// of appearance, without repeats.
std::vector<std::string> ticket_keys_in(std::string_view text);

// The repository's main branch: MAIN_BRANCH, else main or master (local, then origin),
// else origin's default branch, else "main".
std::string main_branch_name(const std::filesystem::path& repo);

}  // namespace bm::git
