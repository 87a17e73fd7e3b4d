/*
 * Works out the short stage text a sidebar row shows while a mission is being graded, merged or
 * kept waiting to merge. mission_stage filters out missions that should show none, fetches the
 * wait note, language and current time, and passes them to stage_of_mission, which depends only on
 * its arguments.
 */
#include "project/mission_stage.h"

#include <optional>

#include "hub/mission_wait_sync.h"
#include "project/record_times.h"
#include "system/language.h"

namespace bm::project {
namespace {

// Takes a bare number or an object holding one under the key: 1234.5 and {"at": 1234.5} both give
// 1234.5, and text gives none.
std::optional<double> number_in(const Json* value, std::string_view key) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_object()) {
    auto it = value->find(key);
    if (it != value->end() && it->is_number()) return it->get<double>();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> merge_wait_text(const std::filesystem::path&, const hub::Mission& record,
                                           const MissionListing&, const MergePlaces&) {
  const Json* wait = record.extra.find("mergeWait");
  if (!wait || !wait->is_string() || wait->get_ref<const std::string&>().empty()) return std::nullopt;
  return wait->get<std::string>();
}

std::optional<MissionStage> stage_of_mission(const hub::Mission& record,
                                             const std::optional<std::string>& merge_wait, bool korean, double now) {
  auto since_of = [&](std::optional<double> at) -> std::optional<std::uint64_t> {
    // A start time later than now is dropped; the stage text is still shown, without a since.
    if (!at || *at > now) return std::nullopt;
    return window_millis(*at);
  };
  if (const Json* grading = record.extra.find("grading"); grading && !grading->is_null())
    return MissionStage{korean ? "채점 중" : "Grading", std::nullopt, since_of(number_in(grading, "at"))};
  if (const Json* asked = record.extra.find("mergeAsked"); asked && asked->is_number())
    return MissionStage{korean ? "병합 중" : "Merging", std::nullopt, since_of(asked->get<double>())};
  // The wait note carries no time, so this stage has no since.
  if (merge_wait) return MissionStage{*merge_wait, std::nullopt, std::nullopt};
  return std::nullopt;
}

std::optional<MissionStage> mission_stage(const std::filesystem::path& hub_folder, const hub::Mission& record,
                                          const MissionListing& missions, const MergePlaces& places) {
  if (record.paused.value_or(false)) return std::nullopt;
  // Grading alone is enough to go on, since a mission may be graded when it is not running.
  if (!hub::mission_running_now(record) && !record.extra.contains("grading")) return std::nullopt;
  auto wait = merge_wait_text(hub_folder, record, missions, places);
  return stage_of_mission(record, wait, system::ui_is_korean(), now_since_2001());
}

}  // namespace bm::project
