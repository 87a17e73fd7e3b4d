#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "git/command.h"
#include "git/output.h"

namespace bm::git {

// Runs a fetch in the repository, one fetch per repository at a time (worktrees of one
// repository share the turn), retrying twice when git failed for a reason that passes
// (network, a ref lock); the result of the last run.
GitOutput fetch_retrying(const Args& args, const std::filesystem::path& repo);

// Remembers that the branch was just fetched (fetched true), else forgets it.
void note_fetch(const std::filesystem::path& repo, const std::string& branch, bool fetched);

// BRINDLEMOR_FETCH_TTL_SECS, read on every call; 15 when unset or not a plain number,
// 0 turns the memory off.
std::uint64_t fetch_ttl_secs();

// The branch was noted as fetched less than the time-to-live ago (whole seconds).
bool fetched_recently(const std::filesystem::path& repo, const std::string& branch);

}  // namespace bm::git
