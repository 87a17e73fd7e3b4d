/*
 * Loads, merges and saves the daily memory record. Reading parses the file, folds the stored peak
 * into the days and then drops what belongs to another local day; writing folds the peak in again
 * and replaces the file only when its bytes would change. Text that does not parse gives an empty
 * record on reading but blocks writing, so the file's content survives. Unknown keys travel
 * through `extra` from parsing to writing.
 */
#include "system/memory_today.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "system/atomic_file.h"
#include "system/daily_memory.h"
#include "system/expected.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"

namespace bm::system {

namespace fs = std::filesystem;

namespace {

// The positions are the case numbers in read_today_record; a new key needs both.
constexpr std::array<std::string_view, 5> kTodayKeys = {"peak", "days", "sleptDay", "slept", "names"};

JsonReader::Result<MemoryToday> read_today_record(JsonReader& r) {
  MemoryToday record;
  if (r.peek() != '{') return std::unexpected(r.type_error("struct TodayRecord"));
  SeenKeys seen;
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    int index = key_index(kTodayKeys, *key);
    if (index < 0) {
      // The key is copied so that it does not depend on how long the reader keeps the viewed text.
      std::string name(*key);
      Json value = BM_TRY(r.read_value());
      record.extra.set(name, std::move(value));
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(duplicate_field(*key)));
    switch (index) {
      case 0:
        // A null counts as no peak, and the key is still marked as seen, so a second "peak" is
        // refused.
        if (r.take_null()) break;
        record.peak = BM_TRY(read_peak(r));
        break;
      case 1:
        BM_TRY(r.begin_array());
        while (true) {
          bool more = BM_TRY(r.next_element());
          if (!more) break;
          Peak peak = BM_TRY(read_peak(r));
          record.days.push_back(std::move(peak));
        }
        break;
      case 2: record.slept_day = BM_TRY(r.read_opt_f64()); break;
      case 3:
        BM_TRY(r.begin_object());
        while (true) {
          std::optional<std::string_view> id;
          id = BM_TRY(r.next_key());
          if (!id) break;
          std::string name(*id);
          std::uint64_t bytes = BM_TRY(r.read_u64());
          // A repeated id is kept as a second pair here; when the record is written, the later
          // amount replaces the earlier one.
          record.slept.emplace_back(std::move(name), bytes);
        }
        break;
      case 4:
        BM_TRY(r.begin_object());
        while (true) {
          std::optional<std::string_view> id;
          id = BM_TRY(r.next_key());
          if (!id) break;
          std::string name(*id);
          std::string text = BM_TRY(r.read_string());
          record.names.emplace_back(std::move(name), std::move(text));
        }
        break;
    }
  }
  return record;
}

// Peak times count from 2001 while the date comparison takes Unix time, hence the shift on both
// sides.
bool same_day_as(const Peak& a, const Peak& b) { return same_local_date(a.at + kSince2001, b.at + kSince2001); }

}  // namespace

fs::path memory_today_path(const fs::path& data) { return data / "memory-today.json"; }

std::expected<MemoryToday, std::string> parse_memory_today(std::string_view text) {
  JsonReader reader(text);
  auto record = read_today_record(reader);
  if (!record) return std::unexpected(record.error());
  // Text after the closing brace makes the whole record unreadable.
  if (auto end = reader.expect_end(); !end) return std::unexpected(end.error());
  return record;
}

std::string memory_today_text(const MemoryToday& record) {
  Json out = Json::object();
  if (record.peak) out["peak"] = write_peak(*record.peak);
  if (record.slept_day) out["sleptDay"] = *record.slept_day;
  // Starting from an object writes an empty list as {}; a plain Json would be null, which the
  // reader's begin_object does not expect.
  Json slept = Json::object();
  for (const auto& [id, bytes] : record.slept) slept[id] = bytes;
  out["slept"] = std::move(slept);
  Json names = Json::object();
  for (const auto& [id, name] : record.names) names[id] = name;
  out["names"] = std::move(names);
  Json days = Json::array();
  for (const auto& peak : record.days) days.push_back(write_peak(peak));
  out["days"] = std::move(days);
  // An extra key never overwrites one written above.
  for (const auto& [key, value] : record.extra)
    if (!out.contains(key)) out[key] = value;
  return json_text(out, JsonLayout::indented);
}

std::vector<Peak> merge_day_peak(const std::vector<Peak>& days, const std::optional<Peak>& peak) {
  std::vector<Peak> merged;
  // Keeps one entry per local date in `merged`, so the first match is the only one. Monday 5 GB,
  // Tuesday 3 GB and a peak of Tuesday 4 GB end as Tuesday 4 GB, Monday 5 GB. Equal totals keep
  // the entry already held.
  auto fold = [&](const Peak& next) {
    for (auto& held : merged) {
      if (!same_day_as(held, next)) continue;
      if (next.total > held.total) held = next;
      return;
    }
    merged.push_back(next);
  };
  for (const auto& day : days) fold(day);
  if (peak) fold(*peak);
  // Sorting has to come before the cut to seven, so that the oldest days are the ones to go.
  std::stable_sort(merged.begin(), merged.end(), [](const Peak& a, const Peak& b) { return a.at > b.at; });
  if (merged.size() > 7) merged.resize(7);
  return merged;
}

MemoryToday read_memory_today(const fs::path& data, double now) {
  fs::path file = memory_today_path(data);
  auto bytes = posix::read_file(file);
  if (!bytes) return {};
  auto parsed = parse_memory_today(*bytes);
  if (!parsed) {
    // Only the record in memory starts empty; the file is not changed here.
    log_line("memory", fmt::format("{} does not read: starting the day's memory over", file.string()));
    return {};
  }
  MemoryToday record = std::move(*parsed);
  // The fold must come before the reset below: a peak stored yesterday moves into the days first
  // and would otherwise be lost.
  record.days = week_peaks(merge_day_peak(record.days, record.peak), now);
  if (record.peak && !same_local_date(record.peak->at + kSince2001, now)) record.peak.reset();
  // Amounts without a day cannot be dated, so they are dropped just like those of another day,
  // together with their names.
  if (!record.slept_day || !same_local_date(*record.slept_day + kSince2001, now)) {
    record.slept_day.reset();
    record.slept.clear();
    record.names.clear();
  }
  return record;
}

std::expected<void, std::string> write_memory_today(const fs::path& data, const MemoryToday& record) {
  fs::path file = memory_today_path(data);
  // The copy leaves the caller's record as it was; today's peak is then written both under "peak"
  // and in "days".
  MemoryToday merged = record;
  merged.days = merge_day_peak(record.days, record.peak);
  std::string text = memory_today_text(merged);
  if (auto held = posix::read_file(file)) {
    // Comparing text first spares both the parse and the write when nothing changed.
    if (*held == text) return {};
    if (!parse_memory_today(*held)) {
      log_line("memory", fmt::format("{} does not read: left as it is, today's memory is not saved", file.string()));
      return std::unexpected(fmt::format("{} does not read", file.string()));
    }
  }
  AtomicWrite how;
  how.private_folder = false;
  how.durable = false;
  // The process id in the name, as in `.memory-today.json.1234.tmp`, keeps two running programs
  // from sharing a temporary file.
  how.temp = file.parent_path() / fmt::format(".{}.{}.tmp", file.filename().string(), ::getpid());
  if (auto written = write_file_atomic(file, text, how); !written) return std::unexpected(written.error().text());
  return {};
}

}  // namespace bm::system
