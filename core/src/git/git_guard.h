#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::git {

// One call of the main folder's git hooks, as the companion's guard-git gathers it.
struct GitHookCall {
  std::string hook;                    // "pre-commit", "post-checkout" or "reference-transaction"
  std::string main_dir;                // the main folder as the hook passes it
  std::vector<std::string> hook_args;  // the hook's own arguments
  std::string stdin_text;              // the hook's input (reference-transaction only)
  std::string cwd;                     // the working folder ("." when unknown)
  std::optional<std::string> agent;    // BRINDLEMOR_AGENT; blank means a person runs git
  std::vector<std::string> git_argv;   // the git process's arguments; empty when unknown
};

// The refusal text for a git operation in the main folder, or none to let it through:
// agents may not commit, switch branches or move the checked-out branch in a checkout
// reserved for integrating missions; a person may not commit a MEMORY.md on main without
// saying so. Never fails: what cannot be found out lets the operation through.
std::optional<std::string> guard_git_hook(const GitHookCall& call);

// A MEMORY.md (any letter case, anywhere) is among the staged changes of the folder.
bool staged_memory_md(const std::filesystem::path& dir);

}  // namespace bm::git
