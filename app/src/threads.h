#pragma once
#include <cstddef>
#include <functional>

#include "system/threads.h"

namespace bm::app {

// The app starts its threads with the core's starter.
using system::run_on_thread;
using system::spawn_detached;

// Starts the detached thread or logs "no thread for {}: {}" under "app".
void spawn_or_log(const char* name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace bm::app
