#include "phone/phone_hooks.h"

#include <mutex>

namespace bm::phone {

namespace {

std::mutex g_mutex;
StartWaker g_waker;             // guarded by g_mutex
IssueCommentHandler g_comment;  // guarded by g_mutex
UpdateHooks g_updates;          // guarded by g_mutex
bool g_updates_set = false;     // guarded by g_mutex

template <typename T>
bool set_once(T& slot, T value) {
  std::lock_guard lock(g_mutex);
  if (slot) return false;
  slot = std::move(value);
  return true;
}

}  // namespace

bool set_start_waker(StartWaker waker) { return set_once(g_waker, std::move(waker)); }
bool set_issue_comment_handler(IssueCommentHandler handler) { return set_once(g_comment, std::move(handler)); }

bool set_update_hooks(UpdateHooks hooks) {
  std::lock_guard lock(g_mutex);
  if (g_updates_set) return false;
  g_updates = std::move(hooks);
  g_updates_set = true;
  return true;
}

StartWaker start_waker() {
  std::lock_guard lock(g_mutex);
  return g_waker;
}

IssueCommentHandler issue_comment_handler() {
  std::lock_guard lock(g_mutex);
  return g_comment;
}

UpdateHooks update_hooks() {
  std::lock_guard lock(g_mutex);
  return g_updates;
}

void reset_phone_hooks_for_testing() {
  std::lock_guard lock(g_mutex);
  g_waker = nullptr;
  g_comment = nullptr;
  g_updates = {};
  g_updates_set = false;
}

}  // namespace bm::phone
