#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace bm::mcp {

// Who the MCP server serves, which decides the tools it offers.
enum class SessionKind {
  helper,       // a helper agent: browser tools only
  inside_app,   // an agent session the desktop program started
  outside_app,  // any other MCP host
};

// The session's IPC folder (ZOR_IPC_DIR) and agent id (ZOR_AGENT_ID), fixed when
// the server starts.
struct IpcContext {
  std::filesystem::path folder;
  std::optional<std::string> agent_id;
};

// None when ZOR_IPC_DIR is unset or empty: the server runs outside the app.
std::optional<IpcContext> open_ipc_context();

// BRINDLEMOR_HELPER set and not empty, read afresh at every call so a listing
// and a call always see the marker as it is now.
bool is_helper_session();

SessionKind session_kind(const std::optional<IpcContext>& ipc);

}  // namespace bm::mcp
