#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "server/ipc.h"
#include "writing/polish_gate.h"
#include "store/store_json.h"
#include "system/json.h"
#include "server/tool_rows.h"

namespace bm::mcp {

// What an agent session has been shown per channel key; at most this many ids each.
inline constexpr std::size_t kMaxChannelReads = 2048;
using ChannelReads = std::map<std::string, std::set<std::uint64_t>>;

// Message state that lives as long as one `mcp` process and is never stored.
struct HubToolShared {
  bool guide_given = false;
  ChannelReads channel_reads;
  std::optional<std::string> ui_language;
};

struct ToolCallContext {
  std::string working_folder = ".";
  HubContext session_project;
  std::string caller;
  std::shared_ptr<HubToolShared> shared = std::make_shared<HubToolShared>();
  std::optional<IpcClient> ipc;
  // The server's polish record and whether `polish` was called; the send-back
  // gate changes the record in place. Absent outside a server.
  std::optional<LastPolish>* last_polish = nullptr;
  bool polish_called = false;
};

// One text, a success or an error.
using ToolReply = std::expected<std::string, std::string>;

// What the frame settles before a tool's arm runs.
struct HubCall {
  HubContext project;
  std::string channel;
  std::string rename_note;
};

// The project frame: settles the call's project and channel as the row's frame says,
// then runs the row's handler. A name without a row, or a row without a handler, is
// an unknown tool once the frame has run.
ToolReply hub_tool_call(const ToolRow* row, ToolCall call);

std::optional<std::string> string_arg(const Json& object, std::string_view key);
std::optional<std::int64_t> int_arg(const Json& object, std::string_view key);
bool bool_arg(const Json& object, std::string_view key);

std::string channel_key(std::string_view name);
void move_channel_reads(ChannelReads& reads, std::string_view old_name, std::string_view new_name);

}  // namespace bm::mcp
