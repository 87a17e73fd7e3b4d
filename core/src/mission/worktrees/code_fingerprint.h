// The code of a worktree read as one git tree without touching the worktree's own
// index, the pass key a check's result is kept under, and a digest that notices any
// change of a worktree while its checks run.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mission {

// "<tree id> <base as given> <base commit id>"; the tree id alone says whether two
// fingerprints are of the same code.
std::optional<std::string> fingerprint_mission_code(const std::filesystem::path& worktree,
                                                    const std::optional<std::string>& base);
// The fingerprint's first word.
std::string fingerprint_tree(std::string_view fingerprint);
// SHA-256 of the fingerprint, a line feed and the trimmed check command.
std::string pass_key_of(std::string_view fingerprint, std::string_view check);

// Changes whenever HEAD, the index, working files or untracked files change.
std::optional<std::string> worktree_state_digest(const std::filesystem::path& worktree);

// Git in the worktree with GIT_INDEX_FILE at `index`; its output only when it succeeded.
std::optional<std::string> git_with_temp_index(const std::filesystem::path& worktree,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& index);

}  // namespace bm::mission
