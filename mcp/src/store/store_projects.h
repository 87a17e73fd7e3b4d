#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store/store_json.h"
#include "system/json.h"

namespace bm::mcp {

// A project found by name, key or folder for a hub tool.
struct FoundProject {
  std::filesystem::path hub_dir;
  std::optional<std::string> project_dir;
  std::string name;
};

// No `project` argument: the tool works on the caller's own context.
struct NoProjectArg {};
using ProjectArg = std::variant<NoProjectArg, HubContext, std::string>;  // the string is the error text

// The `project` argument of a tool call as the context of the project it names. Other
// projects than the session's own are reached only at approval level "all".
ProjectArg resolve_project_arg(const HubContext& ctx, const Json& arguments);

[[nodiscard]] std::expected<FoundProject, std::string> find_hub_project(const std::filesystem::path& data,
                                                                        std::string_view query, bool all);

bool approval_is_all(const HubContext& ctx, const std::filesystem::path& data);

}  // namespace bm::mcp
