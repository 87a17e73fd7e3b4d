#include "agent/message_targets.h"

#include <algorithm>

#include "agent/session_record.h"
#include "system/paths.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

std::string text_at(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<hub::MessageTarget> list_message_targets(const fs::path& data, const fs::path& project_folder,
                                                     const SocketAlive& alive) {
  struct Found {
    hub::MessageTarget target;
    double active = 0;
  };
  std::vector<Found> found;
  std::error_code ec;
  for (fs::directory_iterator it(data / "sessions", ec), end; !ec && it != end; it.increment(ec)) {
    auto record = read_session_meta(it->path());
    if (!record || !record->is_object()) continue;
    const std::string project = text_at(*record, "project");
    if (project.empty() || (project != project_folder.string() && !system::same_path(fs::path(project), project_folder)))
      continue;
    const std::string kind = text_at(*record, "kind");
    if (kind == "shell") continue;
    hub::MessageTarget target;
    target.id = it->path().filename().string();
    target.asleep = !text_at(*record, "slept").empty();
    if (!target.asleep && !alive(it->path() / "sock")) continue;
    target.name = text_at(*record, "author");
    if (target.name.empty()) target.name = kind + " " + target.id.substr(0, 4);
    if (std::string ticket = text_at(*record, "ticket"); !ticket.empty()) target.ticket = ticket;
    auto last = record->find("lastActive");
    found.push_back({std::move(target), last != record->end() && last->is_number() ? last->get<double>() : 0});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.active != b.active) return a.active > b.active;
    return a.target.id < b.target.id;
  });
  std::vector<hub::MessageTarget> targets;
  for (auto& f : found) targets.push_back(std::move(f.target));
  return targets;
}

}  // namespace bm::agent
