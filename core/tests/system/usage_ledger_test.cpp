/*
 * Exercises the telemetry that counts events per day: calls are recorded first, then merged with
 * what is already on disk, either by flush_telemetry or later by a background thread. Tool calls
 * go to usage.tsv as call and failure counts and to tool-failures.json, which also groups error
 * texts by signature. The last test checks the text cleaning behind those signatures and event
 * names.
 */
#include "system/usage_ledger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "system/posix.h"

namespace bm::system {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) { return posix::read_file(file).value_or(""); }

TEST(UsageLedger, MergesToolCallsIntoBothLedgersBesideWhatIsThere) {
  testing::TempDir data;
  const std::string today = local_day_text();
  // Rows of an old day go; rows of today add up; broken lines are dropped.
  std::ofstream(data / "usage.tsv") << "2000-01-01\ttool.browser_open\t9\t9\n"
                                    << today << "\ttool.browser_open\t+2\t1\r\n"
                                    << today << "\tbroken\t-1\t0\n"
                                    << "short\tx\t1\t1\n";
  std::ofstream(data / "tool-failures.json")
      << R"({"days":{"2000-01-01":{"x":[1,1]},")" << today << R"(":{"browser_open":[2,1]}},"keep":true})";
  record_tool_call(data.path(), "browser_open", std::nullopt);
  record_tool_call(data.path(), " browser_open\x01 ", std::string("window 12 is not open"));
  record_tool_call(data.path(), "browser_open", std::string("window 13 is not open"));
  record_tool_call(data.path(), "browser_close", std::string(""));
  record_tool_call(data.path(), "  ", std::string("nothing recorded"));
  testing::LogSince log;
  // The call with a blank name is dropped, which is why the flush counts four records and not
  // five.
  EXPECT_EQ(flush_telemetry(), 4u);
  // browser_open starts at 2 calls and 1 failure on disk; three more calls with two failures make
  // 5 and 3. An empty error text still counts as a failure, so browser_close gets 1 and 1.
  EXPECT_EQ(read(data / "usage.tsv"), today + "\ttool.browser_close\t1\t1\n" + today + "\ttool.browser_open\t5\t3\n");
  Json failures = Json::parse(read(data / "tool-failures.json"));
  EXPECT_EQ(failures["days"].size(), 1u);
  EXPECT_EQ(failures["days"][today]["browser_open"], Json::parse("[5,3]"));
  EXPECT_EQ(failures["days"][today]["browser_close"], Json::parse("[1,1]"));
  // Runs of digits become #, so windows 12 and 13 share one signature with a count of 2.
  EXPECT_EQ(failures["errors"][today]["browser_open"], Json::parse(R"([["window # is not open",2]])"));
  EXPECT_FALSE(failures["errors"][today].contains("browser_close")) << "an empty error has no signature";
  EXPECT_EQ(failures["keep"], true);
  EXPECT_TRUE(log.has("telemetry: usage.tsv: 2 key(s) merged, 2 row(s) kept")) << log.text();
  EXPECT_TRUE(log.has("telemetry: tool-failures.json: 2 tool day(s) merged"));
  EXPECT_TRUE(fs::exists(data / "usage.tsv.lock"));
  EXPECT_EQ(flush_telemetry(), 0u);
}

TEST(UsageLedger, WritesLaterOnItsOwnThreadAndSkipsFoldersItMustNotCount) {
  testing::TempDir data;
  record_telemetry_event(data.path(), "workflow.run", false);
  const fs::path usage = data / "usage.tsv";
  // Polls for at most 600 x 50 ms, about 30 seconds, and stops as soon as the background write
  // shows.
  for (int i = 0; i < 600 && !fs::exists(usage); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read(usage), local_day_text() + "\tworkflow.run\t1\t0\n");
  EXPECT_TRUE(telemetry_home_skipped(""));
  EXPECT_TRUE(telemetry_home_skipped("relative/home"));
  EXPECT_FALSE(telemetry_home_skipped(data.path()));
}

TEST(UsageLedger, SignaturesAreShortAndStable) {
  testing::ScopedEnv home("HOME", "/home/ada");
  EXPECT_EQ(error_signature("\n  \nfailed to open /home/ada/x 404 times\nsecond line"), "failed to open ~/x # times");
  // The literal is split because b12c are all hex digits and would otherwise be read as part of
  // the \x01 escape.
  EXPECT_EQ(error_signature("a\x01"
                            "b12c"),
            "ab#c");
  EXPECT_EQ(error_signature(std::string(300, 'z')).size(), 120u);
  EXPECT_EQ(error_signature(" \n "), "");
  EXPECT_EQ(clean_event_name(" tool.x\x7f "), "tool.x");
  EXPECT_FALSE(clean_event_name("\x01\x02"));
  EXPECT_EQ(clean_event_name(std::string(200, 'n'))->size(), 96u);
}

}  // namespace
}  // namespace bm::system
