/*
 * Finds the agent sessions that a channel message can reach and picks the ones it addresses.
 * list_message_targets scans the session folders, keeps those of one project that are asleep or
 * live, and sorts them. addressed_targets then works on such a list alone, without reading the
 * disk. The order of the list carries over: in a direct channel the first awake match is chosen,
 * so the most recently active one wins.
 */
#include "agent/message_targets.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "agent/channel_delivery.h"
#include "agent/session_record.h"
#include "hub/channel_messages.h"
#include "system/json.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;
bool is_direct_channel(std::string_view channel) { return hub::channel_without_hash(channel).starts_with('@'); }

std::vector<MessageTarget> list_message_targets(const fs::path& data, const fs::path& project_folder,
                                                const std::function<bool(const fs::path&)>& is_live) {
  std::vector<MessageTarget> out;
  // With an error code, a sessions folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator(data / "sessions", ec)) {
    std::string id = dir.path().filename().string();
    if (!is_session_id(id)) continue;
    auto read = read_session_meta(dir.path());
    if (!read || !read->is_object()) continue;
    const Json& meta = *read;
    std::string project = meta_text(meta, "project");
    if (project.empty() || !system::same_path(project, project_folder)) continue;
    std::string engine = meta_text(meta, "engine");
    std::string kind = meta_text(meta, "kind");
    if (engine == "shell" || system::to_lower_ascii(kind) == "shell") continue;
    // A sleeping session is kept without asking is_live; any other needs a live socket to be
    // listed.
    bool asleep = !meta_text(meta, "slept").empty();
    if (!asleep && !is_live(dir.path() / "sock")) continue;
    MessageTarget target;
    target.id = id;
    target.name = meta_text(meta, "author");
    // Kind "Codex" with an id starting "3f2a" gives "Codex 3f2a".
    if (target.name.empty()) target.name = (kind.empty() ? std::string("Agent") : kind) + " " + id.substr(0, 4);
    target.asleep = asleep;
    if (std::string ticket = meta_text(meta, "ticket"); !ticket.empty()) target.ticket = ticket;
    // Without a numeric value last_active stays 0, which puts the session behind those with a
    // later time.
    if (auto it = meta.find("lastActive"); it != meta.end() && it->is_number()) target.last_active = it->get<double>();
    out.push_back(std::move(target));
  }
  std::sort(out.begin(), out.end(), [](const MessageTarget& a, const MessageTarget& b) {
    return a.last_active != b.last_active ? a.last_active > b.last_active : a.id < b.id;
  });
  return out;
}

std::vector<MessageTarget> addressed_targets(const std::vector<MessageTarget>& targets, std::string_view channel,
                                             std::string_view text) {
  std::vector<MessageTarget> out;
  channel = hub::channel_without_hash(channel);
  if (channel.starts_with('@')) {
    std::string wanted = system::to_lower_ascii(channel.substr(1));
    const MessageTarget* chosen = nullptr;
    for (const auto& t : targets) {
      bool answers = system::to_lower_ascii(t.name) == wanted || (t.ticket && system::to_lower_ascii(*t.ticket) == wanted);
      if (!answers) continue;
      // The first match is held while the search goes on for an awake one: with Ann asleep before
      // Ann awake, the second is chosen.
      if (!chosen) chosen = &t;
      if (!t.asleep) {
        chosen = &t;
        break;
      }
    }
    if (chosen) out.push_back(*chosen);
    return out;
  }
  std::string lowered = system::to_lower(text);
  for (const auto& t : targets) {
    bool named = lowered.find(fmt::format("@{}", system::to_lower(t.name))) != std::string::npos;
    if (named || (t.ticket && ticket_mentioned(lowered, *t.ticket))) out.push_back(t);
  }
  return out;
}

}  // namespace bm::agent
