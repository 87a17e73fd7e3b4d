/*
 * Turns hub files into JSON objects and back, and gives the rest of the store tolerant ways to
 * read and change their keys. Reading and writing go through whole files: read_json_object_file
 * parses one, the put and remove helpers edit the copy in memory, and write_json_object_file saves
 * it. The typed readers share `field`, which treats a non-object like an object without the key,
 * so callers need no check of their own. There is no locking or shared state here; an edit counts
 * only once the object is written back.
 */
#include <algorithm>

#include "store/store_json.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>

#include "hub/hub_reads.h"
#include "hub/mission_record.h"
#include "hub/save_json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mcp {
namespace fs = std::filesystem;

std::string hub_key_of(const HubContext& ctx) {
  fs::path name = ctx.hub_dir.filename();
  // A path with a trailing separator has an empty filename: "/data/hub/" gives "", so the parent
  // path "/data/hub" is asked and yields "hub".
  if (name.empty()) name = ctx.hub_dir.parent_path().filename();
  return system::utf8_lossy(name.string());
}

[[nodiscard]] std::expected<void, std::string> write_json_object_file(const HubContext& ctx, const Json& object,
                                                        const fs::path& path) {
  std::string text = system::json_text(object);
  // The hub store's writer names its temporary files from the same process-wide counter.
  auto saved = hub::save_file_bytes(ctx.hub_dir, text, path);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

std::optional<Json> read_json_object_file(const HubContext& ctx, const fs::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  std::string text = std::move(*bytes);
  // Empty text and invalid UTF-8 end here, before the log line below, which covers text that does
  // not parse or is not an object.
  if (text.empty() || !system::is_valid_utf8(text)) return std::nullopt;
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) {
    system::log_line("hub", fmt::format("could not read {} in {} ({} bytes): not valid JSON",
                                        hub::short_path_label(path), hub_key_of(ctx), text.size()));
    return std::nullopt;
  }
  return std::move(*parsed);
}

// Swaps the last key into the gap instead of closing it: removing b from {a, b, c, d} leaves {a,
// d, c}. Removing the last key or a missing one moves nothing.
void json_remove_key(Json& object, std::string_view key) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end()) return;
  std::size_t index = static_cast<std::size_t>(std::distance(object.begin(), it));
  // Cannot wrap below zero, since the key was found and the object holds at least one entry.
  std::size_t last = object.size() - 1;
  if (index == last) {
    object.erase(it);
    return;
  }
  // Rebuilt so the last key lands in the removed key's place.
  Json rebuilt = Json::object();
  std::size_t i = 0;
  auto last_it = std::prev(object.end());
  for (auto entry = object.begin(); entry != object.end(); ++entry, ++i) {
    // The last entry was already moved into the gap, so the loop must stop before it; going on
    // would add its key a second time with a moved-from value.
    if (i == last) break;
    if (i == index)
      rebuilt[last_it.key()] = std::move(last_it.value());
    else
      rebuilt[entry.key()] = std::move(entry.value());
  }
  object = std::move(rebuilt);
}

void json_put_value(Json& object, std::string_view key, Json value) {
  // Any other kind of value, null included, is discarded and replaced by an empty object.
  if (!object.is_object()) object = Json::object();
  object[std::string(key)] = std::move(value);
}
void json_put_string(Json& object, std::string_view key, std::string value) {
  json_put_value(object, key, Json(std::move(value)));
}
void json_put_str(Json& object, std::string_view key, std::string_view value) {
  json_put_value(object, key, Json(std::string(value)));
}
void json_put_number(Json& object, std::string_view key, std::int64_t value) { json_put_value(object, key, Json(value)); }
void json_put_true(Json& object, std::string_view key) { json_put_value(object, key, Json(true)); }

// In the optional setters an empty optional means the key goes away, not that it becomes null; the
// removal then reorders keys as json_remove_key does.
void json_put_opt_string(Json& object, std::string_view key, std::optional<std::string> value) {
  if (value)
    json_put_string(object, key, std::move(*value));
  else
    json_remove_key(object, key);
}
void json_put_opt_value(Json& object, std::string_view key, std::optional<Json> value) {
  if (value)
    json_put_value(object, key, std::move(*value));
  else
    json_remove_key(object, key);
}
void json_put_opt_due(Json& object, std::optional<double> due) {
  if (due)
    json_put_value(object, "due", json_time(*due));
  else
    json_remove_key(object, "due");
}
void json_put_opt_replaces(Json& object, std::optional<std::int64_t> replaces) {
  if (replaces)
    json_put_number(object, "replaces", *replaces);
  else
    json_remove_key(object, "replaces");
}

void fail_with_message(std::expected<std::string, std::string>& result, std::string_view message) {
  result = std::unexpected(std::string(message));
}

std::optional<std::int64_t> json_as_int(const Json& value) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isnan(d)) return 0;
    d = std::trunc(d);
    // As a double this constant rounds up to 2^63, one past the largest integer, so >= catches
    // each value whose cast would be undefined.
    if (d >= 9223372036854775807.0) return kMax;
    if (d <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// The pointer leads into the object itself and must not be used after keys are put or removed.
static const Json* field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::int64_t json_int_field(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  if (!v) return 0;
  return json_as_int(*v).value_or(0);
}

std::optional<double> json_number_field(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Gives a pointer into the object, not a copy: take a copy before changing the object if the text
// is still needed afterwards.
const std::string* json_string_field(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  if (!v || !v->is_string()) return nullptr;
  return &v->get_ref<const std::string&>();
}

bool json_true_field(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  // Only a real boolean true counts; 1 and "true" read as false.
  return v && v->is_boolean() && v->get<bool>();
}

// A key holding null or false is still there, so this gives true for it.
bool json_has(const Json& object, std::string_view key) { return field(object, key) != nullptr; }

std::int64_t record_id_key(const Json& record) { return json_int_field(record, "id"); }

void sort_records_by_id(std::vector<Json>& records) {
  if (records.size() < 2) return;
  std::stable_sort(records.begin(), records.end(),
                   [](const Json& a, const Json& b) { return record_id_key(a) < record_id_key(b); });
}

std::optional<std::vector<std::string>> json_string_list_field(const Json& object, std::string_view key) {
  const Json* v = field(object, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  // Items that are not texts are skipped, so the result can be shorter than the array; an array
  // without texts gives an empty list, not nothing.
  for (const auto& item : *v)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Equal sizes plus every key of `a` found in `b` is enough, because keys are unique within an
// object. Nested objects are compared by this same function, while arrays, and objects inside
// them, are left to Json's own comparison.
bool json_objects_equal(const Json& a, const Json& b) {
  if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
  for (auto it = a.begin(); it != a.end(); ++it) {
    auto other = b.find(it.key());
    if (other == b.end()) return false;
    if (it->is_object() && other->is_object()) {
      if (!json_objects_equal(*it, *other)) return false;
    } else if (*it != *other) {
      return false;
    }
  }
  return true;
}

// JSON has no way to write infinity or not-a-number, so these become null.
Json json_time(double seconds) { return std::isfinite(seconds) ? Json(seconds) : Json(nullptr); }

Json new_comment_object(std::string_view author, std::string_view text, bool app, double time) {
  Json c = Json::object();
  c["author"] = std::string(author);
  c["text"] = std::string(text);
  c["time"] = json_time(time);
  c["app"] = app;
  c["timed"] = true;
  return c;
}

// The hub store's clock, so both programs stamp issue files alike.
double now_since_2001() { return hub::mission_time_now(); }

}  // namespace bm::mcp
