/*
 * Turns a failure text into a counted and logged event. A text that is an expected outcome for its
 * command is skipped; any other gets a class, and the class with the command forms the key under
 * which repeats are folded. What passes is counted per day in the data folder, once under the
 * class and once under a breakdown name, if the user has consented. The table of repeats is shared
 * by all calls in the process, so the fixture clears it around each test, and times are passed in
 * so that no test waits.
 */
#include "reliability/failure_reporting.h"

#include <gtest/gtest.h>
#include <optional>

#include "reliability/reporting.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::reliability {
namespace {

using std::chrono::seconds;

// Adds up the counts of all days, so a test that runs across midnight still finds everything it
// recorded.
std::uint32_t count_of(const std::filesystem::path& data, const std::string& name) {
  std::uint32_t total = 0;
  for (const auto& [day, counts] : read_reporting_settings(data).days)
    if (auto it = counts.find(name); it != counts.end()) total += it->second;
  return total;
}

// Gives each test an empty repeat table and a data folder with consent recorded; without the
// consent, report_event counts nothing.
class FailureReporting : public ::testing::Test {
 protected:
  void SetUp() override {
    // Entries left by another test would fold this test's first failure as a repeat.
    clear_repeat_table();
    ASSERT_TRUE(record_consent(data.path(), true));
  }
  void TearDown() override { clear_repeat_table(); }
  bm::testing::TempDir data{"bm-report"};
  // A fixed starting point; the tests add seconds to it to move inside or beyond the ten-minute
  // window.
  MonotonicTime t0 = MonotonicTime{} + seconds(10'000);
};

// Cancellations are expected from whatever command, regardless of case, outer blanks or trailing
// dots. The other texts count only for certain commands: "There is no such project" is expected
// from bots but not from start_mission. Some match as a whole, so "Missing" is skipped for
// file_open and "missing file" is not.
TEST(ExpectedOutcomes, AreSkippedByTheirCommandsOnly) {
  struct Case {
    const char* command;
    const char* failure;
    bool expected;
  } cases[] = {
      {"mail_sync", "Cancelled...", true},
      {"anything", "  CANCELED ", true},
      {"git_push", "The Operation Canceled by the system", true},
      {"file_open", "Missing", true},
      {"file_open", "missing file", false},
      {"file_open", "Locked", false},
      {"vault_save", "The 'Info' tab is locked.", true},
      {"bots", "There is no such project...", true},
      {"bots", "이 프로젝트의 폴더를 찾지 못했습니다.", true},
      {"start_mission", "There is no such project.", false},
      {"read_prd", "PRD 문서를 찾을 수 없습니다.", true},
      {"data_rows", "No table or view named x", true},
      {"wake_session", "Session not found", true},
      {"sleep_session", "이미 끝난 세션입니다", true},
      {"rename_project", "Enter a project name.", true},
      {"rename_project", "enter a project name.", false},
      {"sidebar_folder_rename", "폴더 이름을 적어 주세요.", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_expected_outcome(c.command, c.failure), c.expected) << c.command << ": " << c.failure;
}

// The order of the rules matters: the first text speaks of both permission and the network and
// gets the permission class. A text that no rule matches ends as error.operation.
TEST(FailureClasses, FirstMatchingRuleWins) {
  struct Case {
    const char* failure;
    const char* cls;
  } cases[] = {{"Permission denied while the network was down", "error.permission"},
               {"Connection refused", "error.network"},
               {"The request TIMED OUT", "error.network"},
               {"No such file or directory", "error.not_found"},
               {"Branch could not be found", "error.not_found"},
               {"Merge failed", "error.operation"}};
  for (const auto& c : cases) EXPECT_EQ(classify_failure(c.failure), c.cls) << c.failure;
}

// Letters become lower case and other characters become underscores, one per character and not per
// byte: two Korean letters and a blank before X give "___x". A source that leaves nothing but
// underscores is named unknown.
TEST(BreakdownNames, NormalizeTheSourceWithinSixtyFourBytes) {
  EXPECT_EQ(breakdown_name("error.network", ".cmd.", "Mail Sync/IMAP"), "error.network.cmd.mail_sync_imap");
  EXPECT_EQ(breakdown_name("error.operation", ".cmd.", "  "), "error.operation.cmd.unknown");
  EXPECT_EQ(breakdown_name("error.operation", ".cmd.", "--"), "error.operation.cmd.unknown");
  EXPECT_EQ(breakdown_name("error.operation", ".src.", "메일"), "error.operation.src.unknown");
  EXPECT_EQ(breakdown_name("error.operation", ".src.", "메일 X"), "error.operation.src.___x");
  // This class has no breakdown, so the caller gets no name at all.
  EXPECT_EQ(breakdown_name("error.javascript", ".cmd.", "x"), std::nullopt);
  auto longest = breakdown_name("error.permission", ".cmd.", std::string(100, 'a'));
  ASSERT_TRUE(longest);
  // "error.permission.cmd." takes 21 bytes, which leaves room for 43 of the 100 letters.
  EXPECT_EQ(longest->size(), 64u);
}

TEST_F(FailureReporting, RecordsLogsAndCountsWithABreakdown) {
  bm::testing::LogSince log;
  EXPECT_EQ(report_event(data.path(), " mail_sync ", "Connection refused", t0), "error.network");
  EXPECT_EQ(count_of(data.path(), "error.network"), 1u);
  EXPECT_EQ(count_of(data.path(), "error.network.cmd.mail_sync"), 1u);
  EXPECT_TRUE(log.has("reporting: recorded error.network from command mail_sync: Connection refused"));
  EXPECT_TRUE(log.has("reporting: recorded breakdown error.network.cmd.mail_sync"));

  // A second capture starts here, so the empty text checked below covers the skipped call alone.
  bm::testing::LogSince skipped;
  EXPECT_EQ(report_event(data.path(), "mail_sync", "Operation cancelled", t0), std::nullopt);
  EXPECT_EQ(skipped.text(), "");
}

// The window runs from the occurrence that was counted and is not extended by repeats: the one at
// 599 s is folded, yet the one at 600 s goes through.
TEST_F(FailureReporting, FoldsRepeatsForTenMinutesFromTheOccurrenceLetThrough) {
  bm::testing::LogSince log;
  EXPECT_TRUE(report_event(data.path(), "mail_sync", "connection refused", t0));
  // The text differs from the first one, but both are error.network from the same command, and the
  // text is not part of the key.
  EXPECT_FALSE(report_event(data.path(), "mail_sync", "network unreachable", t0 + seconds(30)));
  EXPECT_FALSE(report_event(data.path(), "mail_sync", "network unreachable", t0 + seconds(599)));
  // The notice is written for the first of the two repeats only; their number is reported when the
  // next occurrence passes.
  EXPECT_EQ(log.count("repeat of error.network from command mail_sync not counted again for 10 minutes"), 1u);
  // Other commands and other classes are their own keys.
  EXPECT_TRUE(report_event(data.path(), "git_push", "connection refused", t0 + seconds(40)));
  EXPECT_TRUE(report_event(data.path(), "mail_sync", "permission denied", t0 + seconds(40)));

  EXPECT_TRUE(report_event(data.path(), "mail_sync", "connection refused", t0 + seconds(600)));
  EXPECT_TRUE(log.has("suppressed 2 repeat(s) of error.network from command mail_sync within the 10-minute window"));
  // Counted at 0 s, at 40 s from git_push and at 600 s; the permission failure went to its own
  // class.
  EXPECT_EQ(count_of(data.path(), "error.network"), 3u);
}

TEST_F(FailureReporting, LongMultiLineTextsAreLoggedOnOneLine) {
  std::string failure = "first line\r\nsecond " + std::string(200, 'x');
  bm::testing::LogSince log;
  ASSERT_TRUE(report_event(data.path(), "", failure, t0));
  // Carriage return and line feed each become a blank, so the start "first line  second " has 19
  // characters. With 141 of the letters the text reaches its limit of 160, and the dots come on
  // top.
  std::string expected = "first line  second " + std::string(160 - 19, 'x') + "...";
  EXPECT_TRUE(log.has("recorded error.operation from command unknown: " + expected + "\n"));
  EXPECT_EQ(count_of(data.path(), "error.operation.cmd.unknown"), 1u);
}

// The first call returns nothing for lack of consent, the second because it is a repeat. The entry
// in the table is thus made even when nothing is counted.
TEST_F(FailureReporting, WithoutConsentNothingIsCountedButRepeatsStillFold) {
  bm::testing::TempDir other("bm-no-consent");
  bm::testing::LogSince log;
  EXPECT_EQ(report_event(other.path(), "mail_sync", "connection refused", t0), std::nullopt);
  EXPECT_EQ(report_event(other.path(), "mail_sync", "connection refused", t0 + seconds(1)), std::nullopt);
  EXPECT_FALSE(log.has("recorded "));
  EXPECT_TRUE(log.has("repeat of error.network from command mail_sync"));
  EXPECT_EQ(count_of(other.path(), "error.network"), 0u);
}

TEST_F(FailureReporting, AFullTableEvictsItsOldestEntry) {
  // Fills the table with 256 keys, one second apart, so cmd0 is the oldest.
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(report_event(data.path(), "cmd" + std::to_string(i), "boom", t0 + seconds(i)));
  // The repeat adds to cmd0's count but does not make the entry younger, so cmd0 is still the
  // first to go.
  ASSERT_FALSE(report_event(data.path(), "cmd0", "boom", t0 + seconds(300)));  // a repeat, counted on cmd0
  bm::testing::LogSince log;
  EXPECT_TRUE(report_event(data.path(), "fresh", "boom", t0 + seconds(301)));
  // An evicted entry reports its folded repeats on the way out, so their number is not lost.
  EXPECT_TRUE(log.has("suppressed 1 repeat(s) of error.operation from command cmd0 within the 10-minute window"));
  // cmd0 left the table, so its next failure goes through at once.
  EXPECT_TRUE(report_event(data.path(), "cmd0", "boom", t0 + seconds(302)));
}

}  // namespace
}  // namespace bm::reliability
