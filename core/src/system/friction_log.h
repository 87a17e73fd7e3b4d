#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bm::system {

// One place where the window saw the user fight it: a kind ("rage", "dead", "uturn"),
// the screen and the element, with how often and when (seconds since 1970, fractional).
struct FrictionSpot {
  std::string kind;
  std::string screen;
  std::string element;
  std::int64_t count = 0;
  double first = 0;
  double last = 0;
  std::optional<std::string> issue;
  std::int64_t reported = 0;
  bool operator==(const FrictionSpot&) const = default;
};

struct FrictionSummary {
  std::vector<FrictionSpot> entries;
  std::map<std::string, std::int64_t> totals;  // counts summed by kind
};

// `logs/friction.json` of the data folder: an object whose "spots" holds the spots, or
// the older bare array. A missing file or any text that breaks the form gives nothing.
FrictionSummary read_friction_summary(const std::filesystem::path& data);
std::vector<FrictionSpot> parse_friction_spots(std::string_view text);

}  // namespace bm::system
