/*
 * Finds the sessions whose recorded directory matches a folder and closes them through a callback
 * installed at run time. Both public searches share one scan of the data folder's sessions
 * directory and differ in the test they pass to it: inside the folder, or exactly the folder.
 * Until a closer is set, closing yields an error and the search still works.
 */
#include "project/folder_sessions.h"

#include <algorithm>

#include "agent/session_record.h"
#include "git/output.h"
#include "system/shared_value.h"

namespace bm::project {

namespace fs = std::filesystem;

namespace {

system::SharedValue<SessionCloser> g_closer;

}  // namespace

void set_session_closer(SessionCloser closer) {
  g_closer.set(std::move(closer));
}

[[nodiscard]] std::expected<void, std::string> close_session(const fs::path& data, const std::string& id) {
  // Works on a local copy, so the closer that was tested is the one called even if another is
  // installed meanwhile.
  SessionCloser closer = g_closer.get();
  if (!closer) return std::unexpected("no session closer is installed");
  return closer(data, id);
}

namespace {

// The session ids, in order, whose recorded directory the test accepts.
std::vector<std::string> sessions_in(const fs::path& data, const fs::path& folder,
                                     bool (*accepts)(const std::string& directory, const std::string& base)) {
  std::vector<std::string> found;
  std::string base = agent::trim_trailing_separators(git::plain_path_string(folder));
  // An empty base would equal an empty recorded directory.
  if (base.empty()) return found;
  std::error_code error;
  std::vector<std::string> ids;
  for (fs::directory_iterator it(data / "sessions", error), end; !error && it != end; it.increment(error))
    ids.push_back(it->path().filename().string());
  // Directory iteration has no fixed order; sorting makes the result repeatable.
  std::sort(ids.begin(), ids.end());
  for (const auto& id : ids) {
    if (!agent::is_session_id(id)) continue;
    auto meta = agent::read_session_meta(data / "sessions" / id);
    // Sessions without readable metadata or a text directory are passed over, not reported.
    if (!meta || !meta->is_object()) continue;
    auto directory = meta->find("directory");
    if (directory == meta->end() || !directory->is_string()) continue;
    if (accepts(agent::trim_trailing_separators(directory->get<std::string>()), base)) found.push_back(id);
  }
  return found;
}

}  // namespace

std::vector<std::string> end_folder_sessions(const fs::path& data, const fs::path& folder) {
  std::vector<std::string> closed;
  auto within = [](const std::string& directory, const std::string& base) {
    return agent::path_within(directory, base);
  };
  // A failed close does not stop the loop; that id is merely absent from the result.
  for (const auto& id : sessions_in(data, folder, within))
    if (close_session(data, id)) closed.push_back(id);
  return closed;
}

std::vector<std::string> folder_sessions(const fs::path& data, const fs::path& folder) {
  return sessions_in(data, folder,
                     [](const std::string& directory, const std::string& base) { return directory == base; });
}

}  // namespace bm::project
