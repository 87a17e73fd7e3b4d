#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "server/ipc.h"
#include "system/json.h"

namespace bm::mcp {

// `vault_list`, `vault_get` and `vault_put`: one request to the desktop program, whose
// broker decides which items and values come back; its answer is passed on unchanged.
// The vault itself is never opened here.
[[nodiscard]] std::expected<std::string, std::string> vault_tool(std::string_view name, const Json& arguments,
                                                                 const IpcClient& client);

}  // namespace bm::mcp
