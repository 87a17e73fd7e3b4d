// Which of an agent tool's own conversations belongs to a session, and where its
// transcript lies: from the tool's hook records in the IPC folder, from the record, and
// at last by discovery among the tool's files, never claiming another session's.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/session_processes.h"
#include "system/json.h"

namespace bm::agent {

struct SessionConversation {
  std::string id;  // always a valid conversation id
  std::optional<std::filesystem::path> transcript;
  bool operator==(const SessionConversation&) const = default;
};

// Claude, Codex, Antigravity and Grok sessions only. A caller looking at many sessions
// passes one process table for all of them.
std::optional<SessionConversation> session_conversation(const std::filesystem::path& folder, const Json& record,
                                                        const ProcessTable* table = nullptr);

// The variable's value when set and not empty, else the folder below the home folder.
std::filesystem::path env_or_home_folder(const char* variable, std::string_view relative);
// The record's trimmed "accountDir" when not empty, else `env_or_home_folder`.
std::filesystem::path engine_folder_for_session(const Json& record, const char* variable, std::string_view relative);
// The record's "started" less 2 seconds; the epoch when it has none.
std::chrono::system_clock::time_point session_started_since(const Json& record);

using RolloutFile = std::pair<std::chrono::system_clock::time_point, std::filesystem::path>;
// Codex rollouts below `sessions`, newest first (found order kept on equal times).
std::vector<RolloutFile> codex_rollouts(const std::filesystem::path& codex_dir);
void collect_rollout_files(const std::filesystem::path& folder, int depth, std::vector<RolloutFile>& files);

std::optional<std::filesystem::path> antigravity_brain_transcript(const std::filesystem::path& antigravity_dir,
                                                                  std::string_view id);
std::optional<std::filesystem::path> grok_chat_history(const std::filesystem::path& grok_dir, std::string_view id,
                                                       std::string_view working_folder);
// The conversations the other sessions of the same `sessions` folder hold.
std::set<std::string> claimed_conversations(const std::filesystem::path& folder);
// A Claude transcript in the default folder, else in the folders of Claude's accounts.
std::optional<std::filesystem::path> find_claude_transcript(const std::filesystem::path& data, std::string_view id,
                                                            std::string_view working_folder);

}  // namespace bm::agent
