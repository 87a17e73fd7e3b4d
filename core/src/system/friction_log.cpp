/*
 * Keeps counts of friction events per kind, screen and element in a JSON file under the data
 * folder. record_friction loads the whole log, merges a batch of events into it, trims it and
 * writes it back, while read_friction_summary adds the counts up by kind. Reading is all or
 * nothing: a log that is absent, not UTF-8 or malformed counts as empty. Labels are normalized
 * before they are compared or stored, so variants of one name share a spot.
 */
#include "system/friction_log.h"

#include <algorithm>
#include <array>
#include <limits>

#include "system/atomic_file.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::system {
namespace {

using Result = JsonReader::Result<void>;

// The order carries meaning: a key's index selects the case in read_spot_value, is its place in
// the array form and its mark in the seen set. The required keys must stay in front, because both
// forms check them as a prefix.
constexpr std::array<std::string_view, 8> kSpotKeys = {"kind",  "screen", "element", "count",
                                                        "first", "last",   "issue",   "reported"};
constexpr std::size_t kRequiredSpotKeys = 6;  // kind through last

Result read_spot_value(JsonReader& r, FrictionSpot& spot, std::size_t index) {
  // Moves a successful read into the field, or passes the reader's error on and leaves the field
  // untouched.
  auto into = [](auto value, auto& out) -> Result {
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
  };
  switch (index) {
    case 0: return into(r.read_string(), spot.kind);
    case 1: return into(r.read_string(), spot.screen);
    case 2: return into(r.read_string(), spot.element);
    case 3: return into(r.read_u64(), spot.count);
    case 4: return into(r.read_f64(), spot.first);
    case 5: return into(r.read_f64(), spot.last);
    case 6: return into(r.read_opt_string(), spot.issue);
    default: return into(r.read_u64(), spot.reported);
  }
}

// Accepts a spot as an object or as an array of values. Fields that were left out keep the
// defaults of FrictionSpot.
JsonReader::Result<FrictionSpot> read_spot(JsonReader& r) {
  FrictionSpot spot;
  if (r.peek() == '[') {
    // The positional form: values in key order, trailing optional ones may be left out.
    if (auto begin = r.begin_array(); !begin) return std::unexpected(std::move(begin.error()));
    std::size_t i = 0;
    for (;; ++i) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      // There are eight keys, so a ninth value is an error.
      if (i == kSpotKeys.size()) return std::unexpected(r.error("trailing characters"));
      if (auto read = read_spot_value(r, spot, i); !read) return std::unexpected(std::move(read.error()));
    }
    // Here i is the number of values read, and so also the index of the first one missing: an
    // array of four values is reported as lacking "first".
    if (i < kRequiredSpotKeys) return std::unexpected(r.error(missing_field(kSpotKeys[i])));
    return spot;
  }
  if (auto begin = r.begin_object(); !begin) return std::unexpected(std::move(begin.error()));
  SeenKeys seen;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    int index = key_index(kSpotKeys, **key);
    if (index < 0) {
      // Unknown keys are skipped with their values, so a log with additional fields still loads. A
      // known key given twice is an error.
      if (auto skip = r.skip_value(); !skip) return std::unexpected(std::move(skip.error()));
      continue;
    }
    if (!seen.mark(index)) return std::unexpected(r.error(duplicate_field(**key)));
    if (auto read = read_spot_value(r, spot, static_cast<std::size_t>(index)); !read)
      return std::unexpected(std::move(read.error()));
  }
  for (std::size_t i = 0; i < kRequiredSpotKeys; ++i)
    if (!seen.has(static_cast<int>(i))) return std::unexpected(r.error(missing_field(kSpotKeys[i])));
  return spot;
}

// Reads the log as an object with a "spots" key or as an array whose one element is the list of
// spots. An empty array, or an object without that key, gives no spots and no error.
JsonReader::Result<std::vector<FrictionSpot>> read_log(JsonReader& r) {
  if (r.peek() == '[') {
    if (auto begin = r.begin_array(); !begin) return std::unexpected(std::move(begin.error()));
    std::vector<FrictionSpot> spots;
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return spots;
    auto read = read_array_of(r, read_spot);
    if (!read) return std::unexpected(std::move(read.error()));
    more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    // The outer array may hold just the list, so a second element makes the log malformed.
    if (*more) return std::unexpected(r.error("trailing characters"));
    return std::move(*read);
  }
  if (auto begin = r.begin_object(); !begin) return std::unexpected(std::move(begin.error()));
  std::vector<FrictionSpot> spots;
  bool seen = false;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    if (**key != "spots") {
      if (auto skip = r.skip_value(); !skip) return std::unexpected(std::move(skip.error()));
      continue;
    }
    if (seen) return std::unexpected(r.error(duplicate_field("spots")));
    seen = true;
    auto read = read_array_of(r, read_spot);
    if (!read) return std::unexpected(std::move(read.error()));
    spots = std::move(*read);
  }
  return spots;
}

// Formats the count as an integer, so large values do not lose digits by passing through a double.
void write_u64(JsonWriter& w, std::uint64_t value) { w.raw(std::to_string(value)); }

}  // namespace

std::vector<FrictionSpot> parse_friction_spots(std::string_view text) {
  if (!is_valid_utf8(text)) return {};
  JsonReader reader(text);
  auto spots = read_log(reader);
  // Text left over after the log also makes it invalid, and then even the spots already read are
  // discarded.
  if (!spots || !reader.expect_end()) return {};
  return std::move(*spots);
}

