#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "server/ipc.h"
#include "system/json.h"

namespace bm::mcp {

// `agent_spawn`, `agent_wait` and `agent_stop`: the tool's arguments checked and
// turned into a request to the desktop program, which starts, watches and stops
// the helpers; its answer comes back unchanged. Blocks for the whole exchange.
[[nodiscard]] std::expected<std::string, std::string> agent_tool(std::string_view name, const Json& arguments,
                                                   const IpcClient& client);

}  // namespace bm::mcp
