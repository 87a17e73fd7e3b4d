#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone/phone_account.h"
#include "phone/phone_reply.h"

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

// A delivery on /hook/v1/: the data folder, the method, the address after "/hook/v1/",
// the headers (lower-case names) and the raw body; the receiver's status and JSON body.
using WebhookReceiver =
    std::function<HookAnswer(const std::filesystem::path& data, const std::string& method, const std::string& address,
                             const std::map<std::string, std::string>& headers, const std::string& body)>;

// One admitted phone request that the server's own operations do not take.
struct PhoneDataRequest {
  std::filesystem::path phone_folder;
  std::string computer_name;
  Device device;
  std::filesystem::path uploads_folder;
  std::string method;
  std::string target;  // the inner path without its leading "/", query included
  std::map<std::string, std::string> headers;
  std::string body;
};
// The phone tools answer the requests they know and decline the others.
using PhoneToolHandler = std::function<std::optional<PhoneReply>(const PhoneDataRequest&)>;
// The phone data feeds answer everything else, their own "not found" included.
using PhoneDataHandler = std::function<PhoneReply(const PhoneDataRequest&)>;
// POST hq/order spelled exactly so, with the server's uploads folder for its photos.
using HqOrderHandler = std::function<PhoneReply(const PhoneDataRequest&)>;

// New push items (JSON objects) since the collector's last call; each push thread makes
// its own collector, so every item is reported once per thread.
using PushCollector = std::function<std::vector<Json>()>;
using PushCollectorMaker =
    std::function<PushCollector(const std::filesystem::path& data, const std::optional<std::string>& relay_base)>;
// The phone's attention summary of the hub; its "count" is the badge of every push.
using AttentionSummary = std::function<Json(const std::filesystem::path& data)>;

// True when this call filled the slot; a slot already set keeps its first value.
bool set_start_waker(StartWaker waker);
bool set_issue_comment_handler(IssueCommentHandler handler);
bool set_update_hooks(UpdateHooks hooks);
bool set_webhook_receiver(WebhookReceiver receiver);
bool set_phone_tool_handler(PhoneToolHandler handler);
bool set_phone_data_handler(PhoneDataHandler handler);
bool set_hq_order_handler(HqOrderHandler handler);
bool set_push_collector(PushCollectorMaker maker);
bool set_attention_summary(AttentionSummary summary);

// The slot's value, empty while it is unset.
StartWaker start_waker();
IssueCommentHandler issue_comment_handler();
UpdateHooks update_hooks();
WebhookReceiver webhook_receiver();
PhoneToolHandler phone_tool_handler();
PhoneDataHandler phone_data_handler();
HqOrderHandler hq_order_handler();
PushCollectorMaker push_collector();
AttentionSummary attention_summary();

// Tests only: empties every slot.
void reset_phone_hooks_for_testing();

}  // namespace bm::phone
