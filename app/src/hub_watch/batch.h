#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "system/file_watcher.h"

namespace bm::app {
namespace shell {
class EventBus;
}
}  // namespace bm::app

namespace bm::app::hub_watch {

using Clock = std::chrono::steady_clock;

// What the setup step hands to the "hub-watch" thread; the thread owns it.
struct HubWatchInputs {
  std::unique_ptr<system::FileWatcher> watcher;  // dropping it stops every watch
  std::shared_ptr<system::WatchChannel> events;
  const shell::EventBus* app = nullptr;  // lives as long as the process
  std::filesystem::path data_folder;
  std::filesystem::path grok_folder;
  std::filesystem::path bots_folder;
  std::filesystem::path links_folder;
  std::filesystem::path hq_folder;
  std::filesystem::path hub_root;
  std::filesystem::path workflows_folder;
  bool grok_watched = false;
};

// One change under the hub root; an empty area stands for the whole project.
struct HubTouch {
  std::string project;
  std::string area;
  bool operator==(const HubTouch&) const = default;
};

// Data-folder files that stand for a whole area of the window.
struct GlobalChanges {
  bool agents = false;
  bool mail = false;
  bool calendar = false;
  bool crm = false;
  bool data = false;
  bool vault = false;
  bool bots = false;
  bool hq = false;
  bool settings = false;
  bool momentum = false;
  bool celebration = false;
  bool links = false;
  bool grok_sign_in = false;
};

// A workflow run whose record changed: (project key, workflow number, run number).
using RunKey = std::tuple<std::string, std::int64_t, std::int64_t>;

// Everything one batch of change events collects before it is flushed.
struct ChangeBatch {
  Clock::time_point first_event_at;
  std::uint64_t event_count = 0;
  std::vector<std::string> errors;
  std::vector<HubTouch> window_updates;
  std::vector<HubTouch> hub_touches;
  std::set<std::string> trigger_requests;
  std::set<RunKey> changed_runs;
  std::set<std::string> changed_workflows;
  std::uint64_t lock_temp_count = 0;
  std::vector<std::string> lock_temp_names;  // at most 3, first seen first
  std::uint64_t folder_event_count = 0;
  std::vector<std::string> folder_names;  // at most 3, first seen first
  std::set<std::string> already_bumped;
  GlobalChanges global_changes;
  bool full_rescan = false;
};

// The ignored noise between two summary lines of the log.
struct NoiseSummaryState {
  std::vector<std::string> names;  // at most 3, first seen first
  std::optional<Clock::time_point> first_burst_at;
  std::optional<Clock::time_point> last_logged_at;
  std::uint64_t bursts = 0;
  std::uint64_t events = 0;
};

// Adds the name unless three are held or it is there already.
void keep_name(std::vector<std::string>& names, std::string name);

}  // namespace bm::app::hub_watch
