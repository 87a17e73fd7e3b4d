// Putting a session to sleep ends its agent tool and terminal host while the folder keeps
// the conversation and a snapshot of the screen; waking starts the tool again in the same
// folder and under the same id, resuming that conversation.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bm::agent {

// Ends a running Claude, Codex, Antigravity or Grok session's program and host and marks
// the record asleep on its conversation; the conversation id, or one sentence. The
// screen text, when not blank, is kept as the snapshot, else the agent's last reply.
// Blocks for up to about 20 seconds.
[[nodiscard]] std::expected<std::string, std::string> put_session_to_sleep(const std::filesystem::path& data, const std::string& id,
                                                             const std::optional<std::string>& screen);

// Gives the agent tool's command line (program first) that resumes the conversation, or
// nothing when it cannot build one.
using ResumeCommandBuilder = std::function<std::optional<std::vector<std::string>>(
    const std::string& engine, const std::string& conversation, const std::string& cwd, const std::string& request,
    const std::filesystem::path& mcp_config, const std::filesystem::path& zor, const std::filesystem::path& ipc_dir)>;

// Nothing on success (also when the session already runs), or one sentence.
[[nodiscard]] std::expected<void, std::string> wake_sleeping_session(const std::filesystem::path& data,
                                                       const std::filesystem::path& zor, const std::string& id,
                                                       const std::string& request, const ResumeCommandBuilder& builder);

// The id of one sleeping desktop session carrying that name, first in folder order.
std::optional<std::string> desktop_sessions(const std::filesystem::path& data, const std::string& name);

}  // namespace bm::agent
