/*
 * Turns the criteria an agent hands in into the JSON a mission keeps, and replaces the mission's
 * earlier list with it. check_criteria only validates and builds the list; set_mission_criteria
 * runs it on a mission it has read, carries run times over from the old list, has weak grading
 * marked, and then saves. A refusal at any step before the save leaves the stored mission as it
 * was.
 */
#include "store/criteria_store.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>

#include "mission/checks/weak_grading.h"
#include "store/store_missions.h"
#include "system/log.h"

namespace bm::mcp {

[[nodiscard]] std::expected<Json, std::string> check_criteria(const std::vector<CriterionInput>& criteria) {
  if (criteria.size() > kMaxCriteria)
    return std::unexpected(fmt::format("At most {} criteria. Join the ones that are checked together.", kMaxCriteria));
  Json list = Json::array();
  // The first bad criterion ends the loop with a refusal, so a caller gets a full list or none.
  // Numbers count from 1: index 0 is stored with id 1.
  for (std::size_t i = 0; i < criteria.size(); ++i) {
    const auto& c = criteria[i];
    std::size_t number = i + 1;
    // An empty check counts as no check, so it is not stored and cannot carry a quiet.
    bool has_check = c.check && !c.check->empty();
    // The finite test comes first because NaN and infinity are no usable load; 0 and -1 fail the
    // second test, 0.5 passes both.
    if (c.quiet && !(std::isfinite(*c.quiet) && *c.quiet > 0)) {
      system::log_line("mission", fmt::format("criteria refused: criterion {} asks for quiet {}, which no Mac reaches",
                                              number, *c.quiet));
      return std::unexpected(fmt::format(
          "Criterion {}'s quiet is {}: it is the 1-minute load per CPU its check needs, such as 0.5, and has to be "
          "above 0. Fix it and record the criteria again.",
          number, *c.quiet));
    }
    if (c.quiet && !has_check)
      return std::unexpected(fmt::format(
          "Criterion {} has a quiet but no check: quiet tells Brindlemor when to run its check. Give it a check, or "
          "leave quiet out.",
          number));
    Json item = Json::object();
    item["id"] = number;
    item["text"] = c.text;
    if (has_check) item["check"] = *c.check;
    if (c.quiet) item["quiet"] = *c.quiet;
    list.push_back(std::move(item));
  }
  return list;
}

[[nodiscard]] std::expected<SavedCriteria, std::string> set_mission_criteria(const HubContext& project,
                                                               const std::vector<CriterionInput>& criteria,
                                                               std::int64_t number) {
  auto found = read_mission_json(project, number);
  if (!found) return std::unexpected(fmt::format("There is no mission {}.", number));
  auto list = check_criteria(criteria);
  if (!list) return std::unexpected(list.error());
  Json m = std::move(*found);
  // The old list is read before the new one replaces it further down, since the run times exist
  // only there.
  auto before = mission_criteria(m);
  for (auto& c : *list) {
    const std::string* check = json_string_field(c, "check");
    if (!check) continue;
    // Matching goes by the exact check text, not by id, so a check that moves from criterion 3 to
    // 1 keeps its seconds, while an edited one starts without any. An old entry without numeric
    // seconds is passed over for a later match.
    for (const auto& old : before) {
      const std::string* old_check = json_string_field(old, "check");
      auto seconds = old.find("seconds");
      if (old_check && *old_check == *check && seconds != old.end() && seconds->is_number()) {
        c["seconds"] = *seconds;
        break;
      }
    }
  }
  // Must run before the notes are gathered, which read the trust.weak lists from the same
  // criteria.
  mission::mark_weak_grading(*list, number);
  std::vector<std::string> notes;
  for (const auto& c : *list) {
    auto trust = c.find("trust");
    if (trust == c.end() || !trust->is_object()) continue;
    auto weak = json_string_list_field(*trust, "weak");
    // With id 2 and weak entries a and b, the note reads "criterion 2 (a, b)".
    if (weak && !weak->empty())
      notes.push_back(fmt::format("criterion {} ({})", json_int_field(c, "id"), fmt::join(*weak, ", ")));
  }
  // The list is moved away here, so nothing below may read it; the log line counts from the saved
  // mission instead.
  json_put_value(m, "criteria", std::move(*list));
  json_remove_key(m, "graded");
  json_remove_key(m, "ungraded");
  auto saved = save_mission_json(project, m);
  if (!saved) return std::unexpected(saved.error());
  system::log_line("mission", fmt::format("{} criteria set ({}, {} with a check)", number, mission_criteria(*saved).size(),
                                          count_checked_criteria(*saved)));
  return SavedCriteria{std::move(*saved), std::move(notes)};
}

std::size_t count_checked_criteria(const Json& mission) {
  std::size_t n = 0;
  for (const auto& c : mission_criteria(mission)) {
    const std::string* check = json_string_field(c, "check");
    if (check && !check->empty()) ++n;
  }
  return n;
}

}  // namespace bm::mcp
