// The browser MCP server on standard input and output: the ten browser tools, each call
// relayed to the desktop program's agent browser service. It keeps no browser state.
#pragma once
#include <iosfwd>
#include <optional>

#include "system/json.h"

namespace bm::browser {

// Serves until the input ends, fails or is not UTF-8, or an answer cannot be written.
// Each answer is flushed to `out` before the next line is read.
void browser_mcp_serve(int input_fd, std::ostream& out);

// The answer to one parsed request, or none when nothing is to be sent.
std::optional<Json> handle_browser_mcp_request(const Json& request);

Json jsonrpc_result(const Json& id, Json result);

}  // namespace bm::browser
