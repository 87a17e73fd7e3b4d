#include "tools/vault_tools.h"

#include <optional>

#include "system/text.h"

namespace bm::mcp {
namespace {

// The item's name trimmed, or none when it is missing, not a text or blank.
std::optional<std::string> item_name(const Json& arguments) {
  auto it = arguments.find("name");
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  std::string name(system::trim(it->get<std::string>()));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::expected<std::string, std::string> vault_tool(std::string_view name, const Json& arguments,
                                                   const IpcClient& client) {
  const Json args_object = arguments.is_object() ? arguments : Json::object();
  RequestArgs args;
  if (name == "vault_get") {
    auto item = item_name(args_object);
    if (!item) return std::unexpected("vault_get needs name: one vault_list shows.");
    args["name"] = *item;
    auto reveal = args_object.find("reveal");
    if (reveal != args_object.end() &&
        ((reveal->is_boolean() && reveal->get<bool>()) || (reveal->is_string() && reveal->get<std::string>() == "true")))
      args["reveal"] = "true";
  } else if (name == "vault_put") {
    auto item = item_name(args_object);
    if (!item) return std::unexpected("vault_put needs name: what the item is called in the 'Info' tab.");
    args["name"] = *item;
    // Copied as given: a value's own spaces are part of it.
    for (const char* key : {"kind", "value", "url", "username"}) {
      auto it = args_object.find(key);
      if (it != args_object.end() && it->is_string()) args[key] = it->get<std::string>();
    }
  } else if (name != "vault_list") {
    return std::unexpected("Unknown tool \"" + std::string(name) + "\"");
  }
  return app_request(client, name, std::move(args));
}

}  // namespace bm::mcp
