/*
 * Checks the diagnostics settings that are kept as reporting.json in a data folder: the consent,
 * the counts per day and the names that may be counted. The file tests put settings or raw text
 * into a temporary folder, call the function under test and read the file back, so the file
 * carries the state from one call to the next. Consent has to be on disk before an event counts;
 * without it a call is refused and creates no file. Window events are also judged by the log lines
 * they leave.
 */
#include "support/files.h"
#include "reliability/reporting.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <string>

#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::reliability {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return bm::testing::read_text(p); }

// The day key in UTC, such as 2026-12-20; its ten characters and the terminator fit the buffer.
// Tests look up counts under this key, so it must be built the same way as the key the recorder
// files them under.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The smallest settings that pass has_valid_consent. Counting tests write them first, because
// recording is refused without them. The install value mixes upper and lower case, and both must
// survive a write unchanged.
ReportingSettings consented() {
  ReportingSettings r;
  r.consent_version = 1;
  r.accepted_at = 1700000000;
  r.install = "0123456789abcdef0123456789ABCDEF";
  return r;
}

// Each refused row breaks one condition of the first row: version 2, a time of 0, 31 digits, 33
// digits, and 32 characters ending in g, which is no hex digit.
TEST(ReportingConsent, OnlyVersionOneWithATimeAndA32DigitInstallCounts) {
  struct {
    uint32_t version;
    int64_t at;
    const char* install;
    bool valid;
  } cases[] = {
      {1, 1, "0123456789abcdef0123456789abcdef", true},
      {1, 1, "0123456789ABCDEF0123456789ABCDEF", true},
      {2, 1, "0123456789abcdef0123456789abcdef", false},
      {1, 0, "0123456789abcdef0123456789abcdef", false},
      {1, 1, "0123456789abcdef0123456789abcde", false},
      {1, 1, "0123456789abcdef0123456789abcdef0", false},
      {1, 1, "0123456789abcdef0123456789abcdeg", false},
  };
  for (const auto& c : cases) {
    ReportingSettings r;
    r.consent_version = c.version;
    r.accepted_at = c.at;
    r.install = c.install;
    EXPECT_EQ(has_valid_consent(r), c.valid) << c.version << " " << c.at << " " << c.install;
  }
}

TEST(ReportingFile, ReadsWritesAndRejectsWhatDoesNotParse) {
  testing::TempDir dir;
  ReportingSettings r = consented();
  // The later day is inserted first, yet the expected text lists 2026-12-19 before 2026-12-20:
  // days are written in date order, not in order of insertion.
  r.days["2026-12-20"]["ui.click"] = 3;
  r.days["2026-12-19"]["app.launch"] = 1;
  ASSERT_TRUE(write_reporting_settings(dir.path(), r));
  EXPECT_EQ(slurp(dir / "reporting.json"),
            R"({"consentVersion":1,"acceptedAt":1700000000,"install":"0123456789abcdef0123456789ABCDEF",)"
            R"("days":{"2026-12-19":{"app.launch":1},"2026-12-20":{"ui.click":3}}})");
  ReportingSettings back = read_reporting_settings(dir.path());
  EXPECT_TRUE(has_valid_consent(back));
  EXPECT_EQ(back.days, r.days);

  // One bad value rejects the whole file, and the reader returns empty settings instead of the
  // parts that were fine. The cases include negative numbers, a count one above the 32-bit maximum
  // of 4294967295, a number in quotes and a top level that is an array.
  const char* broken[] = {
      R"({"consentVersion":-1})",
      R"({"consentVersion":1,"acceptedAt":5,"install":"0123456789abcdef0123456789abcdef","days":{"d":{"x":-2}}})",
      R"({"consentVersion":1,"days":{"d":{"x":4294967296}}})",
      R"({"consentVersion":"1"})",
      "not json",
      "[]",
  };
  for (const char* text : broken) {
    bm::testing::write_file(dir / "reporting.json", text);
    ReportingSettings empty = read_reporting_settings(dir.path());
    EXPECT_EQ(empty.consent_version, 0u) << text;
    EXPECT_TRUE(empty.days.empty()) << text;
  }

  // Unknown keys are ignored; exactly 128 KiB is still read, one byte more is not.
  std::string good = R"({"consentVersion":1,"acceptedAt":9,"install":"0123456789abcdef0123456789abcdef","x":")";
  std::string tail = "\"}";
  // The padding is the limit less the lengths of the two fixed parts, which makes the file exactly
  // 131072 bytes and still valid JSON. The longer text below is valid too, so only its size can
  // cause the refusal.
  std::string padded = good + std::string(131072 - good.size() - tail.size(), 'a') + tail;
  bm::testing::write_file(dir / "reporting.json", padded);
  EXPECT_TRUE(has_valid_consent(read_reporting_settings(dir.path())));
  bm::testing::write_file(dir / "reporting.json", good + std::string(131073 - good.size() - tail.size(), 'a') + tail);
  EXPECT_FALSE(has_valid_consent(read_reporting_settings(dir.path())));
}

