/*
 * Keeps the attached sinks and calls each from a copy of the list, outside the lock, so a sink may
 * attach another.
 */
#include "shell/events.h"

namespace bm::app::shell {

void EventBus::attach(Sink sink) {
  std::lock_guard lock(m_mutex);
  m_sinks.push_back(std::move(sink));
}

void EventBus::emit(std::string_view name, const Json& payload) const {
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(m_mutex);
    sinks = m_sinks;
  }
  for (const auto& sink : sinks) sink(name, payload);
}

}  // namespace bm::app::shell
