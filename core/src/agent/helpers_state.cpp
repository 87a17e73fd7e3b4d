/*
 * Writes each caller's helper table to a JSON file of its own and reads it back as plain records.
 * A save copies the table to JSON under the registry's mutex and does the disk work after
 * releasing it. Lock order is g_save_mutex first, then the registry's mutex, so code that already
 * holds the registry uses save_helpers_table instead.
 */
#include "agent/helpers_state.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "system/path_normal.h"
#include "system/atomic_file.h"
#include "system/hash.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {
// Held from the snapshot to the end of the write; otherwise a slower thread could put an older
// snapshot over a newer one.
std::mutex g_save_mutex;
}

// Hashing gives a fixed-length name without slashes, padded with zeros: a hash of 0x1f becomes
// 000000000000001f.json.
fs::path helpers_state_path(const fs::path& data, std::string_view caller) {
  return data / "helpers-state" / fmt::format("{:016x}.json", system::fnv1a64(system::normalize_path(caller)));
}

namespace {

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t wall_seconds() {
  auto wall = std::chrono::system_clock::now().time_since_epoch();
  return wall.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(wall).count());
}

Json table_json(const HelperTable& table, HelperClock::time_point now, std::uint64_t at) {
  Json array = Json::array();
  for (const auto& [number, record] : table) {
    Json item = Json::object();
    item["id"] = record.number;
    item["name"] = record.name;
    item["engine"] = record.engine;
    item["status"] = record.status;
    item["result"] = record.result;
    item["pid"] = record.pid;
    item["seconds"] = helper_seconds(record, now);
    item["at"] = at;
    array.push_back(std::move(item));
  }
  return array;
}

// An empty list removes the file, which reads back as no helpers. A failed write is only logged,
// so callers carry on with the records in memory.
void write_table_json(std::string_view caller, const Json& array) {
  fs::path path = helpers_state_path(system::data_dir(), caller);
  std::error_code error;
  if (array.empty()) {
    fs::remove(path, error);
    return;
  }
  fs::create_directories(path.parent_path(), error);
  std::string failure;
  if (error) {
    failure = error.message();
  } else if (auto saved = system::write_file_atomic(path, system::json_text(array)); !saved) {
    failure = saved.error().text();
  }
  if (!failure.empty())
    system::log_line("helper", fmt::format("could not save {} helper(s) of {}: {}", array.size(), caller, failure));
}

}  // namespace

// Looks the caller up with find, so saving never creates a table; an unknown caller leaves the
// array empty and its file is removed.
void save_helpers_state(std::string_view caller) {
  std::lock_guard save_lock(g_save_mutex);
  std::uint64_t at = wall_seconds();
  Json array = Json::array();
  {
    auto& registry = helper_registry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.callers.find(caller_table_key(caller));
    if (it != registry.callers.end()) array = table_json(it->second, HelperClock::now(), at);
  }
  write_table_json(caller, array);
}

void save_helpers_table(std::string_view caller, const HelperTable& table) {
  write_table_json(caller, table_json(table, HelperClock::now(), wall_seconds()));
}

std::expected<std::vector<SavedHelper>, std::string> read_helpers_state(const fs::path& data, std::string_view caller) {
  fs::path path = helpers_state_path(data, caller);
  std::error_code error;
  if (!fs::exists(path, error)) return std::vector<SavedHelper>{};
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::unexpected(bytes.error().text());
  auto parsed = parse_json(*bytes);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected(std::string("it does not hold a list"));
  std::vector<SavedHelper> out;
  for (const auto& item : *parsed) {
    if (!item.is_object()) continue;
    try {
      SavedHelper helper;
      // A missing key or wrong type throws before push_back, so no half-filled helper gets into
      // the result.
      helper.id = item.at("id").get<std::uint32_t>();
      helper.name = item.at("name").get<std::string>();
      helper.engine = item.at("engine").get<std::string>();
      helper.status = item.at("status").get<std::string>();
      helper.result = item.at("result").get<std::string>();
      helper.pid = item.at("pid").get<std::uint32_t>();
      helper.seconds = item.at("seconds").get<std::uint64_t>();
      helper.at = item.at("at").get<std::uint64_t>();
      out.push_back(std::move(helper));
    } catch (const std::exception&) {
      // An entry of the wrong shape is skipped; the others still come back.
    }
  }
  return out;
}

}  // namespace bm::agent
