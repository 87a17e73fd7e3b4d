#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "system/json.h"

namespace bm::phone {

// What the phone companion server calls back into the desktop program for. Each slot
// is set at most once per process; the server's threads read them afterwards.

// Starts the queued missions that are due, after the phone queued one.
using StartWaker = std::function<void()>;
// A comment the paired phone added to an issue of a hub.
using IssueCommentHandler = std::function<void(const std::string& hub, std::uint64_t issue, const std::string& text)>;
// The answer of an update hook: an HTTP status and its JSON body.
struct HookAnswer {
  int status = 200;
  Json body;
};
struct UpdateHooks {
  std::function<HookAnswer(bool fresh)> check;
  std::function<HookAnswer()> install;
};

// True when this call filled the slot; a slot already set keeps its first value.
bool set_start_waker(StartWaker waker);
bool set_issue_comment_handler(IssueCommentHandler handler);
bool set_update_hooks(UpdateHooks hooks);

// The slot's value, empty while it is unset.
StartWaker start_waker();
IssueCommentHandler issue_comment_handler();
UpdateHooks update_hooks();

// Tests only: empties the three slots.
void reset_phone_hooks_for_testing();

}  // namespace bm::phone
