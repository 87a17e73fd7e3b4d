#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::mcp {

// What every hub tool receives for one call: the project's hub folder, its project
// folder and the session's approval level when the session names one.
struct HubContext {
  std::filesystem::path hub_dir;
  std::optional<std::string> project_dir;
  std::optional<std::string> approval;
};

// The hub's key, for log lines: the last component of the hub folder.
std::string hub_key_of(const HubContext& ctx);

// Writes the object whole as compact JSON through a hidden temporary sibling and a
// rename, then drops this process's cached copies of the file. "Could not save <label>."
[[nodiscard]] std::expected<void, std::string> write_json_object_file(const HubContext& ctx, const Json& object,
                                                                      const std::filesystem::path& path);

// The file as a JSON object, or nothing. Damaged content is logged under "hub"; a
// missing, unreadable or empty file is silent.
std::optional<Json> read_json_object_file(const HubContext& ctx, const std::filesystem::path& path);

// Key operations with the hub files' order rules: a key put again keeps its place, a
// new key is appended, a removed key's place is taken by the object's last key.
void json_remove_key(Json& object, std::string_view key);
void json_put_value(Json& object, std::string_view key, Json value);
void json_put_string(Json& object, std::string_view key, std::string value);
void json_put_str(Json& object, std::string_view key, std::string_view value);
void json_put_number(Json& object, std::string_view key, std::int64_t value);
void json_put_true(Json& object, std::string_view key);
void json_put_opt_string(Json& object, std::string_view key, std::optional<std::string> value);
void json_put_opt_value(Json& object, std::string_view key, std::optional<Json> value);
void json_put_opt_due(Json& object, std::optional<double> due);
void json_put_opt_replaces(Json& object, std::optional<std::int64_t> replaces);

// A hub tool's result set to a failure carrying the fixed message.
void fail_with_message(std::expected<std::string, std::string>& result, std::string_view message);

// The record's `id` as the integer records are ordered by: a missing or non-number id
// counts as 0, fractions are cut toward zero and values clamped to 64 bits.
std::int64_t record_id_key(const Json& record);
// Ascending `id` by `record_id_key`; records with equal keys keep their order.
void sort_records_by_id(std::vector<Json>& records);

// A JSON number as a signed 64-bit integer: fractions cut toward zero and clamped,
// not-a-number 0; nothing when the value is not a number.
std::optional<std::int64_t> json_as_int(const Json& value);
// The key's value as an integer, 0 when missing or not a number.
std::int64_t json_int_field(const Json& object, std::string_view key);
// The key's value as floating point when it is a number.
std::optional<double> json_number_field(const Json& object, std::string_view key);
// The key's value when it is a text.
const std::string* json_string_field(const Json& object, std::string_view key);
bool json_true_field(const Json& object, std::string_view key);
bool json_has(const Json& object, std::string_view key);
// The text items of the key's array in order, or nothing when it is not an array.
std::optional<std::vector<std::string>> json_string_list_field(const Json& object, std::string_view key);
// Same keys with equal values, key order ignored.
bool json_objects_equal(const Json& a, const Json& b);
// A time as a JSON value: the number, or null when it is not finite.
Json json_time(double seconds);
// {author, text, time, app, timed: true}
Json new_comment_object(std::string_view author, std::string_view text, bool app, double time);

// Seconds since 2001-01-01 UTC with the nanoseconds as fraction.
double now_since_2001();

}  // namespace bm::mcp
