/*
 * Finds the agent session working in a mission's folder and logs when the mission merges before
 * that session has finished its turn. It only reads session records and writes to the log, so the
 * merge is neither delayed nor stopped.
 */
#include "merge/merge_without_waiting.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "agent/session_record.h"
#include "agent/turn_finished.h"
#include "merge/merge_line_state.h"
#include "system/log.h"

namespace bm::merge {

namespace fs = std::filesystem;

std::optional<std::string> session_working_in(const fs::path& data, const fs::path& folder) {
  std::vector<std::string> ids;
  std::error_code error;
  // Uses the error code instead of exceptions: a missing sessions folder gives no ids, and an
  // error midway ends the walk with those found so far.
  for (fs::directory_iterator it(data / "sessions", error), end; !error && it != end; it.increment(error))
    if (agent::is_session_id(it->path().filename().string())) ids.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting makes the choice repeatable when several sessions
  // share a folder.
  std::sort(ids.begin(), ids.end());
  for (const auto& id : ids) {
    auto meta = agent::read_session_meta(data / "sessions" / id);
    // A session without a readable record is passed over, so it cannot hide a later match.
    if (!meta || !meta->is_object()) continue;
    auto directory = meta->find("directory");
    if (directory == meta->end() || !directory->is_string()) continue;
    if (same_folder(directory->get<std::string>(), folder)) return id;
  }
  return std::nullopt;
}

void note_merge_without_waiting(const fs::path& data, const hub::Mission& mission) {
  if (!mission.directory || mission.directory->empty()) return;
  auto session = session_working_in(data, *mission.directory);
  if (!session || agent::session_conversation_finished(data, *session)) return;
  system::log_line("mission", fmt::format("{} merges without waiting for agent session {} to end its turn; the "
                                          "session is closed once it does",
                                          mission.id, *session));
}

}  // namespace bm::merge
