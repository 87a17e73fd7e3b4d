/*
 * Picks and orders a hub's issues for the tools that list them. Live and archived files are first
 * read as small records in file-number order, then filtered. Where callers need whole objects,
 * full_objects reads the files of the issues that passed a second time; the queue and archive
 * views return the small records themselves.
 */
#include "store/store_selections.h"

#include <algorithm>

#include "store/store_issues.h"
#include "store/store_text.h"
#include "hub/hub_paths.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

// Directory order is unspecified, so sorting here is what makes every scan below repeatable.
std::vector<NumberedId> sorted_ids(const fs::path& folder) {
  auto ids = numbered_json_ids(folder);
  sort_numbered_ids(ids);
  return ids;
}

std::vector<IssueSummary> live_summaries(const HubContext& ctx) {
  fs::path folder = hub::issues_folder(ctx.hub_dir);
  std::vector<IssueSummary> out;
  std::string buffer;
  for (const auto& id : sorted_ids(folder))
    if (auto s = read_issue_summary(ctx, folder / id.file_name(), buffer)) out.push_back(std::move(*s));
  return out;
}

// Applies the follows and label part of is_suggested_issue to a summary; status and the excluding
// keys are left to the caller.
bool summary_is_suggestion(const IssueSummary& s) {
  if (s.has_follows) return true;
  if (s.labels)
    for (const auto& label : *s.labels)
      if (is_suggested_label(label)) return true;
  return false;
}

// The whole objects, looked up by each summary's own `id`.
std::vector<Json> full_objects(const HubContext& ctx, std::vector<IssueSummary> kept) {
  // File order follows the file name, while this order follows the id stored inside the record. An
  // issue whose file can no longer be read is left out of the result.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<Json> out;
  for (const auto& s : kept)
    if (auto o = read_json_object_file(ctx, live_issue_path(ctx, s.id))) out.push_back(std::move(*o));
  return out;
}

std::vector<IssueBrief> archive_briefs_in_file_order(const HubContext& ctx) {
  fs::path folder = hub::issue_archive_folder(ctx.hub_dir);
  std::vector<IssueBrief> out;
  std::string buffer;
  for (const auto& id : sorted_ids(folder))
    if (auto b = read_issue_brief(ctx, folder / id.file_name(), buffer)) out.push_back(*b);
  return out;
}

}  // namespace

std::vector<Json> issues_of_mission(const HubContext& ctx, std::int64_t mission) {
  std::vector<IssueSummary> kept;
  for (auto& s : live_summaries(ctx))
    if (s.mission && *s.mission == mission) kept.push_back(std::move(s));
  return full_objects(ctx, std::move(kept));
}

std::vector<Json> list_suggested_issues(const HubContext& ctx) {
  std::vector<IssueSummary> kept;
  for (auto& s : live_summaries(ctx)) {
    if (s.status != "todo" || s.has_mission || s.has_workflow || s.has_github) continue;
    if (summary_is_suggestion(s)) kept.push_back(std::move(s));
  }
  auto objects = full_objects(ctx, std::move(kept));
  // The file was read again after the filter and may have changed in between, so the full rule is
  // applied to the object that is returned.
  std::erase_if(objects, [](const Json& o) { return !is_suggested_issue(o); });
  return objects;
}

std::vector<IssueSummary> take_queue(const HubContext& ctx, std::string_view agent) {
  std::vector<IssueSummary> kept;
  for (auto& s : live_summaries(ctx)) {
    if (s.status != "todo" || s.has_mission || s.has_starting) continue;
    // An issue assigned to another agent is left out; one with no assignee or an empty one is open
    // to anyone.
    if (s.assignee && !s.assignee->empty() && *s.assignee != agent) continue;
    kept.push_back(std::move(s));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  auto mine = [&](const IssueSummary& s) { return s.assignee && !s.assignee->empty() && *s.assignee == agent; };
  // The agent's own issues come first, then ordinary before suggested ones, dated before undated,
  // earlier due dates first, and lastly the lower id. An own suggestion without a date therefore
  // still precedes an unassigned issue that is due.
  std::stable_sort(kept.begin(), kept.end(), [&](const IssueSummary& a, const IssueSummary& b) {
    if (mine(a) != mine(b)) return mine(a);
    bool sa = summary_is_suggestion(a), sb = summary_is_suggestion(b);
    if (sa != sb) return !sa;
    if (a.due.has_value() != b.due.has_value()) return a.due.has_value();
    if (a.due && *a.due != *b.due) {
      // A plain less-than gives no usable order for NaN; strong_order does, and a tie falls
      // through to the id.
      auto order = std::strong_order(*a.due, *b.due);
      if (order != 0) return order < 0;
    }
    return a.id < b.id;
  });
  return kept;
}

std::set<std::int64_t> archived_issue_missions(const HubContext& ctx) {
  std::set<std::int64_t> out;
  for (const auto& b : archive_briefs_in_file_order(ctx))
    if (b.mission) out.insert(*b.mission);
  return out;
}

std::vector<IssueBrief> archived_issue_briefs(const HubContext& ctx) {
  auto briefs = archive_briefs_in_file_order(ctx);
  // A missing time counts as 0, which puts it after the positive ones; equal times keep file
  // order.
  std::stable_sort(briefs.begin(), briefs.end(), [](const IssueBrief& a, const IssueBrief& b) {
    return std::strong_order(a.updated.value_or(0), b.updated.value_or(0)) > 0;
  });
  return briefs;
}

}  // namespace bm::mcp
