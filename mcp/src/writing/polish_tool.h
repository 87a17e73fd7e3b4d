#pragma once
#include <expected>
#include <optional>
#include <string>

#include "server/ipc.h"
#include "system/json.h"

namespace bm::mcp {

struct ServerState;

// The `polish` tool: fixes particle pairs and line ends, flags the stock phrases of
// the language, and answers with the text, the phrases, the rules and a few writing
// tools. The flagged phrases are remembered so a post that keeps them goes back once.
[[nodiscard]] std::expected<std::string, std::string> polish_tool(ServerState& state, const Json& arguments,
                                                    const std::optional<IpcClient>& client);

}  // namespace bm::mcp
