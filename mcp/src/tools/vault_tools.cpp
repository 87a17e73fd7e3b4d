#include "tools/vault_tools.h"

#include <optional>

#include "system/text.h"
#include "tools/hub_tools.h"

namespace bm::mcp {
namespace {

// The item's name trimmed, or none when it is missing, not a text or blank.
std::optional<std::string> item_name(const Json& arguments) {
  auto name = string_arg(arguments, "name");
  if (!name) return std::nullopt;
  std::string trimmed(system::trim(*name));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::expected<std::string, std::string> vault_tool(std::string_view name, const Json& arguments,
                                                   const IpcClient& client) {
  RequestArgs args;
  if (name == "vault_get") {
    auto item = item_name(arguments);
    if (!item) return std::unexpected("vault_get needs name: one vault_list shows.");
    args["name"] = *item;
    if (bool_arg(arguments, "reveal")) args["reveal"] = "true";
  } else if (name == "vault_put") {
    auto item = item_name(arguments);
    if (!item) return std::unexpected("vault_put needs name: what the item is called in the 'Info' tab.");
    args["name"] = *item;
    // Copied as given: a value's own spaces are part of it.
    for (const char* key : {"kind", "value", "url", "username"})
      if (auto given = string_arg(arguments, key)) args[key] = *given;
  } else if (name != "vault_list") {
    return std::unexpected("Unknown tool \"" + std::string(name) + "\"");
  }
  return app_request(client, name, std::move(args));
}

}  // namespace bm::mcp
