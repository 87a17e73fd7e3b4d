// Local usage telemetry: `usage.tsv` (per day and event a count and a failure count) and
// `tool-failures.json` (per day and MCP tool the calls, failures and commonest error
// signatures). Events gather in memory and a short-lived thread merges them into the
// ledgers three seconds later, under lock files, so several processes add to one ledger.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/io_error.h"
#include "system/json.h"

namespace bm::system {

void record_telemetry_event(const std::filesystem::path& data, std::string_view event, bool failed);
// One MCP tool call of today; an error text (also an empty one) marks it failed.
void record_tool_call(const std::filesystem::path& data, std::string_view tool,
                      const std::optional<std::string>& error);
void record_tool_call_on(const std::filesystem::path& data, std::string_view day, std::string_view tool,
                         const std::optional<std::string>& error);
// Writes every buffered tally now; gives the number of keys written.
std::size_t flush_telemetry();

Json load_tool_failures(const std::filesystem::path& file);
[[nodiscard]] IoResult<void> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);
Json& ensure_object_member(Json& object, const std::string& key);
bool telemetry_home_skipped(const std::filesystem::path& data);
std::string error_signature(std::string_view error);
std::optional<std::string> clean_event_name(std::string_view name);
// Today's local date as "%Y-%m-%d".
std::string local_day_text();

}  // namespace bm::system
