#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ipc.h"
#include "session.h"
#include "system/json.h"

namespace bm::mcp {

struct ServerState;

// What a helper agent session is told when it calls anything but a browser tool.
inline constexpr std::string_view kHelperRefusal = "Helper agent sessions may only use browser_* tools.";

// The ten tools of the app's agent browser.
bool is_browser_tool(std::string_view name);

// The tool groups a name can belong to, in the order the dispatcher tests them.
enum class ToolGroup {
  none, polish, calendar, crm, mail, search, schedule, app, settings, vault, templates, hq,
  alerts, bots, workflows, project,
};
ToolGroup tool_group(std::string_view name);
bool is_calendar_tool(std::string_view name);
bool is_crm_tool(std::string_view name);
bool is_app_tool(std::string_view name);
bool is_hq_tool(std::string_view name);
bool is_bot_tool(std::string_view name);
bool is_workflow_tool(std::string_view name);
// Any name with a hub tool prefix; bot_ and workflow_ names still need their own test.
bool is_project_tool(std::string_view name);

// The tool descriptions `tools/list` answers for the session kind: fixed compact
// JSON texts with their keys in ascending byte order, copied out as they stand.
std::span<const std::string_view> tool_catalog(SessionKind kind);

// The server's one request-file client; none outside the app.
const std::optional<IpcClient>& server_ipc_client(const ServerState& state);

// Routes one `tools/call` to the family that owns the name; the tool's text, or
// its error text. Never a protocol error: a name no family takes is an error text.
std::expected<std::string, std::string> dispatch_tool_call(ServerState& state, std::string_view name,
                                                           const Json& arguments);

}  // namespace bm::mcp
