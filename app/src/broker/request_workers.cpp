#include "broker/request_workers.h"

#include <fmt/format.h>

#include <cstdint>
#include <expected>

#include "commands/command_support.h"
#include "mission/abort/cancel_mission.h"
#include "mission/hub_context.h"
#include "system/log.h"
#include "system/text.h"
#include "vault/session_env_vars.h"

namespace bm::app::broker {
namespace fs = std::filesystem;

void hub_drop_worker(const fs::path& ipc_dir, const Request& request, const std::string& requester,
                     const std::optional<std::string>& project, const std::optional<fs::path>& hub) {
  std::optional<std::int64_t> issue;
  if (auto it = request.args.find("id"); it != request.args.end())
    issue = system::parse_signed_decimal<std::int64_t>(system::trim(it->second));
  const std::string issue_word = issue ? fmt::format("Some({})", *issue) : std::string("None");

  auto answer = [&]() -> std::expected<std::string, std::string> {
    if (!project || project->empty()) return std::unexpected(std::string("The session names no project."));
    if (!issue) return std::unexpected(std::string("hub_drop needs the closed issue's id."));
    if (!hub) return std::unexpected(std::string("This project has no hub in this home."));
    if (auto folder = commands::project_folder_checked(*hub); !folder) return std::unexpected(folder.error());
    auto opened = mission::open_hub(*hub);
    if (!opened) return std::unexpected(opened.error());
    return mission::drop_mission_of_closed_issue(*opened, *issue);
  }();

  if (answer)
    system::log_line("hub", fmt::format("drop asked by {} for issue {}: {}", requester, issue_word, *answer));
  else
    system::log_line("hub", fmt::format("drop asked by {} for issue {} refused: {}", requester, issue_word,
                                        answer.error()));
  write_ipc_response(ipc_dir, request.id, answer.has_value(), answer ? *answer : answer.error());
}

void vault_env_ipc_worker(const fs::path& data, const fs::path& ipc_dir, const Request& request,
                          const std::string& requester, const std::optional<std::string>& project) {
  auto answer = vault::vault_env_for_session(data, requester, project);
  write_ipc_response(ipc_dir, request.id, answer.has_value(), answer ? *answer : answer.error());
}

}  // namespace bm::app::broker
