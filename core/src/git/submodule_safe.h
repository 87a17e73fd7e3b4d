#pragma once
#include <filesystem>
#include <string_view>

#include "git/command.h"
#include "git/output.h"

namespace bm::git {

// Whether git's error text says a submodule checkout is broken.
bool is_submodule_failure(std::string_view text);

// The entry point of callers that change a repository: lock handling, and when the run
// failed on a broken submodule, the links repaired and one more run without recursing.
GitOutput run_git_submodule_safe(const Args& args, const std::filesystem::path& dir, std::string_view label);

// Aborts a merge, cherry-pick, revert or rebase left half done; true when an abort ran.
bool abort_stale_git_operation(const std::filesystem::path& dir, std::string_view label);

}  // namespace bm::git
