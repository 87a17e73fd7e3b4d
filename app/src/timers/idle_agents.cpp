#include "timers/idle_agents.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "agent/engine_labels.h"
#include "agent/inbox.h"
#include "agent/session_conversation.h"
#include "agent/session_host.h"
#include "agent/session_processes.h"
#include "agent/session_record.h"
#include "agent/session_sleep.h"
#include "agent/turn_finished.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "terminal_view.h"

namespace bm::app::timers {

namespace {

namespace fs = std::filesystem;

std::string activity_of(const fs::path& folder) {
  auto text = system::posix::read_file(folder / "ipc" / "activity");
  return text ? std::string(system::trim(*text)) : std::string();
}

bool awake(const Json& meta) {
  auto slept = meta.find("slept");
  return slept == meta.end() || !slept->is_string() || slept->get_ref<const std::string&>().empty();
}

}  // namespace

bool session_is_resting(const fs::path& folder, const fs::path& transcript, std::chrono::nanoseconds min_rest) {
  std::error_code error;
  if (fs::exists(folder / "ipc" / "background", error)) return false;
  auto activity = activity_of(folder);
  if (activity == "asking") return false;
  if (agent::file_quiet_for(transcript, min_rest)) return true;
  return activity == "finished" && agent::file_quiet_for(folder / "ipc" / "activity", min_rest);
}

std::vector<std::string> list_idle_sessions(const fs::path& data, std::chrono::nanoseconds min_rest) {
  std::vector<std::string> idle;
  std::error_code error;
  fs::directory_iterator it(data / "sessions", error), end;
  if (error) return idle;
  const agent::ProcessTable table = agent::ps_parent_map();
  for (; it != end; it.increment(error)) {
    if (error) break;
    const fs::path folder = it->path();
    auto meta = agent::read_session_meta(folder);
    if (!meta || !meta->is_object()) continue;
    auto desktop = meta->find("desktop");
    if (desktop == meta->end() || *desktop != Json(true)) continue;
    if (!awake(*meta)) continue;
    if (!agent::is_session_engine(agent::meta_engine(*meta))) continue;
    if (!agent::live_host_pid(folder / "sock")) continue;
    auto conversation = agent::session_conversation(folder, *meta, &table);
    if (!conversation || !conversation->transcript) continue;
    if (!session_is_resting(folder, *conversation->transcript, min_rest)) continue;
    idle.push_back(folder.filename().string());
  }
  return idle;
}

std::size_t sleep_idle_agents(const fs::path& data, std::chrono::nanoseconds idle) {
  std::size_t slept = 0;
  for (const auto& id : list_idle_sessions(data, idle)) {
    if (agent::inbox_has_messages(data / "sessions" / id) || terminal_attached(id)) continue;
    auto asleep = agent::put_session_to_sleep(data, id, std::nullopt);
    if (!asleep) {
      system::log_line("sleeping", fmt::format("{}: rested but not put to sleep: {}", id, asleep.error()));
      continue;
    }
    ++slept;
  }
  return slept;
}

}  // namespace bm::app::timers
