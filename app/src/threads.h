#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace bm::app {

// Starts a detached thread with its name and stack size (0: the system's default).
// The error is the system's text when the thread cannot be created.
std::expected<void, std::string> spawn_detached(const char* name, std::size_t stack_bytes, std::function<void()> body);

// The same, waiting for the thread to end; the body's return is the thread's.
std::expected<void, std::string> run_on_thread(const char* name, std::size_t stack_bytes, std::function<void()> body);

// Starts the detached thread or logs "no thread for {}: {}" under "app".
void spawn_or_log(const char* name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace bm::app
