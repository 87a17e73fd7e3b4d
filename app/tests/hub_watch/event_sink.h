#pragma once
// Collects the window events an EventBus sends, from any thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/events.h"
#include "system/json.h"

namespace bm::app::testing {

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
