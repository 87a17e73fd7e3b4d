/*
 * Counts events and tool calls in memory by home folder, day and name, and merges them into
 * usage.tsv and tool-failures.json in that folder. A record call adds to the shared tally, then
 * after_record sees to it that a short-lived thread writes a few seconds later, or writes at once
 * when much is held. flush_telemetry swaps the whole tally out and adds it to what the files hold,
 * under a lock file, dropping days that are too old. A failed write is logged and its counts are
 * not put back.
 */
#include "system/usage_ledger.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/test_build.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "system/threads.h"
#include "system/time.h"
#include "system/unique_fd.h"

namespace bm::system {

namespace fs = std::filesystem;

namespace {

// The first limit covers usage keys and tool days of one home together, the second the homes held.
// Reaching the first or passing the second causes a write at once. The third is for each tool day
// and pushes out a signature instead.
constexpr std::size_t kMostKeys = 512;
constexpr std::size_t kMostHomes = 4;
constexpr std::size_t kMostSamples = 8;

struct Counts {
  std::uint64_t count = 0;
  std::uint64_t failed = 0;
};

// The samples pair an error signature with the times it was seen. Failures can exceed their sum,
// since blank errors and pushed-out signatures leave no sample.
struct ToolDay {
  std::uint64_t calls = 0;
  std::uint64_t failures = 0;
  std::vector<std::pair<std::string, std::uint64_t>> samples;
};

using DayKey = std::pair<std::string, std::string>;

// Keys are the day and then the name, so the maps run in day order.
struct HomeTally {
  fs::path home;
  std::map<DayKey, Counts> usage;
  std::map<DayKey, ToolDay> tools;
};

std::mutex g_tally_mutex;
std::vector<HomeTally> g_tallies;  // guarded by g_tally_mutex
// Lets one flush run at a time. It is taken before g_tally_mutex, which is released again before
// any file is touched, so other threads can record while files are written. Taking the two in the
// other order could deadlock.
std::mutex g_flush_mutex;
// True from the start of a flush thread until it wakes, so a burst of events shares one thread.
std::atomic<bool> g_flush_pending{false};

// The local date `back` days before today.
std::string day_text_back(int back) {
  // Adds the current local offset to the UTC seconds, goes back in steps of 86,400 seconds and
  // formats the sum with offset 0, so the offset is not applied twice. The first ten characters
  // are the date.
  const auto now = local_time_now();
  const std::int64_t t = std::chrono::duration_cast<std::chrono::seconds>(now.utc.time_since_epoch()).count();
  return format_local_time(t + now.offset - std::int64_t{back} * 86'400, 0).substr(0, 10);
}

// The caller must hold g_tally_mutex and must not keep the reference after releasing it: a new
// home can move the vector's elements, and a flush takes them all away.
HomeTally& tally_of(const fs::path& home) {
  for (auto& tally : g_tallies)
    if (tally.home == home) return tally;
  g_tallies.push_back(HomeTally{home, {}, {}});
  return g_tallies.back();
}

void ensure_flush_thread();

// Steps after an event went into the tally: a big tally is written at once.
void after_record(std::size_t size, std::size_t homes) {
  // g_tally_mutex must be free here, as both ways can end in flush_telemetry, which locks it, and
  // std::mutex is not recursive.
  if (size < kMostKeys && homes <= kMostHomes) return ensure_flush_thread();
  log_line("telemetry", fmt::format("{} keys or {} homes held: written at once", kMostKeys, kMostHomes));
  (void)flush_telemetry();
}

void ensure_flush_thread() {
  if (g_flush_pending.exchange(true)) return;
  auto started = spawn_detached("telemetry-flush", 256 * 1024, [] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Cleared before the flush, not after it. An event that arrives once the tally has been
    // swapped out then starts a thread of its own instead of relying on one that will not see it.
    g_flush_pending.store(false);
    (void)flush_telemetry();
  });
  if (!started) {
    // Without a thread nothing would clear the flag, and later events would wait for a flush that
    // does not come.
    g_flush_pending.store(false);
    log_line("telemetry", fmt::format("no flush thread ({}): written at once", started.error()));
    (void)flush_telemetry();
  }
}

std::optional<std::uint64_t> count_field(std::string_view field) {
  field = trim(field);
  // One plus sign is accepted; a minus sign fails the digit test below.
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before it happens. With value 1844674407370955161 a digit 5 still fits
    // and gives UINT64_MAX, while for 6 the bound is one lower and the field is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::map<DayKey, Counts> parse_usage_rows(std::string_view text) {
  std::map<DayKey, Counts> rows;
  if (!is_valid_utf8(text)) return rows;
  while (!text.empty()) {
    std::string_view line = next_line(text);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
      auto tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    // A row needs a ten-byte day, a name and a count; a missing or unreadable failure count
    // becomes 0. The ledger is rewritten from the parsed rows, so lines skipped here are gone
    // after the next flush.
    if (fields.size() < 3 || fields[0].size() != 10 || fields[1].empty()) continue;
    auto count = count_field(fields[2]);
    if (!count) continue;
    std::uint64_t failed = fields.size() > 3 ? count_field(fields[3]).value_or(0) : 0;
    // Rows with the same day and name are added together.
    auto& row = rows[{std::string(fields[0]), std::string(fields[1])}];
    row.count += *count;
    row.failed += failed;
  }
  return rows;
}

// Opens or creates the lock file beside a ledger and holds it exclusively.
IoResult<UniqueFd> lock_beside(const fs::path& ledger) {
  // The lock has a file of its own because the ledger is replaced by a rename, and a lock on the
  // old file would not cover the new one. It is held only as long as the returned descriptor stays
  // open.
  auto fd = posix::open(fs::path(ledger.string() + ".lock"), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(fd.error());
  int rc;
  do {
    // A signal can interrupt the wait, which is then simply started again.
    rc = ::flock(fd->get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(IoError::from_errno(errno));
  return fd;
}

IoResult<void> make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  return {};
}

std::size_t flush_usage(const HomeTally& tally) {
  const std::size_t n = tally.usage.size();
  const fs::path ledger = tally.home / "usage.tsv";
  auto folder = make_folder(tally.home);
  // A folder error is handed on as the lock's error, so the one check below covers both.
  auto lock = folder ? lock_beside(ledger) : std::unexpected(folder.error());
  if (!lock) {
    log_line("telemetry", fmt::format("usage.tsv: {} key(s) not written: {}", n, lock.error().text()));
    return 0;
  }
  // Read only once the lock is held, so counts another process has just merged are included. A
  // file that cannot be read counts as empty.
  auto rows = parse_usage_rows(posix::read_file(ledger).value_or(std::string()));
  for (const auto& [key, counts] : tally.usage) {
    auto& row = rows[key];
    row.count += counts.count;
    row.failed += counts.failed;
  }
  // Today and the 89 days before it make 90 days. Days are compared as text, which relies on the
  // year coming first, then month and day.
  const std::string oldest = day_text_back(89);
  std::string out;
  std::size_t kept = 0;
  for (const auto& [key, counts] : rows) {
    if (key.first < oldest) continue;
    out += fmt::format("{}\t{}\t{}\t{}\n", key.first, key.second, counts.count, counts.failed);
    ++kept;
  }
  auto written = replace_file_atomically(ledger, out);
  (void)::flock(lock->get(), LOCK_UN);
  if (!written) {
    log_line("telemetry", fmt::format("usage.tsv: {} key(s) not written: {}", n, written.error().text()));
    return 0;
  }
  log_line("telemetry", fmt::format("usage.tsv: {} key(s) merged, {} row(s) kept", n, kept));
  return n;
}

// Negative numbers, fractions and other types count as 0, so a damaged entry does not stop the
// merge.
std::uint64_t non_negative(const Json& value) { return value.is_number_unsigned() ? value.get<std::uint64_t>() : 0; }

// Adds one tool day to the JSON: "days" holds [calls, failures] under day and tool, and "errors"
// holds a list of [signature, count] under the same two keys. Without new samples the stored
// errors stay as they are.
void merge_tool_day(Json& root, const DayKey& key, const ToolDay& day) {
  Json& days = ensure_object_member(ensure_object_member(root, "days"), key.first);
  std::uint64_t calls = 0, failures = 0;
  if (auto old = days.find(key.second); old != days.end() && old->is_array()) {
    if (!old->empty()) calls = non_negative((*old)[0]);
    if (old->size() > 1) failures = non_negative((*old)[1]);
  }
  days[key.second] = Json::array({calls + day.calls, failures + day.failures});
  if (day.samples.empty()) return;
  Json& errors = ensure_object_member(ensure_object_member(root, "errors"), key.first);
  std::vector<std::pair<std::string, std::uint64_t>> list;
  if (auto old = errors.find(key.second); old != errors.end() && old->is_array()) {
    for (const auto& item : *old)
      if (item.is_array() && item.size() >= 2 && item[0].is_string() && item[1].is_number_unsigned())
        list.emplace_back(item[0].get<std::string>(), item[1].get<std::uint64_t>());
  }
  for (const auto& [signature, count] : day.samples) {
    auto same = std::find_if(list.begin(), list.end(), [&](const auto& pair) { return pair.first == signature; });
    if (same != list.end())
      same->second += count;
    else
      list.emplace_back(signature, count);
  }
  // Highest count first, with ties in text order so that the result does not depend on the order
  // of arrival. Stored a 5, b 4, c 2 with a new d 3 leaves a, b and d; if c returns later, it
  // starts again from its new count.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (list.size() > 3) list.resize(3);
  Json out = Json::array();
  for (const auto& [signature, count] : list) out.push_back(Json::array({signature, count}));
  errors[key.second] = std::move(out);
}

std::size_t flush_tools(const HomeTally& tally) {
  const std::size_t n = tally.tools.size();
  const fs::path ledger = tally.home / "tool-failures.json";
  auto folder = make_folder(tally.home);
  auto lock = folder ? lock_beside(ledger) : std::unexpected(folder.error());
  if (!lock) {
    log_line("telemetry", fmt::format("tool-failures.json: {} tool day(s) not written: {}", n, lock.error().text()));
    return 0;
  }
  Json root = load_tool_failures(ledger);
  for (const auto& [key, day] : tally.tools) merge_tool_day(root, key, day);
  const std::string oldest = day_text_back(29);
  // "reported" is not filled here, but it is cut to the same 30 days as the other two.
  for (const char* member : {"days", "errors", "reported"}) {
    if (!root.contains(member)) continue;
    Json& dated = ensure_object_member(root, member);
    std::vector<std::pair<std::string, Json>> kept;
    // The values are moved out of the old object, which is replaced as a whole a few lines on.
    for (auto& [day, value] : dated.items())
      if (day >= oldest) kept.emplace_back(day, std::move(value));
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json sorted = Json::object();
    for (auto& [day, value] : kept) sorted[day] = std::move(value);
    dated = std::move(sorted);
  }
  // Bytes that are not UTF-8 are replaced on output; the JSON library's default would throw on
  // them.
  auto written = replace_file_atomically(ledger, root.dump(-1, ' ', false, Json::error_handler_t::replace));
  (void)::flock(lock->get(), LOCK_UN);
  if (!written) {
    log_line("telemetry", fmt::format("tool-failures.json: {} tool day(s) not written: {}", n, written.error().text()));
    return 0;
  }
  log_line("telemetry", fmt::format("tool-failures.json: {} tool day(s) merged", n));
  return n;
}

}  // namespace

std::string local_day_text() { return day_text_back(0); }

// Drops control characters and keeps at most 96 code points. A tab or line break in a name would
// otherwise split its row in usage.tsv. Nothing left means no name, and the record functions then
// count nothing.
std::optional<std::string> clean_event_name(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  std::string_view rest = trim(name);
  for (std::size_t at = 0; at < rest.size() && kept < 96;) {
    auto [cp, length] = code_point_at(rest, at);
    // A zero length would leave the loop standing still, so it moves on by at least one byte.
    if (length == 0) length = 1;
    if (!(cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))) {
      out.append(rest.substr(at, length));
      ++kept;
    }
    at += length;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Reduces an error to a form that repeats, so similar failures are counted together: the first
// line that is not blank, with the home folder as "~", each run of digits as "#" and at most 120
// characters. "timeout after 3000 ms at 10:42" becomes "timeout after # ms at #:#".
std::string error_signature(std::string_view error) {
  std::string_view first;
  bool found = false;
  for (std::string_view rest = error; !found && !rest.empty();) {
    auto line = trim(next_line(rest));
    if (!line.empty()) {
      first = line;
      found = true;
    }
  }
  if (!found) return {};
  std::string text(first);
  const std::string home = home_dir().string();
  // A home of "/" would turn every slash into "~", and an empty one would match forever.
  if (home.size() >= 2) {
    std::string replaced;
    std::size_t at = 0;
    for (auto hit = text.find(home); hit != std::string::npos; hit = text.find(home, at)) {
      replaced.append(text, at, hit - at).append("~");
      at = hit + home.size();
    }
    text = replaced.append(text, at);
  }
  std::string out;
  std::size_t written = 0;
  bool in_digits = false;
  for (std::size_t at = 0; at < text.size() && written < 120;) {
    auto [cp, length] = code_point_at(text, at);
    if (length == 0) length = 1;
    if (cp >= '0' && cp <= '9') {
      if (!in_digits) {
        out += '#';
        ++written;
      }
      in_digits = true;
    } else if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
      // A control character is left out but still ends a run of digits, so two numbers parted by a
      // tab give "##".
      in_digits = false;
    } else {
      in_digits = false;
      out.append(text, at, length);
      ++written;
    }
    at += length;
  }
  return std::string(trim(out));
}

bool telemetry_home_skipped(const fs::path& data) {
  const std::string text = data.string();
  if (text.empty() || text.front() != '/') return true;
  // Test builds never count into the user's own data folder.
  return test_logs_dir().has_value() && data == home_dir() / ".brindlemor";
}

void record_telemetry_event(const fs::path& data, std::string_view event, bool failed) {
  auto name = clean_event_name(event);
  if (!name) return;
  const std::string day = local_day_text();
  if (telemetry_home_skipped(data)) return;
  // Copied out under the lock, since another thread may swap the tally away as soon as it is
  // released.
  std::size_t size, homes;
  {
    std::lock_guard lock(g_tally_mutex);
    auto& tally = tally_of(data);
    auto& counts = tally.usage[{day, *name}];
    counts.count += 1;
    if (failed) counts.failed += 1;
    size = tally.usage.size() + tally.tools.size();
    homes = g_tallies.size();
  }
  after_record(size, homes);
}

void record_tool_call(const fs::path& data, std::string_view tool, const std::optional<std::string>& error) {
  record_tool_call_on(data, local_day_text(), tool, error);
}

// Counts the call twice over: in the usage rows under "tool." and the name, and in the tool days,
// which also keep failures by signature. The signature is worked out before the lock is taken, to
// hold it briefly.
void record_tool_call_on(const fs::path& data, std::string_view day, std::string_view tool,
                         const std::optional<std::string>& error) {
  auto name = clean_event_name(tool);
  if (!name) return;
  std::optional<std::string> signature;
  if (error) signature = error_signature(*error);
  if (telemetry_home_skipped(data)) return;
  std::size_t size, homes;
  {
    std::lock_guard lock(g_tally_mutex);
    auto& tally = tally_of(data);
    auto& counts = tally.usage[{std::string(day), "tool." + *name}];
    counts.count += 1;
    if (error) counts.failed += 1;
    auto& entry = tally.tools[{std::string(day), *name}];
    entry.calls += 1;
    if (error) {
      entry.failures += 1;
      if (!signature->empty()) {
        auto same = std::find_if(entry.samples.begin(), entry.samples.end(),
                                 [&](const auto& sample) { return sample.first == *signature; });
        if (same != entry.samples.end()) {
          same->second += 1;
        } else {
          // A full list gives up its lowest count, and among equals the last one, so a new
          // signature gets a place.
          if (entry.samples.size() >= kMostSamples) {
            std::stable_sort(entry.samples.begin(), entry.samples.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            entry.samples.pop_back();
          }
          entry.samples.emplace_back(*signature, 1);
        }
      }
    }
    size = tally.usage.size() + tally.tools.size();
    homes = g_tallies.size();
  }
  after_record(size, homes);
}

// Returns the number of keys written, not of events. One tool call flushed into both files gives
// 2, and a file that could not be written adds 0.
std::size_t flush_telemetry() {
  std::lock_guard flush(g_flush_mutex);
  std::vector<HomeTally> tallies;
  {
    std::lock_guard lock(g_tally_mutex);
    tallies.swap(g_tallies);
  }
  std::size_t written = 0;
  for (const auto& tally : tallies) {
    if (!tally.usage.empty()) written += flush_usage(tally);
    if (!tally.tools.empty()) written += flush_tools(tally);
  }
  return written;
}

Json load_tool_failures(const fs::path& file) {
  auto text = posix::read_file(file);
  // A file that is missing or cannot be read gives an empty object without a log line; only
  // content that is not a JSON object is logged.
  if (!text) return Json::object();
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) {
    log_line("telemetry", "tool-failures.json did not read as an object: starting over");
    return Json::object();
  }
  return std::move(*parsed);
}

// Writes a temporary file and renames it over the target, so a reader finds either the old content
// or the new. On failure the temporary file is removed and the old one stays.
IoResult<void> replace_file_atomically(const fs::path& path, std::string_view bytes) {
  static std::atomic<std::uint64_t> counter{0};
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (auto made = make_folder(folder); !made) return made;
  // It lies in the target's folder because a rename cannot cross file systems. The process id and
  // the counter keep processes and threads from sharing a name.
  const fs::path temp = folder / fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(), counter++);
  auto fd = posix::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return std::unexpected(fd.error());
  if (auto wrote = posix::write_all(fd->get(), bytes); !wrote) {
    (void)posix::unlink(temp);
    return wrote;
  }
  fd->reset();
  if (auto moved = posix::rename(temp, path); !moved) {
    (void)posix::unlink(temp);
    return moved;
  }
  return {};
}

// Creates a missing member and replaces one of another type by an empty object, losing its old
// value. The reference points into the parent, which must outlive it.
Json& ensure_object_member(Json& object, const std::string& key) {
  Json& member = object[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

}  // namespace bm::system
