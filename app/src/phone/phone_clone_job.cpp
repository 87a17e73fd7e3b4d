/*
 * Starts a repository clone for the phone and answers with an id while the work goes on in a
 * detached thread. The address and the folder name are checked before the clone is registered, so
 * a refusal leaves no registry entry behind. From then on the id links the registry entry, the
 * progress reports and the final outcome. The thread stores one outcome at its end: done, stopped
 * or failed.
 */
#include "phone/phone_clone_job.h"

#include <algorithm>
#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <thread>

#include "hub/hub_folders.h"
#include "mission/setup/project_clone.h"
#include "phone/phone_clones.h"
#include "phone/phone_data.h"
#include "system/log.h"

namespace bm::app::phone_data {

namespace fs = std::filesystem;

phone::PhoneReply start_phone_clone(const fs::path& data, const fs::path& projects, std::string_view address,
                                    std::string_view device) {
  if (!phone::is_remote_repository_address(address)) {
    system::log_line("mobile", fmt::format("device {} could not start a clone: the address is not a remote repository",
                                           device));
    return phone::adding_error_reply("badAddress", "");
  }
  std::string name = mission::folder_name_from_address(address);
  // The name becomes a folder: a leading dash could be read as an option by a command, and a
  // leading dot covers "." and ".." as well as hidden folders.
  if (name.empty() || name.starts_with('-') || name.starts_with('.')) {
    system::log_line("mobile",
                     fmt::format("device {} could not start a clone: the address gives no folder name", device));
    return phone::adding_error_reply("badAddress", "");
  }
  std::error_code ec;
  if (fs::exists(projects / name, ec)) {
    system::log_line("mobile", fmt::format("device {} could not start a clone: its folder is already there", device));
    return phone::adding_error_reply("exists", name);
  }
  auto [id, cancel] = phone::register_clone(name);
  system::log_line("mobile",
                   fmt::format("device {} started clone {} of {}", device, id, mission::address_for_log(address)));
  try {
    // The thread outlives this call, so it gets its own copies; the address is a view and is
    // turned into a string first.
    std::thread(run_clone_job, std::string(address), projects, data, id, cancel).detach();
  } catch (const std::system_error& error) {
    // No thread will ever end the entry, so it goes at once.
    phone::forget_clone(id);
    system::log_line("mobile", fmt::format("device {} could not start clone {}: {}", device, id, error.what()));
    return phone::json_error_reply(503, "The clone could not be started.");
  }
  return phone::json_reply(200, Json{{"clone", id}});
}

void run_clone_job(std::string address, fs::path projects, fs::path data, std::string id,
                   std::shared_ptr<std::atomic<bool>> cancel) {
  // Capturing `id` by reference works because it is this function's own parameter and lives until
  // the function returns.
  auto sink = [&id](const mission::CloneProgressEvent& event) {
    std::optional<std::uint8_t> percent;
    // Other kinds of event leave the percentage empty. Clamping comes before narrowing: -1 becomes
    // 0, where a bare cast to eight bits would give 255.
    if (event.kind == 1) percent = static_cast<std::uint8_t>(std::clamp(event.percent, 0, 100));
    phone::report_clone_progress(id, std::string(mission::phone_clone_stage_name(event.stage)), percent);
  };
  auto result = mission::clone_repository(address, projects, data, cancel, sink, true);
  phone::CloneOutcome outcome;
  if (result) {
    outcome.kind = phone::CloneOutcome::Kind::done;
    Json project = Json::object();
    project["id"] = phone_project_id(*result);
    // The folder name stands in unless the project list has a display name for it.
    project["name"] = *result;
    for (const auto& entry : hub::list_project_hubs(data))
      if (entry.folder == *result) project["name"] = entry.name;
    outcome.project = std::move(project);
  } else if (result.error().stopped) {
    outcome.kind = phone::CloneOutcome::Kind::stopped;
  } else {
    // Only a failure carries a problem code and git's text; a stop asked for by the user is kept
    // apart from it.
    outcome.kind = phone::CloneOutcome::Kind::failed;
    outcome.problem = mission::phone_clone_outcome_code(result);
    outcome.detail = result.error().text;
  }
  system::log_line("mobile",
                   fmt::format("clone {} from the phone ended: {}", id, mission::phone_clone_outcome_code(result)));
  // Comes last on all three branches, so the entry is closed only after its outcome is complete.
  phone::finish_clone(id, std::move(outcome));
}

}  // namespace bm::app::phone_data
