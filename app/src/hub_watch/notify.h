#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub_watch/batch.h"

namespace bm::app::hub_watch {

// "watcher: {} changed ({}) from {} events in {} ms; sent to the window", the areas
// sorted, without repeats, an empty one shown as "project".
std::string format_change_log(std::string_view project, const std::vector<std::string>& areas,
                              std::uint64_t event_count, std::uint64_t elapsed_ms);

// One "hub-changed" per global flag of the batch, project empty, in a fixed order.
void notify_global_areas(const ChangeBatch& batch, const HubWatchInputs& inputs);

// One "hub-changed" per changed project, with its distinct areas and sidebar epoch,
// each also written to the app log with its timing.
void notify_projects(const ChangeBatch& batch, const HubWatchInputs& inputs, Clock::time_point now);

// The ignored-noise summary to log now, if one is due.
std::optional<std::string> summarize_ignored_changes(NoiseSummaryState& state, const std::vector<std::string>& names,
                                                     std::uint64_t event_count, Clock::time_point now);

// Whether the batch is nothing but noise, and the names its summary shows.
bool has_noise_note(const ChangeBatch& batch);
std::vector<std::string> noise_names(const ChangeBatch& batch);

}  // namespace bm::app::hub_watch
