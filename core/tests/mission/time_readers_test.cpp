// The four readers of RFC 3339 times in outside texts (mail dates, Google event times,
// agents' usage and transcripts, waiting reasons) give one answer for the same inputs,
// each at the precision its caller keeps.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "agent/usage_readers.h"
#include "calendar/google_times.h"
#include "mail/headers.h"
#include "mission/waits/wait_class.h"

namespace bm::mission {
namespace {

TEST(TimeReaders, AgreeOnTheCalendarSeparatorsOffsetsAndFraction) {
  static const struct {
    std::string_view text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2026-02-28T12:00:00Z", 1772280000000},
      {"2026-02-31T12:00:00Z", std::nullopt},
      {"2023-02-29T08:00:00+09:00", std::nullopt},
      {"2026-02-28t12:00:00z", 1772280000000},
      {"2026-02-28T12:00:00.2345Z", 1772280000234},
      {"2026-03-10T09:00:00+09:00", 1773100800000},
      {"2026-03-09T13:00:00-05:30", 1773081000000},
      {"2026-03-10T09:00:00+24:00", std::nullopt},
      {"2026-03-10T09:00:00+09:75", std::nullopt},
      {"2026-03-10T09:00:00+0900", std::nullopt},
      {"2026-03-10T09:00:00", std::nullopt},
  };
  const double now = 1'000'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::optional<std::int64_t> seconds;
    if (c.ms) seconds = *c.ms / 1000;
    EXPECT_EQ(mail::parse_mail_date(c.text), c.ms);
    EXPECT_EQ(calendar::parse_rfc3339(c.text), seconds);
    std::optional<double> usage;
    if (c.ms) usage = static_cast<double>(*c.ms) / 1000.0;
    EXPECT_EQ(agent::rfc3339_seconds(c.text), usage);
    // A waiting reason with no readable time falls back to half an hour from now.
    auto reset = usage_limit_reset("usage limit reached, resets at " + std::string(c.text) + ".", now);
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, seconds ? static_cast<double>(*seconds) : now + 1800);
  }
  // A blank between date and time is a date-time too, where the text is not cut at blanks.
  EXPECT_EQ(mail::parse_mail_date("2026-02-28 12:00:00Z"), 1772280000000);
  EXPECT_EQ(calendar::parse_rfc3339("2026-02-28 12:00:00Z"), 1772280000);
  EXPECT_EQ(agent::rfc3339_seconds(" 2026-02-28 12:00:00.5Z\n"), 1772280000.5);
}

}  // namespace
}  // namespace bm::mission
