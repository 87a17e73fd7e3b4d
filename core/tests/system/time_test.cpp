/*
 * Checks how the offset from UTC is found and how local times are written. The first half builds
 * zone files in memory from a list of transitions and offsets, has them parsed and asks for the
 * offset at chosen moments, including moments the file leaves to the C library. The second half
 * changes TZ for the length of a scope and compares the process's own answer with known zones or
 * with localtime_r.
 */
#include "system/time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "support/env.h"

namespace bm::system {
namespace {

// Highest byte first, as the zone file format has it: 3600 is 0x0E10 and goes out as 00 00 0E 10.
// Negative offsets arrive cast to unsigned and keep their two's complement bits.
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out, static_cast<std::uint32_t>(v));
}

struct Zone {
  std::vector<std::pair<std::int64_t, std::uint8_t>> transitions;  // time, type index
  // Offsets from UTC in seconds; a transition's type index points into this list.
  std::vector<std::int32_t> types;
};

// One header and data block, with 4- or 8-byte transition times.
std::string block(const Zone& z, int time_size, char version) {
  // The header is 44 bytes: 4 of magic, 1 of version, 15 unused and six counts of 4. The tests
  // below rely on that when they cut or patch a file.
  std::string out = "TZif";
  out += version;
  out.append(15, '\0');
  put32(out, 0);  // UT indicators
  put32(out, 0);  // standard/wall indicators
  put32(out, 0);  // leap seconds
  put32(out, static_cast<std::uint32_t>(z.transitions.size()));
  put32(out, static_cast<std::uint32_t>(z.types.size()));
  put32(out, 4);  // abbreviation characters
  for (auto [when, _] : z.transitions) {
    if (time_size == 8)
      put64(out, static_cast<std::uint64_t>(when));
    else
      put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(when)));
  }
  // The format wants all the times first and then all the indexes, which is why the list is walked
  // twice.
  for (auto [_, type] : z.transitions) out += static_cast<char>(type);
  for (auto offset : z.types) {
    put32(out, static_cast<std::uint32_t>(offset));
    out += '\0';  // is-dst
    out += '\0';  // abbreviation index
  }
  // The length 4 takes in the closing zero byte and so agrees with the count in the header; a
  // plain "UTC" would add three bytes.
  out += std::string("UTC", 4);
  return out;
}

std::string v1(const Zone& z) { return block(z, 4, '\0'); }
// A version-2 file whose first block says something else, so reading the wrong one shows.
std::string v2(const Zone& v1_zone, const Zone& z) { return block(v1_zone, 4, '2') + block(z, 8, '2') + "\nUTC0\n"; }

const Zone kBerlinish{{{1000, 1}, {2000, 0}, {3000, 1}}, {3600, 7200}};

TEST(ZoneFile, FixedOffsetZoneGivesItsOnlyOffsetEverywhere) {
  auto zone = parse_tzif(v1({{}, {19800}}));
  ASSERT_TRUE(zone);
  for (std::int64_t t : {-5'000'000'000LL, 0LL, 1'700'000'000LL}) EXPECT_EQ(zone_offset(*zone, t), 19800);
}

TEST(ZoneFile, OffsetFollowsTheTransitions) {
  auto zone = parse_tzif(v1(kBerlinish));
  ASSERT_TRUE(zone);
  // 31,536,000 seconds are 365 days. From the last transition until then the file gives no answer,
  // and from that second on its last offset does.
  struct {
    std::int64_t t;
    std::optional<std::int32_t> want;
  } cases[] = {
      {999, 3600},   // before the first transition: type 0
      {1000, 7200},  // at a transition
      {1999, 7200},
      {2000, 3600},
      {2999, 3600},
      {3001, std::nullopt},  // just after the last: the C library decides
      {3000 + 31'535'999, std::nullopt},
      {3000 + 31'536'000, 7200},  // a year after the last: its offset holds
  };
  for (const auto& c : cases) EXPECT_EQ(zone_offset(*zone, c.t), c.want) << c.t;
}

