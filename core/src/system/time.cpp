/*
 * Finds the local offset from UTC for a Unix time, and turns times and dates into text or day
 * counts. local_utc_offset goes to the C library when TZ is set; otherwise it asks zone_offset
 * about the zone that parse_tzif made from /etc/localtime, and falls back to the C library when
 * there is no zone or no answer. That zone is shared by the whole process and kept once read, so a
 * later change to the file does not show in it.
 */
#include "system/time.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "system/posix.h"

namespace bm::system {
namespace {

// One second less than a day.
constexpr std::int32_t kMaxOffset = 86'399;
constexpr std::int64_t kFooterSpan = 31'536'000;  // 365 days after the last transition

// Nothing is checked here: the caller must know that four bytes exist from `at` on. The cast
// through unsigned char keeps bytes from 0x80 up from being sign-extended.
std::uint32_t be32(std::string_view bytes, size_t at) {
  auto b = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::uint64_t be64(std::string_view bytes, size_t at) {
  return static_cast<std::uint64_t>(be32(bytes, at)) << 32 | be32(bytes, at + 4);
}

// The file stores these counts in 32 bits; holding them in 64 keeps the size sums in parse_tzif
// from wrapping.
struct Header {
  std::uint64_t ut_count, std_count, leap_count, transition_count, type_count, char_count;
};

Header read_header(std::string_view bytes, size_t at) {
  return {be32(bytes, at + 20), be32(bytes, at + 24), be32(bytes, at + 28),
          be32(bytes, at + 32), be32(bytes, at + 36), be32(bytes, at + 40)};
}

// An offset out of range becomes 0, that is UTC, and not the nearest limit.
std::int32_t clamp_offset(long offset) {
  return offset < -kMaxOffset || offset > kMaxOffset ? 0 : static_cast<std::int32_t>(offset);
}

std::int32_t c_library_offset(std::int64_t t) {
  std::time_t when = static_cast<std::time_t>(t);
  std::tm local{};
  // localtime_r alone keeps the zone it first saw; tzset picks up a changed TZ.
  ::tzset();
  if (!::localtime_r(&when, &local)) return 0;
  return clamp_offset(local.tm_gmtoff);
}

const std::optional<LocalZone>& cached_zone() {
  static std::once_flag once;
  static std::optional<LocalZone> zone;
  // Threads that arrive together wait for one read. When it yields no zone, the empty result is
  // kept too, and later calls go to the C library.
  std::call_once(once, [] {
    if (auto bytes = posix::read_file("/etc/localtime")) zone = parse_tzif(*bytes);
  });
  return zone;
}

}  // namespace

std::optional<LocalZone> parse_tzif(std::string_view bytes) {
  if (bytes.size() <= 43 || bytes.substr(0, 4) != "TZif") return std::nullopt;
  Header h1 = read_header(bytes, 0);
  // The size of the first data block: a transition takes a four-byte time and a one-byte type
  // index, a type six bytes, a leap second eight.
  std::uint64_t v1_block =
      5 * h1.transition_count + 6 * h1.type_count + h1.char_count + 8 * h1.leap_count + h1.std_count + h1.ut_count;
  size_t header_at = 0;
  size_t time_size = 4;
  std::uint64_t second_at = 44 + v1_block;
  // A second header means that the same data follows with eight-byte times, which are then used
  // instead of the four-byte ones.
  if (bytes.size() >= second_at + 48 && bytes.substr(second_at, 4) == "TZif") {
    header_at = second_at;
    time_size = 8;
  }
  Header h = header_at ? read_header(bytes, header_at) : h1;
  if (h.type_count == 0) return std::nullopt;

  std::uint64_t times_at = header_at + 44;
  std::uint64_t indices_at = times_at + time_size * h.transition_count;
  std::uint64_t types_at = indices_at + h.transition_count;
  // The type table comes after the times and the indices, so this one check covers the reads of
  // all three. It must stay ahead of the reserve below, which trusts the count.
  if (types_at + 6 * h.type_count > bytes.size()) return std::nullopt;
  // The cast to a signed type brings back offsets west of UTC: 0xFFFFF1F0 becomes -3600.
  auto type_offset = [&](std::uint64_t type) { return static_cast<std::int32_t>(be32(bytes, types_at + 6 * type)); };

  LocalZone zone;
  zone.transitions.reserve(h.transition_count);
  for (std::uint64_t i = 0; i < h.transition_count; ++i) {
    std::int64_t when = time_size == 8 ? static_cast<std::int64_t>(be64(bytes, times_at + 8 * i))
                                       : static_cast<std::int32_t>(be32(bytes, times_at + 4 * i));
    std::uint64_t type = static_cast<unsigned char>(bytes[indices_at + i]);
    // The index is a byte from the file and could point past the type table.
    if (type >= h.type_count) return std::nullopt;
    zone.transitions.emplace_back(when, type_offset(type));
  }
  zone.initial_offset = type_offset(0);
  return zone;
}

std::optional<std::int32_t> zone_offset(const LocalZone& zone, std::int64_t t) {
  const auto& list = zone.transitions;
  if (list.empty() || t < list.front().first) return zone.initial_offset;
  // The last transition at or before t.
  auto after = std::upper_bound(list.begin(), list.end(), t,
                                [](std::int64_t value, const auto& entry) { return value < entry.first; });
  auto at = std::prev(after);
  if (after != list.end()) return at->second;
  if (t - at->first >= kFooterSpan) return at->second;
  return std::nullopt;
}

std::int32_t local_utc_offset(std::int64_t t) {
  if (std::getenv("TZ")) return c_library_offset(t);
  const auto& zone = cached_zone();
  if (!zone) return c_library_offset(t);
  if (auto offset = zone_offset(*zone, t)) return clamp_offset(*offset);
  return c_library_offset(t);
}

LocalDateTime local_time_now() {
  auto now = std::chrono::system_clock::now();
  // Rounds down, also before 1970, and uses the same instant as `utc`, so both fields agree.
  auto seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  return {now, local_utc_offset(seconds)};
}

std::int64_t unix_time_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day falls at the end of one; January and February
  // belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146,097 days, and 719,468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the year is 1969, era 4, day 135,080 of the era: 584,388 + 135,080 - 719,468 =
  // 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string rfc3339_utc(std::int64_t seconds) {
  std::tm parts{};
  auto t = static_cast<std::time_t>(seconds);
  char text[64];
  // The null check comes first, as `parts` holds no result when gmtime_r fails.
  if (gmtime_r(&t, &parts) == nullptr || parts.tm_year + 1900 > 9999 || parts.tm_year + 1900 < 0 ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return "1970-01-01T00:00:00Z";
  return text;
}

std::string format_local_time(std::int64_t t, std::int32_t offset) {
  using namespace std::chrono;
  sys_seconds local{seconds(t + offset)};
  // Rounding down keeps the clock part from going negative: t = 0 with offset -3600 gives
  // 1969-12-31 23:00:00.
  auto day = floor<days>(local);
  year_month_day date{day};
  hh_mm_ss clock{local - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

}  // namespace bm::system
