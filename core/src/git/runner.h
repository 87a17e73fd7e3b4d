#pragma once
#include <chrono>
#include <filesystem>
#include <string_view>

#include "git/command.h"
#include "git/output.h"

namespace bm::git {

// Every git command of the system goes through these. The in-process reader may answer
// first; concurrent status calls of one folder share one child; never fails otherwise
// than by an output with ok false.
GitOutput run_git(const Args& args, const std::filesystem::path& dir);
GitOutput run_git_timed(const Args& args, const std::filesystem::path& dir, std::chrono::nanoseconds limit);
// The same, then "git {} failed in {}: {}" under the tag when the result is not ok.
GitOutput run_git_logged(const Args& args, const std::filesystem::path& dir, std::string_view tag);
GitOutput run_git_timed_logged(const Args& args, const std::filesystem::path& dir, std::string_view tag,
                               std::chrono::nanoseconds limit);

// Starts git directly, past the reader and the status flight, without a limit.
GitOutput spawn_git(const Args& args, const std::filesystem::path& dir);
// Starts git directly under the limit; a passed limit also sweeps the checkout's
// index lock when nobody holds it.
GitOutput spawn_git_timed(const Args& args, const std::filesystem::path& dir, std::chrono::nanoseconds limit);

}  // namespace bm::git
