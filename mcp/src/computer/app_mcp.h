// The app tools' MCP server on standard input and output: one tool state for the whole
// process, every call of the five tools handed to the computer-use tool layer.
#pragma once
#include <functional>
#include <iosfwd>
#include <optional>

#include "computer/app_tools.h"
#include "system/json.h"

namespace bm::mcp {

// Runs after every tools/call, before its answer is written (the served benchmark's status).
using AfterToolCall = std::function<void(const computer::AppToolState&)>;

// Serves until the input ends, fails or is not UTF-8, or an answer cannot be written.
void app_mcp_serve(int input_fd, std::ostream& out, computer::AppToolState& state, const AfterToolCall& after_call = {});

// The answer to one parsed request, or none for a notification.
std::optional<Json> handle_app_mcp_request(computer::AppToolState& state, const Json& request, const AfterToolCall& after_call = {});

}  // namespace bm::mcp
