/*
 * Keeps one usage-limit mark per engine in a JSON file and tells whether a mark is still live. The
 * functions that change a mark hold the store's lock while they read the live marks, edit the map
 * and rewrite the whole file, so marks past their end drop out at the next write. Callers use Unix
 * seconds while the file and Spent count from 2001, so kEpoch2001 is subtracted on the way in and
 * added on the way out. Reading and saving take no lock themselves, which lets the changing
 * functions call both while holding it.
 */
#include "agent/limit_records.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <memory>

#include "agent/limit_reset.h"
#include "agent/state_file.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::agent {
namespace {

constexpr std::string_view kTag = "fallback";

// Claude is absent on purpose of the rules below: the functions that test this ignore it, and its
// mark is written by mark_claude_models_spent instead.
bool takes_engine_marks(std::string_view engine) {
  return engine == "codex" || engine == "antigravity" || engine == "grok" || engine == "dadi";
}

// Entries are never removed from the static table, so the returned pointer stays valid for stores
// of any lifetime. The key is the normalised text of the path: "a/./b.json" and "a/b.json" share
// one mutex.
std::mutex* lock_for(const std::filesystem::path& path) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard guard(table_lock);
  auto& slot = table[path.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return slot.get();
}

// Null is accepted and gives no value with `ok` untouched; another type clears `ok`. The flag is
// never set back to true, so one flag can collect the outcome of several calls.
std::optional<double> number_or_null(const Json& value, bool* ok) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number()) {
    *ok = false;
    return std::nullopt;
  }
  return value.get<double>();
}

// Reads three shapes of a mark. A bare number is a Unix time and is shifted to 2001 seconds; an
// array [until, noted] and an object already hold 2001 seconds. For example, [700, null] gives
// until 700 and takes the file's modification time as the noted time.
[[nodiscard]] std::expected<Spent, std::string> decode_member(const std::string& name, const Json& value,
                                                std::optional<double> modified) {
  if (value.is_number()) return Spent{value.get<double>() - kEpoch2001, modified};
  bool ok = true;
  Spent spent;
  if (value.is_array()) {
    if (value.size() != 2) return std::unexpected(name + ": an array mark needs exactly two numbers");
    auto until = number_or_null(value[0], &ok);
    // number_or_null lets null pass, but an end time is required, so a missing value has to clear
    // the flag here. The same holds for the object form.
    if (!until) ok = false;
    spent.until = until.value_or(0);
    spent.noted_at = number_or_null(value[1], &ok);
  } else if (value.is_object()) {
    auto until = value.find("until");
    if (until == value.end()) return std::unexpected(name + ": missing field `until`");
    auto u = number_or_null(*until, &ok);
    if (!u) ok = false;
    spent.until = u.value_or(0);
    if (auto noted = value.find("notedAt"); noted != value.end()) spent.noted_at = number_or_null(*noted, &ok);
  } else {
    return std::unexpected(name + ": a mark is an object, an array or a number");
  }
  if (!ok) return std::unexpected(name + ": a time is not a number");
  // Without a noted time of its own, a mark is dated by the file's last change. It stays undated
  // only if that could not be read either.
  if (!spent.noted_at) spent.noted_at = modified;
  return spent;
}

// Gives the file's modification time on the same 2001 scale as `notedAt`, with the fraction of a
// second kept.
std::optional<double> modified_2001(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9 - kEpoch2001;
}

// Cuts toward zero, so 119 seconds give 1. The guards come before the cast because converting NaN
// or a value outside the range of long long is undefined; 9.2e18 lies just inside that range.
long long whole_minutes(double seconds) {
  double minutes = std::trunc(seconds / 60);
  if (std::isnan(minutes)) return 0;
  if (minutes >= 9.2e18) return std::numeric_limits<long long>::max();
  if (minutes <= -9.2e18) return std::numeric_limits<long long>::min();
  return static_cast<long long>(minutes);
}

}  // namespace

EngineLimitsStore::EngineLimitsStore(const std::filesystem::path& data_folder)
    : m_path(data_folder / "agent-limits.json"), m_lock(lock_for(m_path)) {}

EngineLimitsStore::EngineLimitsStore(FileTag, std::filesystem::path file)
    : m_path(std::move(file)), m_lock(lock_for(m_path)) {}

