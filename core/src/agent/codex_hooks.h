// Codex takes its hooks from configuration: these are given as "-c" overrides on its
// command line, so nothing is written into Codex's own configuration files.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bm::agent {

// The companion program and the folder its edit guard keeps agents' edits out of.
using CodexGuard = std::pair<std::filesystem::path, std::filesystem::path>;

// The override texts (without "-c") for one Codex run: with the session's IPC folder the
// status hooks (activity file, "codex-session.json"), with a guard the edit-guard hooks,
// and last the trust state with a trusted hash for every hook given here, so Codex runs
// them without asking. Neither gives an empty list.
std::vector<std::string> codex_hook_overrides(const std::optional<std::filesystem::path>& ipc_dir,
                                              const std::optional<CodexGuard>& guard);

}  // namespace bm::agent
