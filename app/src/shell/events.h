#pragma once
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::app::shell {

// Window events fan out to every attached carrier (the window, the test transport).
// Emitting is safe from any thread; each sink moves the event to its own thread.
class EventBus {
 public:
  using Sink = std::function<void(std::string_view name, const Json& payload)>;

  void attach(Sink sink);
  void emit(std::string_view name, const Json& payload) const;

 private:
  mutable std::mutex m_mutex;
  std::vector<Sink> m_sinks;  // guarded by m_mutex
};

}  // namespace bm::app::shell