EngineLimitsStore EngineLimitsStore::at_file(const std::filesystem::path& limits_file) {
  return EngineLimitsStore(FileTag{}, limits_file);
}

// The read is all or nothing: one malformed member gives an empty map, not the members that did
// parse.
EngineMarks read_engine_spent(const EngineLimitsStore& store, double now) {
  EngineMarks marks;
  auto text = read_text_file(store.path());
  if (!text) return marks;
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(*text, &duplicates);
  auto fail = [&](const std::string& error) {
    system::log_line(kTag, "could not read the agents' usage limits: " + error);
    return EngineMarks{};
  };
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("the file is not a JSON object");
  // A repeated `until` or `notedAt` directly inside an engine's entry leaves it unclear which time
  // counts, so it fails the read. Repeats at other depths or of other keys do not.
  for (const auto& duplicate : duplicates)
    if (duplicate.path.size() == 1 && (duplicate.key == "until" || duplicate.key == "notedAt"))
      return fail(duplicate.path.front() + ": duplicate field `" + duplicate.key + "`");
  auto modified = modified_2001(store.path());
  const double cutoff = now - kEpoch2001;
  for (const auto& [name, value] : parsed->items()) {
    auto spent = decode_member(name, value, modified);
    if (!spent) return fail(spent.error());
    // The comparison is strict: a mark that ends exactly now is already over.
    if (spent->until > cutoff) marks[name] = *spent;
  }
  return marks;
}

void save_engine_limits(const EngineLimitsStore& store, const EngineMarks& marks) {
  Json object = Json::object();
  for (const auto& [engine, spent] : marks) {
    Json entry = Json::object();
    entry["until"] = spent.until;
    if (spent.noted_at) entry["notedAt"] = *spent.noted_at;
    object[engine] = std::move(entry);
  }
  if (auto written = replace_state_file(store.path(), system::json_text(object)); !written)
    system::log_line(kTag, "could not save the agents' usage limits: " + written.error());
}

void record_engine_limit(const EngineLimitsStore& store, std::string_view engine, std::string_view message,
                         double now) {
  if (!takes_engine_marks(engine)) return;
  std::optional<double> end;
  bool named = false;
  if (engine == "codex") {
    // Codex names times to the minute, so they are compared with the start of the current one: now
    // = 1000 gives 960.
    const std::int64_t minute = static_cast<std::int64_t>(std::floor(now / 60)) * 60;
    if (auto t = codex_retry_time(system::tail_code_points(message, 600), minute)) {
      if (static_cast<double>(*t) > now) {
        end = static_cast<double>(*t);
        named = true;
      } else if (*t >= minute) {
        // The named minute is the current one, so the mark runs to the start of the next. With now
        // = 1000 and a named time of 960 the end is 1020. A time before 960 is ignored and the
        // duration below is tried.
        end = static_cast<double>(minute + 60);
        named = true;
      }
    }
  }
  // A duration in the message counts from now; without one the wait is half an hour. Neither sets
  // `named`, so this end cannot shorten an existing mark.
  if (!end) end = now + reset_duration(message).value_or(1800);
  const double until = *end - kEpoch2001;
  const double noted = now - kEpoch2001;

  // The lock must cover both the read and the save, or a change made in between would be
  // overwritten. The mutex is not recursive, so nothing called from here may take it again.
  std::lock_guard guard(store.lock());
  auto marks = read_engine_spent(store, now);
  std::string key(engine);
  auto old = marks.find(key);
  std::optional<double> old_until;
  if (old != marks.end()) old_until = old->second.until;
  double next = until;
  // A named clock time replaces the old end even when it is earlier; an estimate can only extend
  // it. With three hours left, a 30-minute guess changes nothing, while a named time one hour away
  // shortens the mark.
  if (old_until && !named) next = std::isnan(until) ? *old_until : std::max(*old_until, until);
  // The noted time moves forward even if the end does not, so only a reading taken after this
  // message can clear the mark.
  marks[key] = Spent{next, noted};
  save_engine_limits(store, marks);
  if (!old_until || (named && next != *old_until))
    system::log_line(kTag, fmt::format("{} is at its usage limit for {} more minute(s)", engine,
                                       whole_minutes(next - noted)));
}

