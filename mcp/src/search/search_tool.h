#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_json.h"
#include "system/json.h"

namespace bm::mcp::search {

// The `search` tool: the records of the project's hub and the data folder holding every
// word of the query, best first, one line each. `session` is the session's own hub
// project, none when the session has none.
[[nodiscard]] std::expected<std::string, std::string> run_search_tool(std::string_view name, const Json& arguments,
                                                                      const std::optional<HubContext>& session);

// Of raw JSON bytes, what follows the quoted key and its colon.
struct RawValue {
  enum class State { absent, undecided, found };
  State state = State::absent;
  std::string_view rest;
};
RawValue raw_json_value(std::string_view raw, std::string_view quoted_key);

// The non-empty texts joined by line feeds.
std::string join_lines(std::initializer_list<std::string_view> texts);

// The data folder holding a hub folder: its grandparent under a folder named "hub",
// else the data folder.
std::filesystem::path data_dir_of_hub(const std::filesystem::path& hub_dir);

}  // namespace bm::mcp::search
