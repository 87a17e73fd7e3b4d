#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_json.h"

namespace bm::mcp {

// Issues as JSON objects straight from the hub folder: issues/<n>.json, archived ones
// in issues/archive/<n>.json. Every key a file holds survives a rewrite.

std::filesystem::path live_issue_path(const HubContext& ctx, std::int64_t number);
std::filesystem::path archived_issue_path(const HubContext& ctx, std::int64_t number);

// The live issue, else the archived one.
std::optional<Json> read_issue_json(const HubContext& ctx, std::int64_t number);
std::size_t count_archived_issues(const std::filesystem::path& hub_dir);

// A new suggested to-do issue under the next free number; with an author it carries
// the creation comment.
[[nodiscard]] std::expected<Json, std::string> create_issue_record(const HubContext& ctx, std::string_view title,
                                                                   std::string_view body, std::string_view author);

// The same new issue, changed by `shape` before it is written, without the log line.
[[nodiscard]] std::expected<Json, std::string> create_issue_shaped(const HubContext& ctx, std::string_view title,
                                                                   std::string_view body, std::string_view author,
                                                                   const std::function<void(Json&)>& shape);

// Appends to `comments`, which becomes a list when it is not one.
void push_comment(Json& issue, Json comment);

}  // namespace bm::mcp
