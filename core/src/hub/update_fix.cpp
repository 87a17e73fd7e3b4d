/*
 * Holds the process-wide callback that starts an update check, and marks fix missions as merged in
 * two JSON files of the data folder. Two mutexes split the work: one guards the callback slot, the
 * other spans the whole read-change-write of both files. fix_mission_merged does not fire the
 * callback; it returns the entry's version, the kind of argument fire_update_check_trigger takes.
 */
#include "hub/update_fix.h"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <optional>

#include "system/atomic_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::hub {
namespace {

std::mutex& trigger_lock() {
  static std::mutex lock;
  return lock;
}
std::function<void(const std::string&)>& trigger_slot() {
  static std::function<void(const std::string&)> slot;
  return slot;
}
// Held while the fix list and the install record are read and written.
std::mutex& update_fix_lock() {
  static std::mutex lock;
  return lock;
}

// An unreadable file and one that does not parse both give none, so callers cannot tell them
// apart.
std::optional<Json> read_json(const std::filesystem::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  auto value = parse_json(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(system::trim(it->get_ref<const std::string&>()));
}

bool same_version(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const std::string& shorter = a.size() < b.size() ? a : b;
  const std::string& longer = a.size() < b.size() ? b : a;
  return shorter.size() > 6 && longer.starts_with(shorter);
}

}  // namespace

void set_update_check_trigger(std::function<void(const std::string&)> trigger) {
  std::lock_guard lock(trigger_lock());
  trigger_slot() = std::move(trigger);
}

void fire_update_check_trigger(const std::string& version) {
  std::function<void(const std::string&)> trigger;
  {
    // The callback is copied under the lock and called after its release, so a callback that
    // registers another one does not deadlock.
    std::lock_guard lock(trigger_lock());
    trigger = trigger_slot();
  }
  if (trigger) trigger(version);
}

std::optional<std::string> fix_mission_merged(const std::filesystem::path& data, std::string_view hub_name,
                                              std::int64_t id) {
  std::lock_guard lock(update_fix_lock());
  std::filesystem::path list_path = data / "update-fix.json";
  std::optional<Json> list = read_json(list_path);
  if (!list || !list->is_array()) return std::nullopt;
  Json* entry = nullptr;
  for (Json& e : *list) {
    if (!e.is_object()) continue;
    auto mission = e.find("mission");
    if (mission == e.end() || !mission->is_number_integer() || mission->get<std::int64_t>() != id) continue;
    // Entries already merged are passed over, so a repeated call for the same mission returns none
    // unless another open entry lists it.
    if (text_of(e, "project") != hub_name || text_of(e, "state") == "merged") continue;
    entry = &e;
    break;
  }
  if (!entry) return std::nullopt;
  (*entry)["state"] = "merged";
  std::string version = text_of(*entry, "version");
  (void)system::write_file_atomic(list_path, system::json_text(*list));
  std::filesystem::path install_path = data / "update-install.json";
  if (std::optional<Json> install = read_json(install_path); install && install->is_object()) {
    // An entry without a version leaves the install record untouched, because same_version refuses
    // empty text.
    if (same_version(text_of(*install, "version"), version)) {
      install->erase("retry_at");
      (void)system::write_file_atomic(install_path, system::json_text(*install));
    }
  }
  system::log_line("update", fmt::format("fix mission {} for {} merged: checking for the update now", id, version));
  return version;
}

}  // namespace bm::hub
