/*
 * Keeps a project's boost setting in a small text file in its hub folder and counts the missions
 * open there. Reading turns the file's first two words into a Boost; turning on, turning off and
 * pausing write a new line and then read the file back, so the answer reflects what was stored.
 * Pausing and resuming form a round trip: a file holding 6 becomes "off 6", and resuming writes 6
 * again.
 */
#include "project/project_boost.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <charconv>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "hub/hub_paths.h"
#include "hub/mission_files.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

// A decimal number, a leading "+" allowed; none for anything else or past 64 bits.
std::optional<std::uint64_t> unsigned_word(std::string_view word) {
  // from_chars refuses a plus sign, so one is removed here: "+5" gives 5, while "++5" and "-5"
  // give none.
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 10);
  // Checking the end rejects trailing characters, so "4x" is not read as 4.
  if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::string hub_name(const fs::path& hub_folder) { return hub_folder.filename().string(); }

[[nodiscard]] std::expected<void, std::string> write_boost_file(const fs::path& hub_folder, const std::string& text) {
  std::error_code ec;
  fs::create_directories(hub_folder, ec);
  if (ec) return std::unexpected(ec.message());
  system::AtomicWrite how;
  how.mode = 0666;
  how.private_folder = false;
  // The temporary file sits beside its target because a rename is atomic only within one file
  // system, and the process id keeps two processes from sharing a name.
  how.temp = hub_folder / fmt::format(".boost.{}.tmp", ::getpid());
  auto written = system::write_file_atomic(hub_folder / "boost", text, how);
  if (!written) return std::unexpected(written.error().text());
  return {};
}

std::optional<fs::file_time_type> missions_folder_time(const fs::path& hub_folder) {
  std::error_code ec;
  auto time = fs::last_write_time(hub::missions_folder(hub_folder), ec);
  if (ec) return std::nullopt;
  return time;
}

}  // namespace

Json boost_to_json(const Boost& boost) {
  Json out = Json::object();
  out["target"] = boost.target;
  out["paused"] = boost.paused;
  out["open"] = boost.open;
  return out;
}

Boost read_memory_boost(const fs::path& hub_folder, std::uint64_t open) {
  Boost boost;
  boost.open = open;
  auto content = system::posix::read_file(hub_folder / "boost");
  if (!content) return boost;
  std::istringstream text(*content);
  std::string first;
  std::string second;
  text >> first >> second;
  // A file that exists but holds no word means off, unlike a missing file, which keeps the default
  // target.
  if (first.empty()) {
    boost.target = 0;
  } else if (first == "off") {
    boost.target = 0;
    // "off 6" gives target 0 with 6 paused; a bare "off" gives 0 for both, leaving nothing to
    // resume.
    boost.paused = unsigned_word(second).value_or(0);
  } else {
    boost.target = unsigned_word(first).value_or(1);
  }
  return boost;
}

std::expected<Boost, std::string> write_memory_boost(const fs::path& hub_folder, bool enabled,
                                                     std::optional<std::uint64_t> target) {
  std::uint64_t kept = target.value_or(4);
  // A stored 0 would read back as a target of 0, the same as off, so turning on writes at least 1.
  if (kept == 0) kept = 1;
  auto written = write_boost_file(hub_folder, enabled ? fmt::format("{}\n", kept) : std::string("off\n"));
  if (!written) return std::unexpected(written.error());
  system::log_line("boost", fmt::format("boost of {} is now {}", hub_name(hub_folder),
                                        enabled ? fmt::format("on, keeping {} mission(s) open", kept) : "off"));
  return read_memory_boost(hub_folder, count_open_missions(hub_folder));
}

std::expected<Boost, std::string> pause_memory_boost(const fs::path& hub_folder, bool pause) {
  Boost now = read_memory_boost(hub_folder, count_open_missions(hub_folder));
  // A boost that is already off is not written again, since its target of 0 would replace the
  // number set aside earlier.
  if (pause && now.target > 0) {
    auto written = write_boost_file(hub_folder, fmt::format("off {}\n", now.target));
    if (!written) return std::unexpected(written.error());
    system::log_line("boost",
                     fmt::format("boost of {} paused (kept {} mission(s))", hub_name(hub_folder), now.target));
    return read_memory_boost(hub_folder, count_open_missions(hub_folder));
  }
  // With nothing set aside there is no target to restore, so resuming then changes nothing.
  if (!pause && now.paused > 0) return write_memory_boost(hub_folder, true, now.paused);
  return now;
}

std::uint64_t count_open_missions(const fs::path& hub_folder) {
  std::uint64_t open = 0;
  for (const auto& summary : hub::read_missions(hub_folder))
    if (summary->status_code != hub::MissionStatus::merged && summary->status_code != hub::MissionStatus::waiting)
      ++open;
  return open;
}

std::uint64_t cached_open_mission_count(const fs::path& hub_folder) {
  struct Kept {
    std::optional<fs::file_time_type> time;
    std::uint64_t count = 0;
  };
  static std::mutex mutex;
  static std::map<fs::path, Kept> kept;
  // The time is taken before counting: if the folder changes during the count, the older time is
  // stored and the next call counts again.
  auto time = missions_folder_time(hub_folder);
  {
    // The lock covers only the lookup and is released before the missions are read, so a slow
    // count does not hold up other callers. Two threads may therefore count the same hub at once,
    // and the later one's result is kept.
    std::lock_guard lock(mutex);
    auto found = kept.find(hub_folder);
    if (found != kept.end() && found->second.time == time) return found->second.count;
  }
  std::uint64_t count = count_open_missions(hub_folder);
  std::lock_guard lock(mutex);
  kept[hub_folder] = {time, count};
  return count;
}

}  // namespace bm::project
