#include "system/rfc3339.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace bm::system {
namespace {

TEST(Rfc3339, ReadsOnlyRealCalendarInstantsInMilliseconds) {
  static const struct {
    std::string_view text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2026-02-28T12:00:00Z", 1772280000000},
      // The calendar: no 31st of February, February 29th only in leap years.
      {"2026-02-31T12:00:00Z", std::nullopt},
      {"2026-04-31T00:00:00Z", std::nullopt},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2000-02-29T00:00:00Z", 951782400000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-00-10T00:00:00Z", std::nullopt},
      {"2026-01-00T00:00:00Z", std::nullopt},
      // Separators: T, t or one blank between date and time; z as Z.
      {"2026-02-28t12:00:00z", 1772280000000},
      {"2026-02-28 12:00:00Z", 1772280000000},
      {"2026-02-28_12:00:00Z", std::nullopt},
      {"2026/02/28T12:00:00Z", std::nullopt},
      {"2026-02-28T12.00.00Z", std::nullopt},
      {"2026-02-28T12:00Z", std::nullopt},
      // Offsets: +HH:MM or -HH:MM, hours up to 23 and minutes up to 59.
      {"2026-03-10T09:00:00+09:00", 1773100800000},
      {"2026-03-09T13:00:00-05:30", 1773081000000},
      {"2026-03-10T00:00:00+23:59", 1773100800000 - (23 * 3600 + 59 * 60) * 1000LL},
      {"2026-03-10T00:00:00+24:00", std::nullopt},
      {"2026-03-10T00:00:00+09:60", std::nullopt},
      {"2026-03-10T00:00:00+0900", std::nullopt},
      {"2026-03-10T00:00:00+9:00", std::nullopt},
      {"2026-03-10T00:00:00", std::nullopt},
      {"2026-03-10T00:00:00+09:00:00", std::nullopt},
      // The fraction: whole milliseconds, the digits below dropped, not rounded.
      {"1970-01-01T00:00:01.2345Z", 1234},
      {"1970-01-01T00:00:01.2349Z", 1234},
      {"1970-01-01T00:00:01.5Z", 1500},
      {"1970-01-01T00:00:01.05+00:00", 1050},
      {"1969-12-31T23:59:59.500Z", -500},
      {"1970-01-01T00:00:01.Z", std::nullopt},
      // Clock fields, and a leap second read as the second after it.
      {"1998-12-31T23:59:60Z", 915148800000},
      {"2026-02-28T24:00:00Z", std::nullopt},
      {"2026-02-28T23:60:00Z", std::nullopt},
      {"2026-02-28T23:59:61Z", std::nullopt},
      // Nothing around the date-time, and ASCII digits only.
      {" 2026-02-28T12:00:00Z", std::nullopt},
      {"2026-02-28T12:00:00Z ", std::nullopt},
      {"2026-02-28T12:00:00Zx", std::nullopt},
      {"2026-02-2８T12:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}

TEST(Rfc3339, WholeSecondsAreTheSecondTheInstantFallsIn) {
  EXPECT_EQ(parse_rfc3339_seconds("1970-01-01T00:00:01.999Z"), 1);
  EXPECT_EQ(parse_rfc3339_seconds("1969-12-31T23:59:59.500Z"), -1);
  EXPECT_EQ(parse_rfc3339_seconds("1969-12-31T23:59:59Z"), -1);
  EXPECT_EQ(parse_rfc3339_seconds("2026-02-31T12:00:00Z"), std::nullopt);
}

}  // namespace
}  // namespace bm::system
