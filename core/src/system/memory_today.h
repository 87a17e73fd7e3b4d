// The daily memory file `memory-today.json`: today's peak, one peak per recent day and
// what putting sessions to sleep freed today.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/json_extra_keys.h"
#include "system/memory_peak.h"

namespace bm::system {

struct MemoryToday {
  std::optional<Peak> peak;
  std::vector<Peak> days;             // newest first
  std::optional<double> slept_day;    // key "sleptDay": the local day `slept` belongs to, since 2001
  std::vector<std::pair<std::string, std::uint64_t>> slept;  // session id to bytes, file order
  std::vector<std::pair<std::string, std::string>> names;    // session id to display name
  ExtraKeys extra;                    // keys a newer version wrote, kept in their order
  bool operator==(const MemoryToday&) const = default;
};

std::filesystem::path memory_today_path(const std::filesystem::path& data);

// The record as the bytes hold it; the reader's error otherwise.
[[nodiscard]] std::expected<MemoryToday, std::string> parse_memory_today(std::string_view text);
// Two spaces per level: "peak" (when set), "sleptDay" (when set), "slept", "names",
// "days", then the extra keys.
std::string memory_today_text(const MemoryToday& record);

// One peak per local date (a later one replaces an earlier one of its date only when
// larger), newest first, at most seven.
std::vector<Peak> merge_day_peak(const std::vector<Peak>& days, const std::optional<Peak>& peak);

// Today's view of the file at Unix time `now`: the stored peak folded into the days, only
// the last seven local days kept, yesterday's peak and slept amounts dropped. A missing
// file is an empty record; one that does not read is logged and read as empty.
MemoryToday read_memory_today(const std::filesystem::path& data, double now);

// Folds the peak into the days and replaces the file through a temporary file beside it.
// A file that exists and does not read is left as it is (the user's to look at), and a
// file that already holds these bytes is not touched. The sentence of what went wrong.
[[nodiscard]] std::expected<void, std::string> write_memory_today(const std::filesystem::path& data,
                                                                  const MemoryToday& record);

}  // namespace bm::system
