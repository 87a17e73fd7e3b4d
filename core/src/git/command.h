#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "reliability/process.h"

namespace bm::git {

using Args = std::vector<std::string>;

// The git child every caller starts: git found on the child's PATH, "-c
// core.quotepath=false" in front of the arguments, git's repository variables removed,
// no prompts, no pager, the C locale, standard input closed.
reliability::ChildCommand git_command(const Args& args, const std::filesystem::path& dir);

// The child's PATH: the current entries first, then the usual tool folders that exist.
std::string git_child_path();

// BRINDLEMOR_GIT_TIMEOUT_MS, read on every call; 120 s when unset, invalid or 0.
std::chrono::milliseconds git_time_limit();

}  // namespace bm::git
