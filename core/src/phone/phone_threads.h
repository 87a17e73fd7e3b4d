// Threads the phone link starts for what a phone asks: waking the mission queue, and the
// named threads with small stacks that the relay and push senders run on.
#pragma once
#include <cstddef>
#include <functional>

namespace bm::phone {

// Starts a detached thread with the given name and stack size (0: the default); 0, or
// the error number when it cannot start.
int start_named_thread(const char* name, std::size_t stack_bytes, std::function<void()> body);

// Runs the desktop program's start waker on a thread "phone-start", so a mission the
// phone queued starts now rather than at the queue's next tick.
void wake_mission_start();

}  // namespace bm::phone
