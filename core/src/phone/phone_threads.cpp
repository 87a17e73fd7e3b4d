/*
 * Runs a callable on a detached, named thread, and uses this to run the start waker without
 * holding up the caller. The threads are not joined, so what a callable uses must live as long as
 * it runs.
 */
#include "phone/phone_threads.h"

#include <fmt/format.h>
#include <functional>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>

#include "phone/phone_hooks.h"
#include "system/log.h"

namespace bm::phone {

int start_named_thread(const char* name, std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (int failed = pthread_attr_init(&attributes); failed != 0) return failed;
  if (stack_bytes != 0) pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  struct Start {
    std::string name;
    std::function<void()> body;
  };
  // Held on the heap because this call may return before the thread reads it. The thread frees it
  // after the body; when pthread_create fails, it is deleted here instead.
  auto* start = new Start{name, std::move(body)};
  pthread_t thread;
  int made = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        std::unique_ptr<Start> start(static_cast<Start*>(raw));
        // Linux takes thread names of at most 15 characters; "phone-start" has 11.
        pthread_setname_np(pthread_self(), start->name.c_str());
        start->body();
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attributes);
  if (made != 0) delete start;
  return made;
}

void wake_mission_start() {
  StartWaker waker = start_waker();
  if (!waker) {
    system::log_line("mobile", "no start waker: the queued mission starts at the next tick");
    return;
  }
  if (int failed = start_named_thread("phone-start", 0, std::move(waker)); failed != 0)
    system::log_line("mobile", fmt::format("could not wake the mission queue: {}", std::strerror(failed)));
}

}  // namespace bm::phone
