/*
 * Keeps the keys of problems that already have a follow-up, as one JSON file in the hub folder.
 * Reading turns a missing, unreadable or malformed file into an empty state, so a pass can start
 * regardless; saving reports its errors to the caller. Between the two, the add functions change
 * the lists in memory only, and nothing reaches the disk until the state is saved.
 */
#include "mission/pr_watch/watch_state.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "system/atomic_file.h"
#include "system/json.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

// Shared by the whole process. Together with the process id it gives each save its own temporary
// name, so two saves at once do not write to the same one.
std::atomic<std::uint64_t>& temp_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

// A missing key reads as empty; anything but an array of strings refuses the file.
std::expected<std::vector<std::string>, std::string> key_list(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::vector<std::string>{};
  if (!it->is_array()) return std::unexpected(fmt::format("`{}` is not an array", key));
  std::vector<std::string> out;
  for (const Json& item : *it) {
    if (!item.is_string()) return std::unexpected(fmt::format("`{}` holds a value that is not a string", key));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Blank text counts as an empty state. Otherwise it is all or nothing: one malformed list refuses
// the whole file, even if the others read well.
std::expected<PrWatchState, std::string> parse_state(std::string_view text) {
  if (system::trim(text).empty()) return PrWatchState{};
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("the file is not a JSON object"));
  PrWatchState state;
  std::pair<const char*, std::vector<std::string>*> lists[] = {{"handledChecks", &state.handled_checks},
                                                               {"handledComments", &state.handled_comments},
                                                               {"handledConflicts", &state.handled_conflicts}};
  for (auto& [key, list] : lists) {
    auto read = key_list(*parsed, key);
    if (!read) return std::unexpected(read.error());
    *list = std::move(*read);
  }
  return state;
}

}  // namespace

// Returns false and leaves the list alone when the key is present. New keys go to the end, and
// none are ever dropped here.
bool add_handled_key(std::vector<std::string>& list, std::string_view key) {
  if (std::find(list.begin(), list.end(), key) != list.end()) return false;
  list.emplace_back(key);
  return true;
}

bool add_handled_conflict(PrWatchState& state, std::string_view key) {
  auto& list = state.handled_conflicts;
  if (std::find(list.begin(), list.end(), key) != list.end()) return false;
  // Makes room before adding, oldest keys first. With a limit of 3 and five stored keys, 5 - 3 + 1
  // = 3 are removed, and the new one brings the list back to 3. A dropped conflict counts as new
  // if it turns up again.
  if (list.size() >= kHandledConflictsKept)
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kHandledConflictsKept + 1));
  list.emplace_back(key);
  return true;
}

std::string pr_watch_state_text(const PrWatchState& state) {
  Json out = Json::object();
  out["handledChecks"] = state.handled_checks;
  out["handledComments"] = state.handled_comments;
  // Left out when empty; key_list reads a missing member as an empty list, so the state survives
  // the round trip.
  if (!state.handled_conflicts.empty()) out["handledConflicts"] = state.handled_conflicts;
  return out.dump(2);
}

PrWatchState read_pr_watch_state(const fs::path& hub_folder) {
  const fs::path file = hub_folder / kPrWatchFile;
  auto bytes = system::posix::read_file(file);
  if (!bytes) {
    // A file that does not exist yet is the normal first run and is not logged. Other read errors
    // are, since the returned state looks the same in both cases.
    if (bytes.error().os_error != ENOENT)
      system::log_line("pr-watch", fmt::format("could not read {} in {}: {}", kPrWatchFile,
                                               system::utf8_lossy(hub_folder.string()), bytes.error().text()));
    return {};
  }
  auto state = parse_state(*bytes);
  if (!state) {
    system::log_line("pr-watch", fmt::format("invalid {} in {}: {}", kPrWatchFile,
                                             system::utf8_lossy(hub_folder.string()), state.error()));
    return {};
  }
  return *state;
}

std::expected<void, std::string> save_pr_watch_state(const fs::path& hub_folder, const PrWatchState& state) {
  std::error_code ec;
  fs::create_directories(hub_folder, ec);
  if (ec) return std::unexpected(ec.message());
  system::AtomicWrite how;
  how.mode = 0666;
  how.private_folder = false;
  how.durable = false;
  // Placed in the same folder as the target, so renaming one to the other stays within one file
  // system.
  how.temp = hub_folder / fmt::format(".{}.tmp.{}.{}", kPrWatchFile, ::getpid(), temp_counter().fetch_add(1));
  auto written = system::write_file_atomic(hub_folder / kPrWatchFile, pr_watch_state_text(state), how);
  if (!written) return std::unexpected(written.error().text());
  return {};
}

}  // namespace bm::mission
