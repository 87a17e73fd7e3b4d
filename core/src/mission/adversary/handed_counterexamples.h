#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"

namespace bm::mission {

// Counterexamples recorded against a lineage (a mission and the fix missions that follow
// it up) wait in the hub's `counterexamples` folder until a later mission that touches
// their files repairs them; each lineage is handed to a mission at most once.

// None when a failure text carries evidence of a real failure, else why not.
std::optional<std::string> counterexample_unactionable(std::string_view text);
// The phrase with no letter, digit or "_" right before or after it.
bool contains_whole_phrase(std::string_view text, std::string_view phrase);
// The first mission of the mission's lineage, by `followUpOf` (at most 64 moves).
std::int64_t lineage_root(const std::filesystem::path& hub_folder, const hub::Mission& mission);

struct RecordedLineage {
  std::int64_t root = 0;
  std::vector<std::string> files;
  bool operator==(const RecordedLineage&) const = default;
};
// The lineages with actionable recorded cases and the files they concern, by root.
std::vector<RecordedLineage> recorded_lineages(const std::filesystem::path& hub_folder);
bool recorded_cases_actionable(std::string_view text);
// The lineage roots already handed to the mission.
std::vector<std::int64_t> counterexamples_told(const std::filesystem::path& hub_folder, const hub::Mission& mission);
std::filesystem::path told_path(const std::filesystem::path& hub_folder, std::int64_t mission_id);
// Hands the mission the lineages whose files it touches (by the predicate) and notes
// them as told; gives the `mission-<root>.md` paths handed now.
std::vector<std::filesystem::path> hand_counterexamples(const std::filesystem::path& hub_folder,
                                                        std::int64_t mission_id,
                                                        const std::function<bool(const std::string&)>& touches);
std::string counterexamples_notice(const std::vector<std::filesystem::path>& paths, std::int64_t mission_id);
// For a mission's start: a blank and the notice for the lineages its goal names a file
// of, else empty.
std::string counterexamples_start_note(const std::filesystem::path& hub_folder, const hub::Mission& mission);

}  // namespace bm::mission
