// Waking a sleeping session: the agent tool starts again in the same session folder and
// under the same id, resuming the conversation it had when it was put to sleep.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bm::agent {

// Gives the agent tool's command line (program first) that resumes the conversation, or
// nothing when it cannot build one.
using ResumeCommandBuilder = std::function<std::optional<std::vector<std::string>>(
    const std::string& engine, const std::string& conversation, const std::string& cwd, const std::string& request,
    const std::filesystem::path& mcp_config, const std::filesystem::path& zor, const std::filesystem::path& ipc_dir)>;

// Nothing on success (also when the session already runs), or one sentence.
std::expected<void, std::string> wake_sleeping_session(const std::filesystem::path& data,
                                                       const std::filesystem::path& zor, const std::string& id,
                                                       const std::string& request,
                                                       const ResumeCommandBuilder& builder);

// The id of one sleeping desktop session carrying that name, first in folder order.
std::optional<std::string> desktop_sessions(const std::filesystem::path& data, const std::string& name);

}  // namespace bm::agent