std::string friction_log_text(std::span<const FrictionSpot> spots) {
  JsonWriter w;
  w.begin_object();
  w.key("spots");
  w.begin_array();
  for (const auto& spot : spots) {
    w.begin_object();
    w.key("kind");
    w.string(spot.kind);
    w.key("screen");
    w.string(spot.screen);
    w.key("element");
    w.string(spot.element);
    w.key("count");
    write_u64(w, spot.count);
    w.key("first");
    w.floating(spot.first);
    w.key("last");
    w.floating(spot.last);
    w.entry_if("issue", spot.issue);
    w.key("reported");
    write_u64(w, spot.reported);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

std::vector<FrictionSpot> read_friction_log(const std::filesystem::path& data) {
  auto text = posix::read_file(data / "logs" / "friction.json");
  if (!text) return {};
  return parse_friction_spots(*text);
}

void write_friction_log(const std::filesystem::path& data, std::span<const FrictionSpot> spots) {
  const auto folder = data / "logs";
  // A failed write leaves the old log, and the caller has nothing to do about it.
  (void)write_file_atomic(folder / "friction.json", friction_log_text(spots), {.temp = folder / "friction.json.tmp"});
}

FrictionSummary read_friction_summary(const std::filesystem::path& data) {
  FrictionSummary summary;
  summary.entries = read_friction_log(data);
  for (const auto& spot : summary.entries) {
    auto& total = summary.totals[spot.kind];
    // Stops at the largest value instead of wrapping. The test subtracts first, as the sum itself
    // could overflow: with a total 3 below the maximum, a count of 5 gives the maximum.
    total = spot.count > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                           : total + spot.count;
  }
  return summary;
}

// Reduces a name to lowercase ASCII letters, a few punctuation marks and one '#' per run of
// digits; other bytes are dropped. "/Users/42/" becomes "/users/#/" and, with its ends trimmed,
// "users/#". Names containing '@' give none.
std::optional<std::string> normalize_friction_label(std::string_view name) {
  if (name.find('@') != std::string_view::npos) return std::nullopt;
  constexpr std::size_t kLimit = 64;
  std::string out;
  bool in_digits = false;
  for (char c : name) {
    // Each input byte adds at most one character, so the result cannot exceed the limit. Trimming
    // comes later and may shorten it further.
    if (out.size() >= kLimit) break;
    const bool digit = c >= '0' && c <= '9';
    if (digit) {
      if (!in_digits) out += '#';
      in_digits = true;
      continue;
    }
    // A dropped character also ends a run of digits, so "tab 1,234" gives "tab##".
    in_digits = false;
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || c == '#' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_')
      out += c;
  }
  auto edge = [](char c) { return c == '.' || c == '/'; };
  std::size_t begin = 0, end = out.size();
  while (begin < end && edge(out[begin])) ++begin;
  while (end > begin && edge(out[end - 1])) --end;
  out = out.substr(begin, end - begin);
  // A label needs at least one letter: "12/34" is reduced to "#/#" and refused, as is an empty
  // name.
  if (std::none_of(out.begin(), out.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
  return out;
}

void record_friction(const std::filesystem::path& data, std::span<const FrictionEvent> events, double now) {
  auto spots = read_friction_log(data);
  bool taken = false;
  // The limit applies to events looked at, so those skipped below use it up too.
  for (const auto& event : events.first(std::min(events.size(), kFrictionBatchLimit))) {
    if (event.kind != "uturn" && event.kind != "rage" && event.kind != "dead") continue;
    if (event.count == 0) continue;
    auto screen = normalize_friction_label(event.screen);
    auto element = normalize_friction_label(event.element);
    if (!screen || !element) continue;
    // Caps what a single event can add to a spot.
    const std::uint64_t count = std::min(event.count, kFrictionEventLimit);
    // Set only for events that pass all checks; without one the function returns before touching
    // the file.
    taken = true;
    auto it = std::find_if(spots.begin(), spots.end(), [&](const FrictionSpot& spot) {
      return spot.kind == event.kind && spot.screen == *screen && spot.element == *element;
    });
    if (it != spots.end()) {
      it->count = it->count > std::numeric_limits<std::uint64_t>::max() - count ? std::numeric_limits<std::uint64_t>::max()
                                                                               : it->count + count;
      it->last = now;
    } else {
      // The labels can be moved here because the search above is finished. A new spot has the same
      // first and last time, no issue and nothing reported.
      spots.push_back({event.kind, std::move(*screen), std::move(*element), count, now, now, std::nullopt, 0});
    }
  }
  if (!taken) return;
  if (spots.size() > kFrictionSpotLimit) {
    // Puts the highest counts first and, among equal counts, the most recently seen, so the resize
    // drops rare and old spots. A spot just added with count 1 is itself dropped if enough others
    // have more. Below the limit the log keeps its order, with new spots at the end.
    std::stable_sort(spots.begin(), spots.end(), [](const FrictionSpot& a, const FrictionSpot& b) {
      if (a.count != b.count) return a.count > b.count;
      return a.last > b.last;
    });
    spots.resize(kFrictionSpotLimit);
  }
  write_friction_log(data, spots);
}

}  // namespace bm::system
