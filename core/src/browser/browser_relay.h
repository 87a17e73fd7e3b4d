// Carries one browser tool call from an MCP server process to the desktop program's
// agent browser service over loopback TCP, and turns its answer into an MCP tool result.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::browser {

// The MCP tool result of the call; every failure is a result with `isError` true.
Json relay_browser_tool(std::string_view tool, const Json& arguments);

// The MCP tool result of one answer line of the service: its error, or its text (fenced
// for browser_read_text) with its picture; a line that is no JSON is an error.
Json browser_answer_result(std::string_view tool, std::string_view line);

// {token, tool, args, caller (when not blank), caller_pid (when not 0)}.
Json browser_service_request(const std::optional<Json>& token, std::string_view tool, const Json& arguments,
                             std::string_view caller, std::uint32_t pid);

// BRINDLEMOR_HELPER when set and not blank, else this process's own "mcp-<pid>-<hex>".
std::string browser_caller_name();

// Asks the service to close the windows this caller opened; sends nothing when this
// process never opened one and is no helper agent's.
void browser_mcp_exit_cleanup();

}  // namespace bm::browser
