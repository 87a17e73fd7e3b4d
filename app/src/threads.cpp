/*
 * Hands a body to the detached-thread starter and turns a failed start into a log line, so callers
 * have no result to handle.
 */
#include "threads.h"

#include <fmt/format.h>
#include <functional>

#include "system/log.h"

namespace bm::app {

void spawn_or_log(const char* name, std::size_t stack_bytes, std::function<void()> body) {
  if (auto started = spawn_detached(name, stack_bytes, std::move(body)); !started)
    system::log_line("app", fmt::format("no thread for {}: {}", name, started.error()));
}

}  // namespace bm::app
