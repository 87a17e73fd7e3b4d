/*
 * Lays out channel logs and a seen.json in a temporary hub and checks the rows built from them:
 * order, unread counts, update times and the recent message count. A message is known by the byte
 * offset just past its line feed, and read marks, replies and log lines use that same offset.
 * Unread counts are kept in a process-wide cache that depends on the state of the file and its
 * mark, so the fixture clears it before each test.
 */
#include "project/channel_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/git_fixture.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::write_file;

// Builds one complete message line. The extra text is spliced in as raw JSON after the last key,
// so it has to begin with a comma.
std::string line(std::string_view author, std::string_view more = "") {
  return fmt::format(R"({{"a":"{}","t":"x","d":1{}}})", author, more) + "\n";
}

class ChannelRows : public ::testing::Test {
 protected:
  void SetUp() override { clear_unread_cache_for_testing(); }
  void channel(std::string_view name, const std::string& text) {
    write_file(hub / "channels" / (std::string(name) + ".jsonl"), text);
  }
  void seen(const std::string& json) { write_file(hub / "seen.json", json); }
  // Builds the rows of the whole hub on each call, so asking for one channel also counts the
  // others. A missing row is recorded as a failure, because the returned 0 could otherwise pass
  // for a real count.
  std::uint64_t unread_of(std::string_view name) {
    for (const auto& row : channel_rows(hub))
      if (row.name == name) return row.unread;
    ADD_FAILURE() << "no row " << name;
    return 0;
  }
  testing::TempDir dir;
  fs::path hub = dir / "hub";
};

TEST_F(ChannelRows, GeneralFirstThenByNameAndEmptyDirectChannelsLeftOut) {
  channel("zeta", line("bot"));
  channel("alpha", line("bot"));
  // An empty direct channel gets no row, while one with a message does. The text file below is
  // passed over for its extension, and general appears although it has no file.
  channel("@helper", "");
  channel("@writer", line("writer"));
  write_file(hub / "channels" / "notes.txt", "x");
  std::vector<std::string> names;
  for (const auto& row : channel_rows(hub)) names.push_back(row.name);
  // After general the names follow byte order, in which @ comes before the letters.
  EXPECT_EQ(names, (std::vector<std::string>{"general", "@writer", "alpha", "zeta"}));
}

TEST_F(ChannelRows, HubWithoutChannelsHasGeneralAlone) {
  auto rows = channel_rows(hub);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(channel_row_to_json(rows[0]), Json::parse(R"({"name":"general","unread":0,"updated":0})"));
}

TEST_F(ChannelRows, UnreadCountsMessagesAfterTheMarkThatCallForTheUser) {
  std::string first = line("bot");  // read
  std::string question = line("bot", R"(,"c":["yes","no"])");
  std::string text = first + question + line("Me") + line("나 → bot") + line("bot");
  // The offset past the question's line feed is its id, and the two lines added next reply to it
  // through r.
  std::uint64_t question_id = first.size() + question.size();
  text += line("bot", fmt::format(R"(,"r":{},"w":true)", question_id));     // withdraws the question
  text += line("system", fmt::format(R"(,"r":{},"n":true)", question_id));  // notice on a closed question
  text += "not json\n";
  text += line("bot").substr(0, 10);  // still being written
  channel("general", text);
  // The mark equals the offset past the first message, so that message is read and counting starts
  // at the question.
  seen(fmt::format(R"({{"general":{}}})", first.size()));
  EXPECT_EQ(unread_of("general"), 1u);  // only the last plain bot message
}

TEST_F(ChannelRows, AllSeenMeansZeroAndMarksOfAnyOtherKindCountAsZero) {
  std::string text = line("bot") + line("bot");
  channel("alpha", text);
  channel("beta", text);
  // The mark of alpha lies 50 bytes past the end of its file and still means fully read. The
  // negative mark of beta is taken as zero, so both of its messages count.
  seen(fmt::format(R"({{"alpha":{},"beta":-3}})", text.size() + 50));
  EXPECT_EQ(unread_of("alpha"), 0u);
  EXPECT_EQ(unread_of("beta"), 2u);
  EXPECT_EQ(unread_cache_size(), 1u);  // the fully read channel was never counted
}

TEST_F(ChannelRows, AtMostAHundredUnread) {
  std::string text;
  for (int n = 0; n < 130; ++n) text += line("bot");
  channel("busy", text);
  // The log holds 130 messages after the mark, but the count stops at 100.
  EXPECT_EQ(unread_of("busy"), 100u);
}

TEST_F(ChannelRows, CountKeptWhileFileAndMarkAreUnchanged) {
  fs::path file = hub / "channels" / "alpha.jsonl";
  // The authors bo and Me have the same length, so the rewrite below leaves the file size as it
  // was.
  channel("alpha", line("bo") + line("bo"));
  auto when = fs::last_write_time(file);
  EXPECT_EQ(unread_of("alpha"), 2u);

  // Same size and time: the kept count answers without reading the messages.
  channel("alpha", line("Me") + line("Me"));
  // Rewriting moved the file time. Without putting it back the stamp would differ and the messages
  // would be counted again, giving 0 instead of the kept 2.
  fs::last_write_time(file, when);
  EXPECT_EQ(unread_of("alpha"), 2u);

  // Moving the read mark alone counts again.
  seen(R"({"alpha":1})");
  // The fresh count finds two lines by Me, which are never unread.
  EXPECT_EQ(unread_of("alpha"), 0u);

  // A new message changes the file.
  seen(R"({})");
  channel("alpha", line("Me") + line("Me") + line("bot"));
  EXPECT_EQ(unread_of("alpha"), 1u);
}

