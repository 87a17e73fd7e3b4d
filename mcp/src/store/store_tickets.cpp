/*
 * Links missions to board tickets in passes, each looking only at the missions the earlier ones
 * left open: the issue a branch names, then the live issues folder, then the archive. link_tickets
 * yields issue numbers; keys_with_fallback turns them into prefixed keys and fills the remaining
 * gaps from the branch text. The public functions adapt their input to MissionRef and differ in
 * whether that last fallback applies: mission_ticket_numbers goes without it.
 */
#include "store/store_tickets.h"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "store/store_issues.h"
#include "store/store_selections.h"
#include "store/store_text.h"

namespace bm::mcp {
namespace {

std::unordered_map<std::int64_t, std::int64_t> link_tickets(const HubContext& ctx, const std::vector<MissionRef>& missions,
                                                            const std::string& prefix) {
  std::unordered_map<std::int64_t, std::int64_t> links;
  for (const auto& m : missions) {
    if (!m.branch) continue;
    auto n = ticket_number(*m.branch, prefix);
    if (!n) continue;
    std::string buffer;
    // The archive is tried only when no live brief could be read; a live issue that names another
    // mission ends this lookup.
    auto brief = read_issue_brief(ctx, live_issue_path(ctx, *n), buffer);
    if (!brief) brief = read_issue_brief(ctx, archived_issue_path(ctx, *n), buffer);
    // The branch name alone proves nothing: the issue must point back at this mission. An issue
    // without a mission compares unequal to any id.
    if (brief && brief->mission == m.id) links.emplace(m.id, *n);
  }

  std::set<std::int64_t> unlinked;
  for (const auto& m : missions)
    if (!links.contains(m.id)) unlinked.insert(m.id);
  // Returning here spares the walk over the whole issues folder when the branches settled
  // everything.
  if (unlinked.empty()) return links;

  std::unordered_map<std::int64_t, std::int64_t> smallest;
  auto ids = numbered_json_ids(hub::issues_folder(ctx.hub_dir));
  sort_numbered_ids(ids);
  std::string buffer;
  for (const auto& id : ids) {
    auto brief = read_issue_brief(ctx, hub::issues_folder(ctx.hub_dir) / id.file_name(), buffer);
    if (!brief || !brief->mission || !unlinked.contains(*brief->mission)) continue;
    auto [it, fresh] = smallest.emplace(*brief->mission, brief->id);
    // Compares the id inside the brief, so the result does not hang on file order: issues 12 and 9
    // both naming mission 7 leave 9.
    if (!fresh && brief->id < it->second) it->second = brief->id;
  }
  for (const auto& [mission, issue] : smallest) {
    links.emplace(mission, issue);
    unlinked.erase(mission);
  }
  if (unlinked.empty()) return links;

  for (const auto& brief : archived_issue_briefs(ctx)) {
    // Erasing a mission once linked makes its first archived brief win, so the order
    // archived_issue_briefs returns decides.
    if (!brief.mission || !unlinked.contains(*brief.mission)) continue;
    links.emplace(*brief.mission, brief.id);
    unlinked.erase(*brief.mission);
  }
  return links;
}

std::unordered_map<std::int64_t, std::string> keys_with_fallback(const HubContext& ctx,
                                                                 const std::vector<MissionRef>& missions) {
  std::string prefix = hub::ticket_prefix(ctx.hub_dir);
  std::unordered_map<std::int64_t, std::string> keys;
  for (const auto& [mission, issue] : link_tickets(ctx, missions, prefix))
    keys.emplace(mission, fmt::format("{}-{}", prefix, issue));
  for (const auto& m : missions) {
    if (keys.contains(m.id) || !m.branch) continue;
    // Taken from the branch text alone, with no issue file behind it: "BRI-12-3" gives "BRI-12".
    if (auto key = parse_ticket_key(*m.branch)) keys.emplace(m.id, *key);
  }
  return keys;
}

}  // namespace

std::unordered_map<std::int64_t, std::string> mission_ticket_keys(const HubContext& ctx,
                                                                  const std::vector<Json>& missions) {
  std::vector<MissionRef> refs;
  for (const auto& m : missions) {
    MissionRef r{json_int_field(m, "id"), std::nullopt};
    if (const std::string* branch = json_string_field(m, "branch")) r.branch = *branch;
    refs.push_back(std::move(r));
  }
  return keys_with_fallback(ctx, refs);
}

std::unordered_map<std::int64_t, std::int64_t> mission_ticket_numbers(const HubContext& ctx,
                                                                      const std::vector<MissionRef>& missions) {
  return link_tickets(ctx, missions, hub::ticket_prefix(ctx.hub_dir));
}

std::optional<std::string> mission_ticket_key(const HubContext& ctx, const MissionSummary& mission) {
  auto keys = keys_with_fallback(ctx, {MissionRef{mission.id, mission.branch}});
  auto it = keys.find(mission.id);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

}  // namespace bm::mcp
