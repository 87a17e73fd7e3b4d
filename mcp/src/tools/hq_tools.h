#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "bot/hq/hq_order.h"
#include "server/ipc.h"
#include "system/json.h"

namespace bm::mcp {

// What became of an order an agent gave, as the `hq_order` tool answers it.
std::string hq_order_summary(const bot::Order& order);

// `hq_order` hands an agent's order to the Zoderiz UD; `hq_list` and `hq_memory` read the HQs, the Zoderiz UD's memory and its last
// orders across all projects (approval "all" only); `hq_put`, `hq_remove` and any
// change of the memory are always refused: only the user changes them.
[[nodiscard]] std::expected<std::string, std::string> hq_tool(std::string_view name, const Json& arguments, const IpcClient& client);

}  // namespace bm::mcp
