/*
 * Keeps the handlers that other parts of the program plug into the phone code. Each slot is filled
 * at most once with a working handler, and readers get a copy of what it holds at that moment. One
 * mutex guards all slots, and it is held just for the store or the copy.
 */
#include "phone/phone_hooks.h"

#include <mutex>

namespace bm::phone {

namespace {

// Not recursive, and released before a getter's caller runs its copy, so a handler may itself call
// the functions here without blocking on this lock.
std::mutex g_mutex;
StartWaker g_waker;             // guarded by g_mutex
IssueCommentHandler g_comment;  // guarded by g_mutex
UpdateHooks g_updates;          // guarded by g_mutex
// Kept apart from the hooks themselves, so even an empty set of hooks counts as set and a second
// call is refused.
bool g_updates_set = false;     // guarded by g_mutex
WebhookReceiver g_webhooks;     // guarded by g_mutex
PhoneToolHandler g_tools;       // guarded by g_mutex
PhoneDataHandler g_data;        // guarded by g_mutex
HqOrderHandler g_hq_order;      // guarded by g_mutex
PushCollectorMaker g_pushes;    // guarded by g_mutex
AttentionSummary g_attention;   // guarded by g_mutex

// The first handler stays: a later call returns false and its value is dropped. Storing an empty
// one returns true but leaves the slot open for the next call.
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

bool set_webhook_receiver(WebhookReceiver receiver) { return set_once(g_webhooks, std::move(receiver)); }
bool set_phone_tool_handler(PhoneToolHandler handler) { return set_once(g_tools, std::move(handler)); }
bool set_phone_data_handler(PhoneDataHandler handler) { return set_once(g_data, std::move(handler)); }
bool set_hq_order_handler(HqOrderHandler handler) { return set_once(g_hq_order, std::move(handler)); }
bool set_push_collector(PushCollectorMaker maker) { return set_once(g_pushes, std::move(maker)); }
bool set_attention_summary(AttentionSummary summary) { return set_once(g_attention, std::move(summary)); }

bool set_update_hooks(UpdateHooks hooks) {
  std::lock_guard lock(g_mutex);
  if (g_updates_set) return false;
  g_updates = std::move(hooks);
  g_updates_set = true;
  return true;
}

// Empty until a waker is set, so callers must test the copy before calling it; the same goes for
// the other single-handler getters.
StartWaker start_waker() {
  std::lock_guard lock(g_mutex);
  return g_waker;
}

IssueCommentHandler issue_comment_handler() {
  std::lock_guard lock(g_mutex);
  return g_comment;
}

// Before anything is set this gives default hooks, with no sign that they are unset.
UpdateHooks update_hooks() {
  std::lock_guard lock(g_mutex);
  return g_updates;
}

// phone_server answers 404 while this is empty.
WebhookReceiver webhook_receiver() {
  std::lock_guard lock(g_mutex);
  return g_webhooks;
}

PhoneToolHandler phone_tool_handler() {
  std::lock_guard lock(g_mutex);
  return g_tools;
}

PhoneDataHandler phone_data_handler() {
  std::lock_guard lock(g_mutex);
  return g_data;
}

HqOrderHandler hq_order_handler() {
  std::lock_guard lock(g_mutex);
  return g_hq_order;
}

PushCollectorMaker push_collector() {
  std::lock_guard lock(g_mutex);
  return g_pushes;
}

AttentionSummary attention_summary() {
  std::lock_guard lock(g_mutex);
  return g_attention;
}

// The flag must be cleared along with the hooks, or set_update_hooks would go on refusing. Copies
// handed out earlier are not affected and can still be called.
void reset_phone_hooks_for_testing() {
  std::lock_guard lock(g_mutex);
  g_waker = nullptr;
  g_comment = nullptr;
  g_updates = {};
  g_updates_set = false;
  g_webhooks = nullptr;
  g_tools = nullptr;
  g_data = nullptr;
  g_hq_order = nullptr;
  g_pushes = nullptr;
  g_attention = nullptr;
}

}  // namespace bm::phone
