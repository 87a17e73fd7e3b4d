#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bm::system {

// One place where the window saw the user fight it: a kind ("rage", "dead", "uturn"),
// the screen and the element, with how often and when (seconds since 1970, fractional).
struct FrictionSpot {
  std::string kind;
  std::string screen;
  std::string element;
  std::uint64_t count = 0;
  double first = 0;
  double last = 0;
  std::optional<std::string> issue;  // the ticket key filed for the spot
  std::uint64_t reported = 0;        // the count when it was last reported; 0 = never
  bool operator==(const FrictionSpot&) const = default;
};

// What the window reports in one go: a kind, where, and how many times.
struct FrictionEvent {
  std::string kind;
  std::string screen;
  std::string element;
  std::uint64_t count = 0;
};

inline constexpr std::size_t kFrictionBatchLimit = 64;
inline constexpr std::uint64_t kFrictionEventLimit = 1000;
inline constexpr std::size_t kFrictionSpotLimit = 120;

struct FrictionSummary {
  std::vector<FrictionSpot> entries;
  std::map<std::string, std::uint64_t> totals;  // counts summed by kind
};

// The spots of the text of `logs/friction.json`: an object whose "spots" holds them (or
// the same record as a one-element array). Any flaw, one bad spot included, gives none.
std::vector<FrictionSpot> parse_friction_spots(std::string_view text);
// The log's compact JSON text, spots in list order.
std::string friction_log_text(std::span<const FrictionSpot> spots);

// The spots kept in `logs/friction.json` of the data folder; a missing or unreadable
// file, or any flaw in it, gives an empty list. Nothing is logged.
std::vector<FrictionSpot> read_friction_log(const std::filesystem::path& data);
// Replaces the log through `friction.json.tmp`; a failed write leaves the old file.
void write_friction_log(const std::filesystem::path& data, std::span<const FrictionSpot> spots);
// The spots with their totals by kind, for the autonomy snapshot.
FrictionSummary read_friction_summary(const std::filesystem::path& data);

// A screen or element name in the log's form, or none for one that carries an address
// (an at sign) or no letter at all.
std::optional<std::string> normalize_friction_label(std::string_view name);
// Adds a batch of window events to the log at `now` (seconds since 1970): the first 64
// are looked at, unknown kinds, rejected names and zero counts dropped, each counting
// at most 1000; the 120 busiest spots are kept. Writes only when an event was taken.
void record_friction(const std::filesystem::path& data, std::span<const FrictionEvent> events, double now);

}  // namespace bm::system