TEST(ReportingConsentRecord, IsKeptOnceAndRefusedWhenNotAccepted) {
  testing::TempDir dir;
  EXPECT_EQ(record_consent(dir.path(), false).error(), "Diagnostics consent is required to start Brindlemor.");
  EXPECT_FALSE(fs::exists(dir / "reporting.json"));
  ASSERT_TRUE(record_consent(dir.path(), true));
  ReportingSettings first = read_reporting_settings(dir.path());
  EXPECT_TRUE(has_valid_consent(first));
  // Accepting a second time succeeds but changes nothing: a new install value or time here would
  // replace the identity and moment of the first consent.
  ASSERT_TRUE(record_consent(dir.path(), true));
  ReportingSettings second = read_reporting_settings(dir.path());
  EXPECT_EQ(second.install, first.install);
  EXPECT_EQ(second.accepted_at, first.accepted_at);
}

TEST(ReportingVocabulary, AcceptsOnlyItsNames) {
  struct {
    const char* name;
    bool accepted;
  } cases[] = {
      {"ui.click", true},
      {"open.board", true},
      {"open.settings", false},
      {"error.network.cmd.create_issue", true},
      {"error.network.cmd.Create", false},
      {"error.network.cmd.", false},
      {"error.operation.src.ui", true},
      {"error.javascript.uncaught.typeerror", true},
      {"error.javascript.thrown.typeerror", false},
      {"fallback.mission.codex.claude", true},
      {"fallback.mission.codex.codex", false},
      {"fallback.mission.codex", false},
      {"made.up", false},
  };
  // A fresh folder for each name keeps a count from an earlier row out of this one. The return
  // value and the stored file must agree.
  for (const auto& c : cases) {
    testing::TempDir dir;
    ASSERT_TRUE(write_reporting_settings(dir.path(), consented()));
    EXPECT_EQ(record_usage_event(dir.path(), c.name, 1), c.accepted) << c.name;
    auto days = read_reporting_settings(dir.path()).days;
    EXPECT_EQ(days.contains(today()) && days[today()].contains(c.name), c.accepted) << c.name;
  }
  // The prefix has 18 characters, so 46 more reach the limit of 64; the next character makes the
  // name invalid.
  std::string at_limit = "error.network.cmd." + std::string(46, 'a');
  ASSERT_EQ(at_limit.size(), 64u);
  EXPECT_TRUE(is_breakdown_name(at_limit));
  EXPECT_FALSE(is_breakdown_name(at_limit + "a"));
}

TEST(ReportingCounts, NeedConsentCapAndKeepSevenDays) {
  testing::TempDir dir;
  EXPECT_FALSE(record_usage_event(dir.path(), "ui.click", 1));
  EXPECT_FALSE(fs::exists(dir / "reporting.json"));

  ReportingSettings r = consented();
  // Seven old days, 2020-01-10 to 2020-01-16, fill the history. Recording today makes an eighth,
  // so the oldest is dropped; the second event today adds no day and the size stays at seven.
  for (int d = 10; d < 17; ++d) r.days[fmt::format("2020-01-{}", d)]["ui.click"] = 1;
  r.days["2020-01-16"]["app.launch"] = 99999;
  ASSERT_TRUE(write_reporting_settings(dir.path(), r));

  // A count of zero is refused even though consent is present.
  EXPECT_FALSE(record_usage_event(dir.path(), "ui.click", 0));
  EXPECT_TRUE(record_usage_event(dir.path(), "ui.click", 2));
  auto days = read_reporting_settings(dir.path()).days;
  EXPECT_EQ(days.size(), 7u);
  EXPECT_FALSE(days.contains("2020-01-10"));
  EXPECT_EQ(days[today()]["ui.click"], 2u);
  EXPECT_TRUE(record_usage_event(dir.path(), "ui.click", 1));
  EXPECT_EQ(read_reporting_settings(dir.path()).days.size(), 7u);

  r = read_reporting_settings(dir.path());
  // The cap is 100000 for one name in one day. 99999 + 5 stops there instead of reaching 100004,
  // and a stored 250000 is brought down to the cap by the next event.
  r.days[today()]["app.launch"] = 99999;
  r.days[today()]["browser.open"] = 250000;  // edited by hand
  ASSERT_TRUE(write_reporting_settings(dir.path(), r));
  EXPECT_TRUE(record_usage_event(dir.path(), "app.launch", 5));
  EXPECT_TRUE(record_usage_event(dir.path(), "browser.open", 1));
  days = read_reporting_settings(dir.path()).days;
  EXPECT_EQ(days[today()]["app.launch"], 100000u);
  EXPECT_EQ(days[today()]["browser.open"], 100000u);
}

