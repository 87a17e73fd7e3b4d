#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mission/hub_context.h"
#include "reliability/grading_owner.h"

namespace bm::merge {

// What one grading thread reports, in this order of alternatives.
struct Merged {};
struct Deferred {};
struct SentBack {
  std::string words;
};
struct Stuck {};
struct Left {};
struct Hung {};
struct GradingFailed {
  std::string text;
};
using GradingOutcome = std::variant<Merged, Deferred, SentBack, Stuck, Left, Hung, GradingFailed>;

// The stage texts of a grading, in the order they can appear.
inline constexpr std::string_view kStageGatePrepare = "waiting for the project gate to prepare";
inline constexpr std::string_view kStageLockPrepare = "waiting for the merge lock to prepare";
inline constexpr std::string_view kStageCommitting = "committing its work";
inline constexpr std::string_view kStageTakingBase = "taking in the base";
inline constexpr std::string_view kStageChecks = "checks";
inline constexpr std::string_view kStageReady = "ready to merge";
inline constexpr std::string_view kStageGateMerge = "waiting for the project gate to merge";
inline constexpr std::string_view kStageMerging = "merging";

using Clock = std::chrono::steady_clock;

// One grading that runs now, keyed by (hub folder, mission id).
struct InFlightEntry {
  std::filesystem::path hub_folder;
  std::int64_t mission = 0;
  Clock::time_point began;
  std::string stage;
  Clock::time_point stage_since;
  bool cut = false;
  std::shared_ptr<reliability::GradingOwner> owner;  // empty outside a grading round
  std::optional<std::chrono::seconds> stage_limit;
};

// Removes the entry of its key, if one is there, when dropped.
class GradingRegistration {
 public:
  GradingRegistration(std::filesystem::path hub_folder, std::int64_t mission);
  ~GradingRegistration();
  GradingRegistration(GradingRegistration&& other) noexcept;
  GradingRegistration(const GradingRegistration&) = delete;
  GradingRegistration& operator=(const GradingRegistration&) = delete;
  GradingRegistration& operator=(GradingRegistration&&) = delete;

 private:
  std::filesystem::path m_hub;
  std::int64_t m_mission = 0;
  bool m_active = true;
};

// Enters (hub folder, mission id, now) into the in-flight registry, replacing an entry
// of the same key; the owner is the calling thread's grading owner, if any.
GradingRegistration register_grading(const mission::Hub& hub, std::int64_t mission,
                                     std::shared_ptr<reliability::GradingOwner> owner = {},
                                     std::optional<std::chrono::seconds> stage_limit = std::nullopt);

// Enters (hub folder, mission id, now) at the stage "starting" with the calling thread's
// grading owner, unless the key is already there: then nothing, and the first claim stands.
std::optional<GradingRegistration> claim_grading_slot(const mission::Hub& hub, std::uint64_t mission,
                                                      std::optional<std::chrono::seconds> stage_limit = std::nullopt);
inline constexpr std::string_view kStageStarting = "starting";

// Sets the stage text and its time on the entry of (hub folder, mission id), if present.
void set_grading_stage(const mission::Hub& hub, std::int64_t mission, std::string_view stage);

// A copy of the entry of (hub folder, mission id), if present.
std::optional<InFlightEntry> in_flight_entry(const std::filesystem::path& hub_folder, std::int64_t mission);

// Runs the function with the registry's entries while its mutex is held.
void with_in_flight_registry(const std::function<void(std::vector<InFlightEntry>&)>& visit);

// The two hub folders name the same place, compared path component by component.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The missions under grading now in this process.
void add_mission_under_grading(std::int64_t mission);
void remove_mission_under_grading(std::int64_t mission);
std::vector<std::int64_t> missions_under_grading();

// The shared gate of the project folder; drops the gates of removed folders nobody holds.
std::shared_ptr<std::mutex> project_merge_gate(const std::filesystem::path& project_folder);

// The issue key of the mission's issue, else "mission {}".
std::string mission_display_key(const std::filesystem::path& hub, std::int64_t mission);

struct OverlapBlock {
  std::string base_folder;
  std::vector<std::string> files;
};
// Reads the blocked text of an overlap block; nothing for any other text.
std::optional<OverlapBlock> base_conflict_message(std::string_view blocked);

// The words that send a mission back after the merged-tree check failed.
std::string merged_check_failure_words(std::string_view label, std::string_view base_branch, std::int64_t mission,
                                       std::string_view error);

}  // namespace bm::merge
