#include "threads.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "system/log.h"

namespace bm::app {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

std::expected<pthread_t, std::string> create(const char* name, std::size_t stack_bytes, std::function<void()> body,
                                             bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_bytes) pthread_attr_setstacksize(&attr, stack_bytes);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new Start{name, std::move(body)};
  pthread_t thread{};
  int error = pthread_create(&thread, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (error) {
    delete start;
    return std::unexpected(std::string(std::strerror(error)));
  }
  return thread;
}

}  // namespace

std::expected<void, std::string> spawn_detached(const char* name, std::size_t stack_bytes, std::function<void()> body) {
  auto thread = create(name, stack_bytes, std::move(body), true);
  if (!thread) return std::unexpected(thread.error());
  return {};
}

std::expected<void, std::string> run_on_thread(const char* name, std::size_t stack_bytes, std::function<void()> body) {
  auto thread = create(name, stack_bytes, std::move(body), false);
  if (!thread) return std::unexpected(thread.error());
  pthread_join(*thread, nullptr);
  return {};
}

void spawn_or_log(const char* name, std::size_t stack_bytes, std::function<void()> body) {
  if (auto started = spawn_detached(name, stack_bytes, std::move(body)); !started)
    system::log_line("app", fmt::format("no thread for {}: {}", name, started.error()));
}

}  // namespace bm::app
