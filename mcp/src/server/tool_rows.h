#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/ipc.h"
#include "system/json.h"

namespace bm::mcp {

struct ServerState;
struct HubCall;
struct ToolCallContext;

// The tool groups a name can belong to; each group has its own gate in the dispatcher.
enum class ToolGroup {
  none, polish, calendar, crm, mail, search, schedule, app, settings, vault, templates, hq,
  alerts, bots, workflows, project, helpers,
};

// What a tool's handler is handed. The project frame settles `hub` and `context`
// before a project tool runs; they are null for the other groups.
struct ToolCall {
  ServerState& state;
  std::string_view name;
  const Json& arguments;
  const std::optional<IpcClient>& client;
  const HubCall* hub = nullptr;
  const ToolCallContext* context = nullptr;
};

// The tool's text, or its error text.
using ToolHandler = std::expected<std::string, std::string> (*)(const ToolCall&);

// What the project frame does before the handler.
enum ToolFrame : unsigned {
  kFrameDefault = 0,   // `project` is resolved for the handler
  kOwnProject = 1,     // the handler reads `project` itself, where it takes one at all
  kFollowsRename = 2,  // a renamed channel is followed to its new name first
};

struct ToolRow {
  std::string_view name;
  ToolGroup group;
  unsigned frame = kFrameDefault;
  // What `tools/list` shows: the description as plain text, and the input schema as
  // compact JSON with its keys in ascending byte order.
  std::string_view description = {};
  std::string_view input_schema = {};
  // None: a name of its group whose body is not part of this build. It passes its
  // group's gate and then ends as an unknown tool, never with a made-up answer.
  ToolHandler handler = nullptr;
};

// Every tool name this server knows, one row each; those with a handler are listed
// in this order.
std::span<const ToolRow> tool_rows();

// The row of exactly this name, or none.
const ToolRow* find_tool_row(std::string_view name);

// The row's group, else the group a hub tool prefix gives ("issue_", "mission_", ...);
// bot_ and workflow_ names need a row.
ToolGroup tool_group(std::string_view name);

}  // namespace bm::mcp