std::optional<std::pair<double, double>> engine_limit_mark(const EngineLimitsStore& store, std::string_view engine,
                                                           double now) {
  auto marks = read_engine_spent(store, now);
  auto it = marks.find(std::string(engine));
  if (it == marks.end()) return std::nullopt;
  // The lowest value makes an undated mark older than a reading with an ordinary time, so
  // engine_limit_status can let such a reading clear it.
  double noted = it->second.noted_at ? *it->second.noted_at + kEpoch2001 : std::numeric_limits<double>::lowest();
  return std::pair{it->second.until + kEpoch2001, noted};
}

std::optional<double> engine_limited_until(const EngineLimitsStore& store, std::string_view engine, double now) {
  if (auto mark = engine_limit_mark(store, engine, now)) return mark->first;
  return std::nullopt;
}

// Takes the lock, unlike engine_limit_mark, so it must not be called by code that already holds
// it.
bool engine_has_limit_mark(const EngineLimitsStore& store, std::string_view engine) {
  std::lock_guard guard(store.lock());
  return read_engine_spent(store, unix_now()).contains(std::string(engine));
}

void forget_engine_limit(const EngineLimitsStore& store, std::string_view engine) {
  std::lock_guard guard(store.lock());
  auto marks = read_engine_spent(store, unix_now());
  // An expired mark was already dropped by the read and counts as absent here: no write and no log
  // line.
  if (marks.erase(std::string(engine)) == 0) return;
  save_engine_limits(store, marks);
  system::log_line(kTag, fmt::format("{} ran again before its noted reset: its usage limit is forgotten", engine));
}

void mark_engine_spent_from_reading(const EngineLimitsStore& store, std::string_view engine, double until) {
  const double now = unix_now();
  // Written as a negated comparison so that a NaN end is refused as well as a past one.
  if (!takes_engine_marks(engine) || !(until > now)) return;
  std::lock_guard guard(store.lock());
  auto marks = read_engine_spent(store, now);
  std::string key(engine);
  auto it = marks.find(key);
  bool had = it != marks.end();
  double next = until - kEpoch2001;
  // A reading may extend a live mark but not shorten it.
  if (had) next = std::max(next, it->second.until);
  marks[key] = Spent{next, now - kEpoch2001};
  save_engine_limits(store, marks);
  if (!had)
    system::log_line(kTag, fmt::format("{} marked spent from live quota read for {} more minute(s)", engine,
                                       whole_minutes(until - now)));
}

void clear_engine_limit_after_newer_reading(const EngineLimitsStore& store, std::string_view engine,
                                            double reading_time) {
  if (!takes_engine_marks(engine)) return;
  std::lock_guard guard(store.lock());
  auto marks = read_engine_spent(store, unix_now());
  auto it = marks.find(std::string(engine));
  // An undated mark cannot be ordered against the reading, so it is kept. The next test is strict
  // too: a reading from the same instant as the mark does not clear it.
  if (it == marks.end() || !it->second.noted_at) return;
  if (!(reading_time - kEpoch2001 > *it->second.noted_at)) return;
  marks.erase(it);
  save_engine_limits(store, marks);
  system::log_line(
      kTag, fmt::format("newer {} usage is below its limits: cleared the engine's usage-limit mark", engine));
}

// Works on the limits file directly, not on a data folder, and follows the same extend-only rule
// as mark_engine_spent_from_reading.
void mark_claude_models_spent(const std::filesystem::path& limits_file, double until) {
  const double now = unix_now();
  if (!(until > now)) return;
  auto store = EngineLimitsStore::at_file(limits_file);
  std::lock_guard guard(store.lock());
  auto marks = read_engine_spent(store, now);
  auto it = marks.find("claude");
  bool had = it != marks.end();
  double next = until - kEpoch2001;
  if (had) next = std::max(next, it->second.until);
  marks["claude"] = Spent{next, now - kEpoch2001};
  save_engine_limits(store, marks);
  if (!had)
    system::log_line(kTag, fmt::format("claude has no model left on any signed-in account for {} more minute(s)",
                                       whole_minutes(until - now)));
}

}  // namespace bm::agent
