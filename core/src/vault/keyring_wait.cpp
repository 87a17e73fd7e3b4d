/*
 * Holds a mail call that met a locked keyring until the keyring opens, the notice is closed or the
 * time runs out. Each waiting call is a small JSON marker file in a folder under the data folder,
 * and that file is the only link between the waiting process and the side that shows the notice.
 * wait_for_keyring writes the marker and polls; list_keyring_waits reads the markers and clears
 * stale ones; dismiss_keyring_waits deletes them, which the waiting side takes as the answer
 * "locked".
 */
#include "vault/keyring_wait.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "vault/key_store.h"
#include "vault/master_key.h"

namespace bm::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPoll{250};
constexpr std::uint64_t kMostSeconds = 90;
// Must stay above the longest wait, or the marker of a call still waiting would be cleared as
// stale: 120 seconds against 90 leaves 30 to spare.
constexpr std::int64_t kFreshMs = 120000;

void log(std::string_view message) { system::log_line("mail", message); }

// Wall-clock time, because the value is stored in the marker and compared by another process. A
// clock set before 1970 gives 0 instead of a negative number.
std::int64_t now_ms() {
  using namespace std::chrono;
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::int64_t now_ns() {
  using namespace std::chrono;
  return std::max<std::int64_t>(0, duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

// The marker written whole under a temporary name, then renamed into place.
std::expected<void, std::string> save_marker(const fs::path& folder, const KeyringWaiting& waiting) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  // The ending keeps a half-written marker out of list_keyring_waits, which skips names that do
  // not end in .json.
  const fs::path partial = folder / (waiting.id + ".partial");
  auto fd = system::posix::open(partial, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) return std::unexpected(fd.error().text());
  if (auto written = system::posix::write_all(fd->get(), to_json(waiting).dump()); !written)
    return std::unexpected(written.error().text());
  // Closes the file before it is renamed to its final name.
  fd->reset();
  if (auto renamed = system::posix::rename(partial, folder / (waiting.id + ".json")); !renamed)
    return std::unexpected(renamed.error().text());
  return {};
}

// The answer from keyring_lock_file comes first: 1 is locked and 0 is open. Any other value falls
// through to the real state, where a custom data folder counts as open because its key is not in a
// keyring.
bool keyring_open() {
  switch (keyring_lock_file()) {
    case 1:
      return false;
    case 0:
      return true;
    default:
      break;
  }
  if (system::data_dir_is_custom()) return true;
  // An answer that cannot be had reads as not locked, so the call is tried again.
  return !default_keyring_locked();
}

std::optional<KeyringWaiting> read_marker(const fs::path& path) {
  auto text = system::posix::read_file(path);
  if (!text) return std::nullopt;
  // Parsing without exceptions gives a discarded value for bad JSON, which is not an object and so
  // ends as no marker.
  Json value = Json::parse(*text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  auto op = value.find("op");
  auto author = value.find("author");
  auto at = value.find("at");
  if (id == value.end() || op == value.end() || author == value.end() || at == value.end()) return std::nullopt;
  if (!id->is_string() || !op->is_string() || !author->is_string() || !at->is_number_integer()) return std::nullopt;
  return KeyringWaiting{id->get<std::string>(), op->get<std::string>(), author->get<std::string>(),
                        at->get<std::int64_t>()};
}

}  // namespace

Json to_json(const KeyringWaiting& waiting) {
  Json out = Json::object();
  out["id"] = waiting.id;
  out["op"] = waiting.op;
  out["author"] = waiting.author;
  out["at"] = waiting.at;
  return out;
}

// The variable can shorten the wait but not lengthen it: "10" gives 10, "500" is cut to 90, and a
// text that is no number gives 90. With "0" wait_for_keyring still sleeps once and checks the
// keyring before it gives up.
std::uint64_t keyring_wait_seconds() {
  const char* named = std::getenv("BRINDLEMOR_KEYRING_WAIT_SECONDS");
  if (!named) return kMostSeconds;
  auto value = system::parse_plus_unsigned<std::uint64_t>(system::trim(named));
  if (!value) return kMostSeconds;
  return std::min(*value, kMostSeconds);
}

fs::path keyring_waits_dir(const fs::path& data) { return data / "mail-keyring-waiting"; }

// True means the caller should run its call again, false that it should answer locked. The marker
// has to be saved before the loop, since a missing marker is read there as a closed notice.
bool wait_for_keyring(std::string_view op, std::string_view author) {
  const std::uint64_t wait = keyring_wait_seconds();
  KeyringWaiting waiting{fmt::format("{}-{}", ::getpid(), now_ns()), std::string(op), std::string(author), now_ms()};
  const fs::path folder = keyring_waits_dir(system::data_dir());
  const fs::path marker = folder / (waiting.id + ".json");
  if (auto saved = save_marker(folder, waiting); !saved) {
    log(fmt::format("{} by {} not held for the keyring: the marker could not be saved: {}", op, author, saved.error()));
    return false;
  }
  log(fmt::format("{} by {} waits for the keyring to be opened from the app's notice", op, author));
  // The steady clock keeps the length of the wait right when the system time is changed meanwhile.
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  };
  for (;;) {
    std::this_thread::sleep_for(kPoll);
    // Checked before the keyring, so a closed notice wins even if the keyring opened within the
    // same 250 ms. Any failure to read the marker counts as closed.
    if (!system::posix::read_file(marker)) {
      log(fmt::format("{} by {}: the notice was closed, answered locked", op, author));
      return false;
    }
    // Comes ahead of the time check, so a keyring opened during the last poll still lets the call
    // run.
    if (keyring_open()) {
      (void)system::posix::unlink(marker);
      log(fmt::format("{} by {}: the keyring was opened after {}s, running the call again", op, author, elapsed()));
      return true;
    }
    if (elapsed() >= wait) {
      (void)system::posix::unlink(marker);
      log(fmt::format("{} by {} stopped waiting for the keyring after {}s: answered locked", op, author, wait));
      return false;
    }
  }
}

std::vector<KeyringWaiting> list_keyring_waits(const fs::path& data) {
  const std::int64_t now = now_ms();
  std::vector<KeyringWaiting> kept;
  std::error_code error;
  fs::directory_iterator entries(keyring_waits_dir(data), error);
  if (error) return kept;
  for (auto at = fs::begin(entries); at != fs::end(entries); at.increment(error)) {
    if (error) break;
    const fs::path& path = at->path();
    if (path.extension() != ".json" || path.stem().empty() || path.filename() == ".json") continue;
    auto waiting = read_marker(path);
    // A marker exactly 120000 ms old is kept and one of 120001 ms is removed below, along with any
    // .json file that does not parse as a marker. This clears what a process that ended mid-wait
    // left behind.
    if (waiting && now - waiting->at <= kFreshMs) {
      kept.push_back(std::move(*waiting));
      continue;
    }
    (void)system::posix::unlink(path);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const KeyringWaiting& a, const KeyringWaiting& b) { return a.at < b.at; });
  return kept;
}

std::size_t dismiss_keyring_waits(const fs::path& data) {
  std::size_t count = 0;
  std::error_code error;
  fs::directory_iterator entries(keyring_waits_dir(data), error);
  if (!error) {
    // The paths are gathered first because deleting entries while the folder is being iterated
    // leaves it unspecified what the iterator still gives.
    std::vector<fs::path> paths;
    for (auto at = fs::begin(entries); at != fs::end(entries); at.increment(error)) {
      if (error) break;
      paths.push_back(at->path());
    }
    for (const fs::path& path : paths)
      if (system::posix::unlink(path)) ++count;
  }
  log(fmt::format("keyring notice closed: {} waiting mail call(s) answered locked", count));
  return count;
}

}  // namespace bm::vault
