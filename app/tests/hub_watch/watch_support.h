#pragma once
// What the hub watcher tests share: the watched folders of a data folder, and a
// sink that collects the window events an EventBus sends, from any thread.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hub_watch/batch.h"
#include "shell/events.h"
#include "system/json.h"

namespace bm::app::testing {

// The folders the setup step would hand over for this data folder; no watcher, no
// channel, no window.
inline hub_watch::HubWatchInputs folder_inputs(const std::filesystem::path& data) {
  hub_watch::HubWatchInputs inputs;
  inputs.data_folder = data;
  inputs.hub_root = data / "hub";
  inputs.workflows_folder = data / "workflows";
  inputs.bots_folder = data / "bots";
  inputs.hq_folder = data / "hqs";
  inputs.links_folder = data / "deeplinks";
  inputs.grok_folder = data / "grok";
  return inputs;
}

struct EventSink {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::string, Json>> events;  // guarded by mutex

  void attach(shell::EventBus& bus) {
    bus.attach([this](std::string_view name, const Json& payload) {
      {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), payload);
      }
      arrived.notify_all();
    });
  }

  std::vector<Json> payloads(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const auto& [n, payload] : events)
      if (n == name) out.push_back(payload);
    return out;
  }

  // Waits up to `limit` for an event that `match` accepts; gives it, or null.
  Json wait_for(std::string_view name, const std::function<bool(const Json&)>& match,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex);
    Json found;
    arrived.wait_for(lock, limit, [&] {
      for (const auto& [n, payload] : events)
        if (n == name && match(payload)) {
          found = payload;
          return true;
        }
      return false;
    });
    return found;
  }
};

}  // namespace bm::app::testing
