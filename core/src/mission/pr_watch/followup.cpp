/*
 * Turns a problem found on a pull request into a mission that is queued at once, and works out
 * which documents and items travel with it. The references come first, from the pull request's
 * title and body and the missions named there. The caller puts them in a PrFollowup with a goal
 * and criteria, which is then numbered, saved and logged. A failed reservation or save comes back
 * as text.
 */
#include "mission/pr_watch/followup.h"

#include <fmt/format.h>

#include <algorithm>

#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/checks/check_queries.h"
#include "mission/hub_context.h"
#include "mission/launch/create_mission.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace {

// Both limits count characters, not bytes. A title of 81 characters keeps its first 77, and the
// three dots bring it back to exactly 80.
constexpr std::size_t kTitleChars = 80;
constexpr std::size_t kTitleCutChars = 77;

std::string followup_title(std::string_view given) {
  std::string_view title = system::trim(given);
  if (char_count(title) <= kTitleChars) return std::string(title);
  return std::string(title.substr(0, utf8_prefix_bytes(title, kTitleCutChars))) + "...";
}

// Trims again once the suffix is gone, so " Plan .md" gives "Plan". The suffix match is
// case-sensitive: "Plan.MD" stays whole.
std::string document_name(std::string_view given) {
  std::string_view name = system::trim(given);
  if (name.ends_with(".md")) name = system::trim(name.substr(0, name.size() - 3));
  return std::string(name);
}

template <typename T>
void add_once(std::vector<T>& list, T value) {
  // The first occurrence keeps its place, so the order of the list is the order of discovery.
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

hub::Criterion followup_criterion(std::int64_t id, std::string text, std::string check) {
  hub::Criterion criterion;
  criterion.id = id;
  criterion.text = std::move(text);
  // An empty check leaves the field unset instead of storing an empty string.
  if (!check.empty()) criterion.check = std::move(check);
  return criterion;
}

std::expected<hub::Mission, std::string> create_pr_followup(const PrFollowup& f) {
  hub::Mission m;
  m.title = followup_title(f.title);
  m.goal = f.goal;
  for (const auto& doc : f.refs.docs) {
    std::string name = document_name(doc);
    m.goal += fmt::format("\n\nDocument: [[{0}]] (read it with `doc_read` name: \"{0}\", file: docs/{0}.md)", name);
  }
  m.status = "planning";
  m.criteria = f.criteria;
  m.base_branch = f.target_branch;
  m.base_directory = f.repo_folder.string();
  m.queued = true;
  m.created = hub::mission_time_now();
  m.extra.set("auto", true);
  m.extra.set("prUrl", f.pr_url);
  m.extra.set("prWatchKind", f.kind);
  // Items are stored only along with at least one document.
  if (!f.refs.docs.empty()) {
    m.extra.set("prdDocs", f.refs.docs);
    m.extra.set("prdItems", f.refs.items);
  }
  for (const auto& [key, value] : f.extra) m.extra.set(key, value);

  Hub hub;
  hub.hub_folder = f.hub_folder;
  hub.project_folder = f.repo_folder;
  // The number's file is made with the whole record, so a creator stopped midway leaves
  // no empty mission behind.
  auto number = reserve_mission_number(hub, [&](std::int64_t n) {
    // The number is first known here, so it must enter the record before encoding. Everything else
    // in `m` has to be filled in by now.
    m.id = n;
    return hub::encode_mission(m);
  });
  if (!number) return std::unexpected(number.error());
  m.id = *number;
  auto saved = hub::save_mission(f.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  std::string keeps = f.refs.docs.empty() ? std::string()
                                          : fmt::format(", keeps {} document(s) in sync", f.refs.docs.size());
  system::log_line("pr-watch", fmt::format("queued mission #{} ({}) on base_branch '{}' for {}{}", saved->id, f.kind,
                                           f.target_branch, f.pr_url, keeps));
  return saved;
}

// "Mission #12, mission #7, MISSION #12" gives {12, 7}. A mark without digits after it adds
// nothing, nor does a number the parser rejects.
std::vector<std::int64_t> mission_numbers_in_text(std::string_view text) {
  constexpr std::string_view kMark = "mission #";
  const std::string lower = system::to_lower_ascii(text);
  std::vector<std::int64_t> numbers;
  std::size_t at = 0;
  while ((at = lower.find(kMark, at)) != std::string::npos) {
    at += kMark.size();
    std::size_t end = at;
    while (end < lower.size() && lower[end] >= '0' && lower[end] <= '9') ++end;
    if (end == at) continue;
    if (auto n = system::parse_signed_decimal<std::int64_t>(std::string_view(lower).substr(at, end - at)))
      add_once(numbers, *n);
  }
  return numbers;
}

PrMissionRefs mission_refs_of_pr(const std::filesystem::path& hub_folder, std::string_view title,
                                 std::string_view body) {
  PrMissionRefs refs;
  refs.docs = prd_links_in_text(body);
  // The newline keeps the two texts apart: a title ending in "mission #1" and a body starting with
  // "2 fixes" would otherwise read as mission 12.
  for (std::int64_t number : mission_numbers_in_text(fmt::format("{}\n{}", title, body))) {
    auto mission = hub::read_mission_file(hub_folder, number);
    if (!mission) continue;
    for (auto& doc : mission_prd_docs(*mission)) add_once(refs.docs, std::move(doc));
    for (auto& item : mission_prd_items(*mission)) add_once(refs.items, std::move(item));
  }
  return refs;
}

}  // namespace bm::mission
