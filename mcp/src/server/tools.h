#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "server/ipc.h"
#include "server/session.h"
#include "system/json.h"
#include "server/tool_rows.h"

namespace bm::mcp {

struct ServerState;

// What a helper agent session is told when it calls anything but a browser tool.
inline constexpr std::string_view kHelperRefusal = "Helper agent sessions may only use browser_* tools.";

// The ten tools of the app's agent browser.
bool is_browser_tool(std::string_view name);

// The descriptions `tools/list` answers for the session kind, joined by commas: the
// rows with a handler inside the app, only those that need no hub outside it, none
// for a helper. Made once per kind.
std::string_view tool_listing(SessionKind kind);

// The server's one request-file client; none outside the app.
const std::optional<IpcClient>& server_ipc_client(const ServerState& state);

// Routes one `tools/call` to the family that owns the name; the tool's text, or
// its error text. Never a protocol error: a name no family takes is an error text.
[[nodiscard]] std::expected<std::string, std::string> dispatch_tool_call(ServerState& state, std::string_view name,
                                                           const Json& arguments);

}  // namespace bm::mcp