TEST_F(ChannelRows, UpdatedIsTheFileTimeInMillisecondsOnlyWithMessages) {
  channel("alpha", line("bot"));
  channel("empty", "");
  fs::path file = hub / "channels" / "alpha.jsonl";
  auto stamp = sidebar_file_stamp(file);
  ASSERT_TRUE(stamp);
  for (const auto& row : channel_rows(hub)) {
    if (row.name == "alpha") {
      // Nanoseconds are cut down to whole milliseconds: 5 s and 1,999,999 ns would give 5001.
      EXPECT_EQ(row.updated, stamp->modified.seconds * 1000 + stamp->modified.nanos / 1000000);
    } else {
      // These rows are general, which has no file, and empty, whose file has a time but no
      // message.
      EXPECT_EQ(row.updated, 0u) << row.name;
    }
  }
}

TEST_F(ChannelRows, FullCacheDropsItsOlderHalfBeforeANewKey) {
  std::string text = line("bot");
  // Exactly as many channels as the cache holds. The row for general has no file and takes no
  // entry.
  for (int n = 0; n < 512; ++n) channel(fmt::format("c{:03}", n), text);
  channel_rows(hub);
  EXPECT_EQ(unread_cache_size(), 512u);
  channel("zz-new", text);
  channel_rows(hub);
  // The 513th key finds the cache full, so the 256 older entries go before it is stored, which
  // leaves 257.
  EXPECT_EQ(unread_cache_size(), 512u - 256u + 1u);
}

TEST_F(ChannelRows, ListedNamesAreTheRowsNames) {
  channel("zeta", line("bot"));
  // An empty channel is left out when it is a direct one; Alpha is not, so it stays listed.
  channel("Alpha", "");
  EXPECT_EQ(list_channels(hub), (std::vector<std::string>{"general", "Alpha", "zeta"}));
}

TEST_F(ChannelRows, RecentMessageCountTakesTheNewestCompleteMessagesUpToTheLimit) {
  // Gives n complete message lines whose texts have the given number of bytes.
  auto many = [](int n, std::size_t text_bytes) {
    std::string lines;
    for (int i = 0; i < n; ++i)
      lines += fmt::format(R"({{"a":"bot","t":"{}","d":{}}})", std::string(text_bytes, 'x'), i) + "\n";
    return lines;
  };
  // A line counts when it is a whole JSON message with author, text and time, as an object or as
  // an array. Unknown keys do no harm. The last case rejects a blank line, a missing time, a
  // repeated key, a negative reply, a two-element array, a line of spaces and text after the
  // object, so the one good line at the end gives 1.
  struct {
    const char* name;
    std::string log;  // none: the channel has no file
    std::size_t limit;
    std::size_t count;
  } cases[] = {
      {"no file", "", 10, 0},
      {"fewer than the limit", many(3, 5), 10, 3},
      {"more than the limit", many(1500, 5), 1000, 1000},
      {"zero asked", many(3, 5), 0, 0},
      // 2 KiB lines: the first 10 KiB window holds four, the grown one all ten.
      {"long lines grow the window", many(10, 2048), 10, 10},
      {"long lines, fewer asked", many(10, 2048), 3, 3},
      {"last line still being written", many(2, 5) + R"({"a":"bot","t":"half")", 10, 2},
      {"array lines and unknown keys",
       R"(["bot","hi",1700000000.5])"
       "\n"
       R"({"a":"b","t":"x","d":1,"x":1,"xy":[]})"
       "\n",
       10, 2},
      {"lines that are no message",
       "\n"
       R"({"a":"b","t":"x"})"
       "\n"
       R"({"a":"b","t":"x","d":1,"a":"c"})"
       "\n"
       R"({"a":"b","t":"x","d":1,"r":-1})"
       "\n"
       R"(["b","x"])"
       "\n"
       "  \n"
       R"({"a":"b","t":"x","d":1} x)"
       "\n" +
           many(1, 1),
       10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop variable refers into the array, so the pointer difference is the case's index. A
    // channel for each case keeps the logs apart.
    std::string name = std::string("c") + std::to_string(&c - cases);
    if (!c.log.empty()) channel(name, c.log);
    EXPECT_EQ(recent_channel_message_count(hub, name, c.limit), c.count);
  }
}

TEST_F(ChannelRows, ASkippedLineIsLoggedWithTheOffsetPastItsLineFeed) {
  std::string first = line("bot");
  channel("ops", first + "nope\n" + line("bot"));
  // Started after the log file is written and before the read, so it holds what the read itself
  // reports.
  bm::testing::LogSince log;
  EXPECT_EQ(recent_channel_message_count(hub, "ops", 10), 2u);
  // The bad line with its line feed is 5 bytes long, which puts its end at the first line's size
  // plus 5.
  EXPECT_TRUE(log.has(fmt::format("hub: skipped a message that is not valid JSON in ops.jsonl of hub (ends at byte {})",
                                  first.size() + 5)))
      << log.text();
}

}  // namespace
}  // namespace bm::project
