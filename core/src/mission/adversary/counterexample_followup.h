// What becomes of an actionable counterexample found against a merged mission: the
// lineage's one suggested fix ticket, or a case recorded in the hub's counterexamples
// folder together with the files the merged work changed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub/issue_record.h"
#include "hub/mission_record.h"

namespace bm::mission {

struct CounterexampleSuggested {
  std::int64_t ticket = 0;
  bool operator==(const CounterexampleSuggested&) const = default;
};
struct CounterexampleRecorded {
  std::filesystem::path cases;  // the lineage's `mission-<root>.md`
  bool operator==(const CounterexampleRecorded&) const = default;
};
struct CounterexampleIgnored {
  std::string reason;
  bool operator==(const CounterexampleIgnored&) const = default;
};
struct CounterexampleError {
  std::string error;
  bool operator==(const CounterexampleError&) const = default;
};
using CounterexampleFollowUp =
    std::variant<CounterexampleSuggested, CounterexampleRecorded, CounterexampleIgnored, CounterexampleError>;

CounterexampleFollowUp file_counterexample(const std::filesystem::path& hub_folder, const hub::Mission& mission,
                                           std::string_view engine, std::string_view failure,
                                           std::string_view merged_commit);

std::filesystem::path lineage_counterexamples_path(const std::filesystem::path& hub_folder, std::int64_t root);
std::filesystem::path lineage_files_path(const std::filesystem::path& hub_folder, std::int64_t root);
// Adds the changed files to the lineage's list (each once); logs what it did.
void note_counterexample_files(const std::filesystem::path& hub_folder, std::int64_t root,
                               const std::vector<std::string>& files);
// A pending suggestion that the system made rather than the user.
bool is_automatic_suggestion(const hub::Issue& issue);
// "<prefix>-<n>" of the issue whose mission this is, else "mission <id>".
std::string counterexample_mission_label(const std::filesystem::path& hub_folder, std::int64_t mission_id);

}  // namespace bm::mission