TEST(ReportingCounts, BreakdownsOverflowAfterSixtyFourADay) {
  testing::TempDir dir;
  ReportingSettings r = consented();
  // Fills today's allowance of 64 different breakdown names, so the next new one meets the limit.
  for (int i = 0; i < 64; ++i) r.days[today()][fmt::format("error.network.cmd.c{}", i)] = 1;
  ASSERT_TRUE(write_reporting_settings(dir.path(), r));

  // The result is false because the name itself was not stored, but the file still changes: the
  // event is counted under the overflow name.
  EXPECT_FALSE(record_usage_event(dir.path(), "error.network.cmd.extra", 1));
  auto counts = read_reporting_settings(dir.path()).days[today()];
  EXPECT_FALSE(counts.contains("error.network.cmd.extra"));
  EXPECT_EQ(counts["error.network.src.overflow"], 1u);

  // Unlike the network name above, this refused name leaves no overflow count, so the file must
  // stay the same byte for byte.
  std::string before = slurp(dir / "reporting.json");
  EXPECT_FALSE(record_usage_event(dir.path(), "error.javascript.uncaught.typeerror", 1));
  EXPECT_EQ(slurp(dir / "reporting.json"), before);

  // The limit holds back new names only; one already stored today goes on counting, here from 1 to
  // 2.
  EXPECT_TRUE(record_usage_event(dir.path(), "error.network.cmd.c3", 1));
  EXPECT_EQ(read_reporting_settings(dir.path()).days[today()]["error.network.cmd.c3"], 2u);
}

// The same events run twice, first without consent and then with it, because the log line for an
// open event depends on it.
TEST(ReportingWindowEvents, CountFromSourceUiAndSayWhatBecameOfOpenEvents) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    const char* line_without_consent;  // nullptr: no line at all
    const char* line_with_consent;
  } cases[] = {
      {"error.network", nullptr, "reporting: recorded error.network from source ui"},
      {"open.mail", "reporting: open.mail not recorded: no diagnostics consent",
       "reporting: recorded open.mail from source ui"},
      {"open.settings", "reporting: dropped an open event with an area outside the fixed list",
       "reporting: dropped an open event with an area outside the fixed list"},
      {"ui.click", nullptr, nullptr},
      {"open", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Made anew for each event, so that lines logged by earlier ones do not count in this check.
    bm::testing::LogSince log;
    record_window_event(dir.path(), c.name);
    if (c.line_without_consent)
      EXPECT_TRUE(log.has(c.line_without_consent)) << c.name << ": " << log.text();
    else
      EXPECT_FALSE(log.has("reporting: ")) << c.name << ": " << log.text();
  }
  EXPECT_FALSE(fs::exists(dir / "reporting.json")) << "nothing is written without consent";

  ASSERT_TRUE(record_consent(dir.path(), true));
  for (const auto& c : cases) {
    bm::testing::LogSince log;
    record_window_event(dir.path(), c.name);
    if (c.line_with_consent)
      EXPECT_TRUE(log.has(c.line_with_consent)) << c.name << ": " << log.text();
    else
      EXPECT_FALSE(log.has("reporting: ")) << c.name << ": " << log.text();
  }
  // Comparing the whole map also proves what is absent. The events sent before consent were not
  // kept for later, the dropped ones left no entry, and error.network counts twice: under its own
  // name and under its source.
  auto counts = read_reporting_settings(dir.path()).days[today()];
  EXPECT_EQ(counts, (std::map<std::string, std::uint32_t>{
                        {"error.network", 1}, {"error.network.src.ui", 1}, {"open.mail", 1}, {"ui.click", 1}}));
}

}  // namespace
}  // namespace bm::reliability
