/*
 * Prepares the command line that resumes a sleeping session with a request. The approval mode and
 * agent rules are read first and captured by value in `builder`, which
 * agent::wake_sleeping_session receives along with the session id and the text. The builder turns
 * an engine, a conversation and its paths into arguments.
 */
#include "mission/launch/wake_session.h"

#include <optional>

#include "agent/cmdline.h"
#include "agent/session_command.h"
#include "agent/session_sleep.h"
#include "mission/launch/approval.h"

namespace bm::mission {
namespace fs = std::filesystem;

[[nodiscard]] std::expected<void, std::string> wake_session_with_request(const fs::path& data, const fs::path& zor,
                                                                         const std::string& id,
                                                                         std::string_view request) {
  std::string approval = approval_mode(data);
  agent::RulesDelivery rules = agent::deliver_agent_rules(data);
  auto builder = [approval, rules](const std::string& engine, const std::string& conversation, const std::string& cwd,
                            const std::string& text, const fs::path& mcp, const fs::path& zor_path,
                            const fs::path& ipc) -> std::optional<std::vector<std::string>> {
    auto args = agent::interactive_agent_argv(engine, text, approval,
                                              agent::ToolContext{mcp.string(), zor_path.string(), ipc.string()},
                                              rules);
    // Without interactive arguments for the engine there is nothing to append the resume part to,
    // so the builder gives no command line.
    if (!args) return std::nullopt;
    return agent::append_resume_args(engine, std::move(*args), !text.empty(), conversation, cwd, true);
  };
  return agent::wake_sleeping_session(data, zor, id, std::string(request), builder);
}

}  // namespace bm::mission
