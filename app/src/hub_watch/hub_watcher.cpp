/*
 * Runs the thread that watches the data folder and tells the window what changed. start_hub_watch
 * has prepare_hub_watch build the folders, the watcher and its watches, then hands them to a
 * detached thread running run_hub_watch. There, messages from the watch channel are gathered into
 * short batches, classification fills a ChangeBatch, and flush_batch sends it on. The inputs must
 * live as long as the loop, because dropping the watcher ends the watches, and the noise state
 * outlives single batches.
 */
#include "hub_watch/hub_watcher.h"

#include <fmt/format.h>
#include <optional>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>
#include <variant>

#include "hub/hub_folders.h"
#include "hub_watch/classify.h"
#include "hub_watch/notify.h"
#include "system/log.h"
#include "system/paths.h"
#include "threads.h"

namespace bm::app::hub_watch {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

constexpr std::size_t kStack = 256 * 1024;

void take(ChangeBatch& batch, const HubWatchInputs& inputs, system::WatchMessage message) {
  if (auto* error = std::get_if<system::WatchError>(&message)) {
    batch.errors.push_back(std::move(error->message));
    return;
  }
  auto& event = std::get<system::WatchEvent>(message);
  // An event counts once however many paths it carries, and errors are not counted; each path is
  // classified on its own.
  ++batch.event_count;
  for (const auto& path : event.paths) classify_path(batch, inputs, event.kind, event.modify, path);
}

// After an error the single changes can't be relied on, so each listed project gets a touch with
// an empty area and the global flags below are raised. links and grok_sign_in keep what the events
// set. Needs at least one error in the batch, because the log line reads the first.
void full_rescan(ChangeBatch& batch, const HubWatchInputs& inputs) {
  system::log_line("hub", fmt::format("hub watcher received {} error(s) (first: {}); triggering full rescan",
                                      batch.errors.size(), batch.errors.front()));
  for (const auto& hub : hub::list_project_hubs(inputs.data_folder)) {
    batch.window_updates.push_back({hub.folder, ""});
    batch.hub_touches.push_back({hub.folder, ""});
  }
  auto& f = batch.global_changes;
  f.agents = f.mail = f.calendar = f.crm = f.data = f.vault = f.bots = f.hq = f.settings = f.momentum = f.celebration =
      true;
  batch.full_rescan = true;
}

// A trailing separator would break name_in, which compares a parent path with the folder exactly:
// "/d/" becomes "/d", the parent of "/d/mail.sqlite". A root path keeps its separator.
fs::path clean(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

void flush_batch(ChangeBatch& batch, const HubWatchInputs& inputs, NoiseSummaryState& noise) {
  // Both are read before full_rescan adds its touches and flags, so they describe the events
  // alone.
  bool noisy = has_noise_note(batch);
  std::vector<std::string> names = noise_names(batch);
  if (!batch.errors.empty()) full_rescan(batch, inputs);
  notify_global_areas(batch, inputs);
  if (noisy && !batch.full_rescan)
    if (auto line = summarize_ignored_changes(noise, names, batch.event_count, Clock::now()))
      system::log_line("hub", *line);
  notify_projects(batch, inputs, Clock::now());
}

void run_hub_watch(HubWatchInputs inputs) {
  NoiseSummaryState noise;
  while (auto first = inputs.events->receive()) {
    ChangeBatch batch;
    batch.first_event_at = Clock::now();
    take(batch, inputs, std::move(*first));
    for (;;) {
      auto now = Clock::now();
      auto elapsed = now < batch.first_event_at ? Clock::duration::zero() : now - batch.first_event_at;
      if (elapsed >= 80ms) break;
      // With messages at 0, 30 and 60 ms, the waits end at 40, 70 and 80 ms: the third gets only
      // the 20 ms left. A steady stream therefore cannot hold the flush back.
      auto wait = elapsed <= 40ms ? Clock::duration(40ms) : Clock::duration(80ms) - elapsed;
      auto next = inputs.events->receive_until(now + wait);
      // Whether the time ran out or the channel closed, what was gathered is flushed before the
      // outer receive can end the loop.
      if (!next) break;
      take(batch, inputs, std::move(*next));
    }
    flush_batch(batch, inputs, noise);
  }
}

std::optional<HubWatchInputs> prepare_hub_watch(const shell::EventBus& app, const fs::path& data_path,
                                                const fs::path& grok) {
  HubWatchInputs inputs;
  inputs.app = &app;
  inputs.data_folder = clean(data_path);
  inputs.grok_folder = clean(grok);
  inputs.hub_root = inputs.data_folder / "hub";
  inputs.workflows_folder = inputs.data_folder / "workflows";
  inputs.bots_folder = inputs.data_folder / "bots";
  inputs.hq_folder = inputs.data_folder / "hqs";
  inputs.links_folder = inputs.data_folder / "deeplinks";
  for (const auto* folder :
       {&inputs.hub_root, &inputs.workflows_folder, &inputs.bots_folder, &inputs.hq_folder, &inputs.links_folder}) {
    // A failed creation is not reported here; a watch that then fails is logged below.
    std::error_code ignored;
    fs::create_directories(*folder, ignored);
  }

  inputs.events = std::make_shared<system::WatchChannel>();
  auto watcher = system::FileWatcher::create(inputs.events);
  if (!watcher) {
    system::log_line("app", fmt::format("hub watcher could not start: {}; pages refresh when opened", watcher.error()));
    return std::nullopt;
  }
  inputs.watcher = std::move(*watcher);
  using system::WatchMode;
  const std::pair<const fs::path*, WatchMode> watches[] = {
      {&inputs.hub_root, WatchMode::recursive},
      {&inputs.workflows_folder, WatchMode::recursive},
      {&inputs.bots_folder, WatchMode::this_folder_only},
      {&inputs.hq_folder, WatchMode::this_folder_only},
      {&inputs.links_folder, WatchMode::this_folder_only},
      {&inputs.data_folder, WatchMode::this_folder_only},
  };
  for (const auto& [folder, mode] : watches) {
    auto watched = inputs.watcher->watch(*folder, mode);
    if (watched) continue;
    system::log_line("app",
                     fmt::format("hub watcher could not watch {}: {}", system::display_path(*folder), watched.error()));
    // The other folders may go unwatched at the cost of their own changes. Leaving here destroys
    // inputs, and with it the watcher and the watches made so far.
    if (folder == &inputs.hub_root) return std::nullopt;
  }
  std::error_code error;
  // This folder is not created, and a missing or unwatchable one is passed over without a log
  // line; classify_path looks for the sign-in file only when grok_watched is set.
  if (fs::is_directory(inputs.grok_folder, error))
    inputs.grok_watched = inputs.watcher->watch(inputs.grok_folder, WatchMode::this_folder_only).has_value();
  system::log_line("app", fmt::format("hub watcher started on {}", system::display_path(inputs.hub_root)));
  return inputs;
}

void start_hub_watch(const shell::EventBus& app) {
  auto inputs = prepare_hub_watch(app, system::data_dir(), grok_folder());
  if (!inputs) return;
  // std::function needs a copyable callable, but the inputs hold a unique_ptr, so the lambda
  // carries a shared_ptr and moves the contents out when it runs. It must therefore run only once.
  auto shared = std::make_shared<HubWatchInputs>(std::move(*inputs));
  auto started = start_detached_thread("hub-watch", kStack, [shared] { run_hub_watch(std::move(*shared)); });
  if (!started)
    system::log_line("app",
                     fmt::format("hub watcher thread could not start: {}; pages refresh when opened", started.error()));
}

fs::path grok_folder() {
  if (const char* home = std::getenv("GROK_HOME"); home && *home) return home;
  return system::home_dir() / ".grok";
}

[[nodiscard]] std::expected<void, std::string> start_detached_thread(const char* name, std::size_t stack_bytes,
                                                       std::function<void()> body) {
  return spawn_detached(name, stack_bytes, std::move(body));
}

}  // namespace bm::app::hub_watch
