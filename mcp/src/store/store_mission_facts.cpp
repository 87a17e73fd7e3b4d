/*
 * Works out which open mission a session belongs to, and derives labels, the finish choice and
 * line stamps from stored records. The session lookup scans the missions folder through short
 * summaries, and session_mission_json then loads the full record of the one it picked. Nothing is
 * written or cached here, so repeated calls read the files again.
 */
#include "store/store_mission_facts.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "store/store_missions.h"
#include "store/store_text.h"
#include "store/store_tickets.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

fs::path canonical_or_given(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  // Resolving fails for a folder that no longer exists; the path is then compared as given.
  return ec ? path : resolved;
}

}  // namespace

bool same_path_components(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p)
      if (!part.empty() && part != "/") out.push_back(part.string());
    // The root is left out of the parts, so the absolute flag has to be compared too: "/a//b/"
    // equals "/a/b", but "a/b" does not. Links and ".." are not resolved here; callers do that
    // first.
    return std::make_pair(p.is_absolute(), out);
  };
  return parts(a) == parts(b);
}

std::optional<MissionSummary> find_session_mission(const HubContext& ctx, std::string_view agent,
                                                   const fs::path& working_dir) {
  fs::path here = canonical_or_given(working_dir);
  fs::path folder = hub::missions_folder(ctx.hub_dir);
  auto ids = numbered_json_ids(folder);
  sort_numbered_ids(ids);
  std::vector<MissionSummary> open;
  std::string buffer;
  for (const auto& id : ids) {
    auto summary = read_mission_summary(ctx, folder / id.file_name(), buffer);
    if (summary && summary->status != "merged") open.push_back(std::move(*summary));
  }
  // Highest id first, so the first match in either loop below is the newest.
  std::stable_sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
  // The agent is tried over all open missions before any folder is: if mission 9 matches by folder
  // and mission 4 by agent, the result is 4.
  for (const auto& m : open)
    if (m.agent && *m.agent == agent) return m;
  for (const auto& m : open)
    if (m.branch && m.directory && same_path_components(canonical_or_given(*m.directory), here)) return m;
  return std::nullopt;
}

std::optional<Json> session_mission_json(const HubContext& ctx, std::string_view agent, const fs::path& working_dir) {
  auto summary = find_session_mission(ctx, agent, working_dir);
  if (!summary) return std::nullopt;
  return read_mission_json(ctx, summary->id);
}

std::string mission_json_label(const HubContext& ctx, const Json& mission) {
  std::int64_t id = json_int_field(mission, "id");
  auto keys = mission_ticket_keys(ctx, {mission});
  // A mission without a ticket has no entry in the map and gets the label without a key.
  auto it = keys.find(id);
  return mission_label(id, it == keys.end() ? std::nullopt : std::optional<std::string>(it->second));
}

std::string ticket_key_of_number(const HubContext& ctx, std::int64_t number) {
  return fmt::format("{}-{}", hub::ticket_prefix(ctx.hub_dir), number);
}

std::string hub_finish_choice(const fs::path& hub_dir) {
  auto bytes = system::posix::read_file(hub_dir / hub::kFinishFile);
  if (!bytes) return "merge";
  const std::string& text = *bytes;
  if (!system::is_valid_utf8(text)) return "merge";
  // Trimming lets a file ending in a newline count: "push\n" gives "push". The match is
  // case-sensitive, so "Push" gives "merge".
  std::string_view word = system::trim(text);
  if (word == "push" || word == "pr") return std::string(word);
  return "merge";
}

MissionLineFacts mission_line_facts(const Json& m) {
  MissionLineFacts facts;
  const std::string* agent = json_string_field(m, "agent");
  const std::string* directory = json_string_field(m, "directory");
  const std::string* status = json_string_field(m, "status");
  if ((agent && !agent->empty()) || (directory && !directory->empty()) || (status && *status == "merged"))
    facts.begun = true;
  else
    facts.begun = json_true_field(m, "finished");
  // The first stamp found wins, in the order `lined`, `lineSince`, `updated`; a value that is not
  // a number counts as missing.
  facts.line_stamp = json_number_field(m, "lined");
  if (!facts.line_stamp) facts.line_stamp = json_number_field(m, "lineSince");
  if (!facts.line_stamp) facts.line_stamp = json_number_field(m, "updated");
  facts.created = json_number_field(m, "created");
  return facts;
}

}  // namespace bm::mcp
