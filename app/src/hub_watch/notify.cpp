/*
 * Turns a finished watcher batch into "hub-changed" events for the window and into log text. Both
 * notify functions collect area names, get an epoch for them and pass the result to one sender;
 * the project path also runs the missions work and writes a timing line first. The noise functions
 * handle a batch that has nothing for the window: they pick its names and fold repeated bursts
 * into an occasional summary. The counts between summaries live in the caller's state object,
 * which must therefore be kept from one call to the next.
 */
#include "hub_watch/notify.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "hub/hub_paths.h"
#include "hub_changed.h"
#include "hub_watch/watcher_work.h"
#include "shell/window.h"
#include "project/shared_reads.h"
#include "system/log.h"

namespace bm::app::hub_watch {
namespace {

// A start later than the end gives 0, because a negative count cast to unsigned would become a
// huge number. Parts of a millisecond are cut off, so 1.9 ms is 1.
std::uint64_t whole_ms(Clock::time_point from, Clock::time_point to) {
  if (to < from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Without an app there is no window to tell and the event is dropped, though the caller has
// already got its epoch by then.
void send(const HubWatchInputs& inputs, std::string project, std::vector<std::string> areas, std::uint64_t epoch) {
  if (!inputs.app) return;
  HubChanged change{std::move(project), std::move(areas), epoch, unix_millis_now()};
  emit_hub_changed(*inputs.app, change);
}

}  // namespace

std::string format_change_log(std::string_view project, const std::vector<std::string>& areas,
                              std::uint64_t event_count, std::uint64_t elapsed_ms) {
  // Works on a copy so the caller's order stays as it was for the event. Sorting must come before
  // unique, which drops only neighbouring repeats.
  std::vector<std::string> shown = areas;
  std::sort(shown.begin(), shown.end());
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  // Renaming after the sort leaves the empty area in front: "missions", "", "missions" is shown as
  // "project, missions".
  for (auto& area : shown)
    if (area.empty()) area = "project";
  return fmt::format("watcher: {} changed ({}) from {} events in {} ms; sent to the window", project,
                     fmt::join(shown, ", "), event_count, elapsed_ms);
}

void notify_global_areas(const ChangeBatch& batch, const HubWatchInputs& inputs) {
  const GlobalChanges& flags = batch.global_changes;
  const std::pair<bool, const char*> order[] = {
      {flags.agents, "agents"},
      {flags.mail, "mail"},
      {flags.calendar, "calendar"},
      {flags.crm, "crm"},
      {flags.data, "data"},
      {flags.vault, "vault"},
      {flags.bots, "bots"},
      {flags.hq, "hq"},
      {flags.settings, "settings"},
      {flags.momentum, "momentum"},
      {flags.celebration, "celebration"},
  };
  for (const auto& [set, word] : order) {
    if (!set) continue;
    // A changed appearance reaches the window's own theme before the page hears of it.
    if (std::string_view(word) == "settings") shell::apply_saved_theme();
    std::vector<std::string> areas{word};
    // The epoch is fetched in its own statement because the next one moves the areas away. The
    // empty project marks the change as global.
    std::uint64_t epoch = changed_hub_areas(inputs.data_folder, "", areas);
    send(inputs, "", std::move(areas), epoch);
  }
}

// Only projects named in window_updates are told, in the order first seen there. A full rescan
// runs the missions work for each of them, whatever its areas, and gets the epoch from
// changed_hub_areas even for a project listed in already_bumped.
void notify_projects(const ChangeBatch& batch, const HubWatchInputs& inputs, Clock::time_point now) {
  std::vector<std::string> projects;
  for (const auto& touch : batch.window_updates)
    if (std::find(projects.begin(), projects.end(), touch.project) == projects.end()) projects.push_back(touch.project);
  for (const auto& project : projects) {
    std::vector<std::string> areas;
    for (const auto& touch : batch.window_updates)
      if (touch.project == project && std::find(areas.begin(), areas.end(), touch.area) == areas.end())
        areas.push_back(touch.area);
    // A missions change is graded and wakes the queue before the window hears of it.
    if (batch.full_rescan || std::find(areas.begin(), areas.end(), hub::kMissionsFolder) != areas.end())
      after_missions_change(project);
    // Measured to the time the caller passed in, so the grading round just run does not count
    // towards it.
    std::uint64_t elapsed = whole_ms(batch.first_event_at, now);
    system::log_line("hub", format_change_log(project, areas, batch.event_count, elapsed));
    // Classification already advanced this project's epoch: send that one, not a second.
    std::uint64_t epoch =
        !batch.full_rescan && batch.already_bumped.contains(project)
            ? project::change_token(project::sidebar_path_key(inputs.data_folder / "hub" / project))
            : changed_hub_areas(inputs.data_folder, project, areas);
    send(inputs, project, std::move(areas), epoch);
  }
}

// A single window update is enough to make this false, however many lock, temp or folder events
// came with it.
bool has_noise_note(const ChangeBatch& batch) {
  return batch.window_updates.empty() && (batch.lock_temp_count > 0 || batch.folder_event_count > 0);
}

std::vector<std::string> noise_names(const ChangeBatch& batch) {
  std::vector<std::string> names = batch.lock_temp_names;
  // The slash tells a folder from a file in the summary.
  for (const auto& folder : batch.folder_names) names.push_back(folder + "/");
  return names;
}

// Every burst is counted, but text comes back at most once in 300 seconds. After a summary at 0 s,
// bursts at 100 s and 200 s return nothing, and one at 310 s reports 3 bursts over 210 s. No timer
// runs here, so held bursts wait for the next call.
std::optional<std::string> summarize_ignored_changes(NoiseSummaryState& state, const std::vector<std::string>& names,
                                                     std::uint64_t event_count, Clock::time_point now) {
  ++state.bursts;
  state.events += event_count;
  if (!state.first_burst_at) state.first_burst_at = now;
  for (const auto& name : names) keep_name(state.names, name);
  // A time before the last summary also holds the text back. The first burst ever has no last
  // summary and is reported at once.
  if (state.last_logged_at && (now < *state.last_logged_at || now - *state.last_logged_at < std::chrono::seconds(300)))
    return std::nullopt;
  std::string held = fmt::format("{}", fmt::join(state.names, ", "));
  std::string text;
  if (state.bursts == 1) {
    text = fmt::format("watcher: ignored lock/temp file changes ({}) from {} events; nothing sent to the sidebar", held,
                       state.events);
  } else {
    // The span starts at the first held burst, not at the last summary, and is 0 if the clock
    // reads earlier than that burst.
    auto seconds = now < *state.first_burst_at
                       ? 0
                       : std::chrono::duration_cast<std::chrono::seconds>(now - *state.first_burst_at).count();
    text = fmt::format(
        "watcher: ignored lock/temp file changes ({}) in {} bursts from {} events over {} s; nothing sent to the "
        "sidebar",
        held, state.bursts, state.events, seconds);
  }
  // Cleared only after the text is built from these values. The time of the last summary must
  // survive, since it starts the next 300 seconds.
  state.names.clear();
  state.first_burst_at.reset();
  state.bursts = 0;
  state.events = 0;
  state.last_logged_at = now;
  return text;
}

}  // namespace bm::app::hub_watch