TEST(ZoneFile, VersionTwoIsReadThroughItsSecondHeader) {
  // Both times are outside 32 bits, so they survive only in the 8-byte block. The first block has
  // 999 as its one offset, which would show up if it were read. Time 0 lies between the two
  // transitions and so takes type 1, -14400.
  Zone wide{{{-3'000'000'000LL, 1}, {5'000'000'000LL, 0}}, {-18000, -14400}};
  auto zone = parse_tzif(v2({{}, {999}}, wide));
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->initial_offset, -18000);
  ASSERT_EQ(zone->transitions.size(), 2u);
  EXPECT_EQ(zone->transitions[0].first, -3'000'000'000LL);
  EXPECT_EQ(zone_offset(*zone, 0), -14400);
}

TEST(ZoneFile, MalformedFilesGiveNoZone) {
  std::string good = v1(kBerlinish);
  std::string bad_index = good;
  // Past the 44 header bytes and three 4-byte times, plus 1 for the second index, which makes byte
  // 57. There are two types, so 5 points past the end.
  bad_index[44 + 3 * 4 + 1] = 5;  // second transition's type index out of range
  std::string no_types = v1({{}, {}});
  // "header only" is one byte short of 44. "truncated records" ends 4 bytes into the first 6-byte
  // type record.
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 43)},
      {"wrong magic", "TZiF" + good.substr(4)},
      {"truncated records", good.substr(0, 44 + 3 * 5 + 4)},
      {"type index out of range", bad_index},
      {"no local time types", no_types},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_tzif(c.bytes)) << c.name;
  // The unchanged bytes do parse, so each refusal above comes from the one thing altered.
  EXPECT_TRUE(parse_tzif(good));
}

TEST(LocalOffset, TzVariableAsksTheCLibrary) {
  {
    // The sign in TZ is turned round: "KST-9" lies nine hours east of UTC.
    testing::ScopedEnv tz("TZ", "KST-9");
    EXPECT_EQ(local_utc_offset(1'700'000'000), 9 * 3600);
  }
  {
    testing::ScopedEnv tz("TZ", "");  // set but empty: still the C library, which reads it as UTC
    EXPECT_EQ(local_utc_offset(1'700'000'000), 0);
  }
  {
    testing::ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(local_utc_offset(1'700'000'000), -5 * 3600);  // November 2023
    EXPECT_EQ(local_utc_offset(1'690'000'000), -4 * 3600);  // July 2023
  }
}

TEST(LocalOffset, WithoutTzAgreesWithTheMachinesZone) {
  // localtime_r need not look at TZ again by itself, so tzset() follows the change before any
  // comparison.
  testing::ScopedEnv tz("TZ", nullptr);
  ::tzset();
  for (std::int64_t t : {0LL, 1'000'000'000LL, 1'700'000'000LL, 2'100'000'000LL}) {
    std::time_t when = t;
    std::tm local{};
    ASSERT_TRUE(::localtime_r(&when, &local));
    EXPECT_EQ(local_utc_offset(t), local.tm_gmtoff) << t;
  }
}

// The offset is added before the text is made, so the date may move too: 15:39:24 plus nine hours
// is 00:39:24 on the next day, and an hour off the epoch falls in 1969.
TEST(LocalTimeText, WritesDateAndTimeShiftedByTheOffset) {
  EXPECT_EQ(format_local_time(0, 0), "1970-01-01 00:00:00");
  EXPECT_EQ(format_local_time(1'798'213'164, 0), "2026-12-25 15:39:24");
  EXPECT_EQ(format_local_time(1'798'213'164, 9 * 3600), "2026-12-26 00:39:24");
  EXPECT_EQ(format_local_time(0, -3600), "1969-12-31 23:00:00");
}

}  // namespace
}  // namespace bm::system
