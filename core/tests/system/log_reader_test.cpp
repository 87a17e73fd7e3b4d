/*
 * Checks the functions that read the app's log files back. read_file_tail cuts a file's end at a
 * line start, parse_log_line splits a line into tag and message, and is_error_log_line judges the
 * pair; the calls that collect messages and errors are tested on whole files. The second fixture
 * lays out a logs folder with a current and an older file, which update_failure_log and
 * memory_log_near read as one history. Files are written byte by byte as given, so line ends and
 * bad UTF-8 reach the readers unchanged.
 */
#include "system/log_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.h"
#include "system/log.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct LogReader : ::testing::Test {
  testing::TempDir dir{"bm-log-reader"};
  // Built from dir, so it has to be declared after it.
  fs::path file = dir / "brindlemor.log";
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the next call reads it. Each call replaces the old content.
  void write(std::string_view bytes) { std::ofstream(file, std::ios::binary) << bytes; }
};

TEST_F(LogReader, ATailStartsAtTheNextWholeLineAndIsEmptyWithoutALineFeed) {
  write("first line\nsecond line\nthird");
  EXPECT_EQ(read_file_tail(file, 1000), "first line\nsecond line\nthird");
  EXPECT_EQ(read_file_tail(file, 15), "third");  // "line\nthird": the cut "line" goes
  EXPECT_EQ(read_file_tail(file, 5), "");        // "third" holds no line feed
  write("ab\xff\ncd\n");
  // A byte that is not UTF-8 becomes the replacement character U+FFFD, and the rest of the line
  // survives.
  EXPECT_EQ(read_file_tail(file, 100), "ab\xEF\xBF\xBD\ncd\n");
  EXPECT_EQ(read_file_tail(dir / "missing.log", 100), "");
  write("");
  EXPECT_EQ(read_file_tail(file, 100), "");
}

TEST_F(LogReader, LinesParseOnlyInTheAppLogsForm) {
  // The form is date, time, process number, then a one-word tag with a colon. Spaces around the
  // message are trimmed, and a later colon stays part of it.
  auto parsed = parse_log_line("2026-12-27 10:00:00 4242 visual:   overflow: the menu  ");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->tag, "visual");
  EXPECT_EQ(parsed->message, "overflow: the menu");
  // What the app itself writes reads back.
  std::string own = format_log_line("ui", "Error: boom");
  // format_log_line ends its line with a line feed, which has to go because parse_log_line takes a
  // line without one.
  own.pop_back();
  ASSERT_TRUE(parse_log_line(own));
  EXPECT_EQ(parse_log_line(own)->tag, "ui");
  EXPECT_EQ(parse_log_line(own)->message, "Error: boom");
  for (const char* line : {"2026-12-27 10:00:00 visual: too few fields", "2026-12-27 10:00:00 42 no colon here",
                           "2026-12-27 10:00:00 42 : empty tag", "2026-12-27 10:00:00 42 two words: message", ""})
    EXPECT_FALSE(parse_log_line(line)) << line;
}

TEST_F(LogReader, ErrorLines) {
  struct Case {
    const char* tag;
    const char* message;
    bool error;
  } cases[] = {
      {"ui", "Error: cannot read x", true},
      {"mission", "Error: cannot read x", false},
      {"console", "UNCAUGHT TypeError", true},
      {"webview", "unhandled rejection", true},
      {"console", "err", false},   // shorter than 5 bytes
      {"console", "error", true},  // exactly 5
      {"console", "an error", false},
      {"mission", "thread 'main' PaNiCkEd At src/x.rs", true},
  };
  // Under ui, console and webview an error word must open the message, so "an error" does not
  // count, and mission lines are not judged that way. A panic is found in the middle of the
  // message and in any letter case, even under mission.
  for (const auto& c : cases) EXPECT_EQ(is_error_log_line(c.tag, c.message), c.error) << c.tag << " " << c.message;
}

TEST_F(LogReader, MessagesOfATagAndErrorLinesComeInFileOrderKeepingTheLast) {
  write(
      "2026-12-27 10:00:00 1 visual: overflow: one\r\n"
      "not a log line\n"
      "2026-12-27 10:00:01 1 ui: Error: broken\n"
      "2026-12-27 10:00:02 1 visualx: overflow: other tag\n"
      "2026-12-27 10:00:03 1 visual: overlap: two\n"
      "2026-12-27 10:00:04 1 console: uncaught thing");
  // The tag must match whole, so visualx is left out, and the carriage return of the first line
  // does not end up in its message. 1 << 18 bytes is far more than the file holds.
  EXPECT_THAT(log_messages_for_tag(file, "visual", 1 << 18), ElementsAre("overflow: one", "overlap: two"));
  EXPECT_THAT(log_messages_for_tag(file, "visual", 1 << 18, 1), ElementsAre("overlap: two"));
  EXPECT_THAT(log_error_lines(file, 1 << 18),
              ElementsAre("2026-12-27 10:00:01 1 ui: Error: broken", "2026-12-27 10:00:04 1 console: uncaught thing"));
  EXPECT_THAT(log_error_lines(file, 1 << 18, 1), ElementsAre("2026-12-27 10:00:04 1 console: uncaught thing"));
  // Only the tail counts: the first lines lie before it.
  EXPECT_THAT(log_messages_for_tag(file, "visual", 50), IsEmpty());
  // The last line is 45 bytes long, so a tail of 50 starts inside the line before it. That cut
  // piece is dropped and just the last line remains, counted although no line feed ends it.
  EXPECT_THAT(log_error_lines(file, 50), ElementsAre("2026-12-27 10:00:04 1 console: uncaught thing"));
  EXPECT_THAT(log_error_lines(dir / "missing.log", 100), IsEmpty());
}

struct LogReadBack : ::testing::Test {
  testing::TempDir dir{"bm-log-back"};
  fs::path logs = dir / "logs";
  // Opening an output file does not create its folder, so logs has to exist before the first
  // write.
  void SetUp() override { fs::create_directories(logs); }
  void write(const char* name, std::string_view bytes) { std::ofstream(logs / name, std::ios::binary) << bytes; }
};

TEST_F(LogReadBack, TheUpdateCopyHoldsTheNewestFortyUpdateLinesAndTheBuildLog) {
  std::string older, newer;
  for (int i = 0; i < 25; ++i) older += fmt::format("2026-03-01 10:00:{:02} 7 update: step {}\n", i, i);
  // Two lines that must not be taken: a longer tag that begins with update, and a message that
  // holds "update:" under another tag.
  older += "2026-03-01 10:01:00 7 updates: not this tag\n2026-03-01 10:01:00 7 mission: update: nor this\n";
  for (int i = 25; i < 50; ++i) newer += fmt::format("2026-03-01 10:02:{:02} 8 update: step {}\n", i - 25, i);
  write("brindlemor.1.log", older);
  write("brindlemor.log", newer);
  std::string text = update_failure_log(dir.path());
  // The two files hold steps 0 to 49. Keeping the newest 40 drops steps 0 to 9, so the text begins
  // inside the older file, and the older file has to come first.
  EXPECT_TRUE(text.starts_with("2026-03-01 10:00:10 7 update: step 10\n")) << text;
  EXPECT_TRUE(text.ends_with("update: step 49\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 40);

  write("update-build.log", "cmake failed\nlast line  \n\n");
  text = update_failure_log(dir.path());
  // The build log is added whole under its heading, its trailing spaces and blank lines cut to one
  // line feed. An empty line separates it from the app's lines.
  EXPECT_TRUE(text.ends_with("update: step 49\n\n--- update-build.log ---\ncmake failed\nlast line\n")) << text;

  fs::remove(logs / "brindlemor.log");
  fs::remove(logs / "brindlemor.1.log");
  // With no update lines before it, the heading opens the text without that empty line.
  EXPECT_EQ(update_failure_log(dir.path()), "--- update-build.log ---\ncmake failed\nlast line\n");
  fs::remove(logs / "update-build.log");
  EXPECT_EQ(update_failure_log(dir.path()), "");
}

TEST_F(LogReadBack, MemoryLinesNearATimeAreTheEightNearestWithinTenMinutesInTimeOrder) {
  // Just the second line here may be found. The first is 601 seconds before 14:30:00, one too
  // many, and the others fail on the day, the process number, the count of fields or the tag.
  std::string older =
      "2026-03-01 14:19:59 5 memory: too early\n"
      "2026-03-01 14:20:00 5 memory: edge early\n"
      "2026-03-02 14:30:00 5 memory: another day\n"
      "2026-03-01 14:30:00 5x memory: pid with a letter\n"
      "2026-03-01 14:30:00 5 extra memory: four fields\n"
      "2026-03-01 14:30:00 5 mission: no memory tag\n";
  std::string newer;
  for (int s : {1, 2, 3, 4, 5, 6, 7}) newer += fmt::format("2026-03-01 14:30:{:02} 6 memory: at {}\n", s, s);
  newer += "2026-03-01 14:40:00 6 memory: edge late\n2026-03-01 14:40:01 6 memory: too late\n";
  write("brindlemor.1.log", older);
  write("brindlemor.log", newer);
  // Seven lines within 7 seconds, then the two edges 600 s away: the earlier edge wins the tie.
  EXPECT_THAT(memory_log_near(dir.path(), "03-01", "14:30"),
              ElementsAre("14:20:00 edge early", "14:30:01 at 1", "14:30:02 at 2", "14:30:03 at 3", "14:30:04 at 4",
                          "14:30:05 at 5", "14:30:06 at 6", "14:30:07 at 7"));
  // A full date works like the month and day alone. Seen from 14:35, the seven lines are 293 to
  // 299 seconds away and 14:40:00 is 300. The line at 14:40:01 is also within ten minutes, but it
  // would be the ninth.
  EXPECT_THAT(memory_log_near(dir.path(), "2026-03-01", "14:35"),
              ElementsAre("14:30:01 at 1", "14:30:02 at 2", "14:30:03 at 3", "14:30:04 at 4", "14:30:05 at 5",
                          "14:30:06 at 6", "14:30:07 at 7", "14:40:00 edge late"));
  // A time that is not two numbers around a colon gives an empty list, not an error.
  EXPECT_THAT(memory_log_near(dir.path(), "03-01", "1430"), IsEmpty());
  EXPECT_THAT(memory_log_near(dir.path(), "03-01", "x:30"), IsEmpty());
  write("brindlemor.log", "2026-03-01 14:30:00 6 memory: \xff bad\n");
  // A line with bad UTF-8 is left out altogether here, where read_file_tail would repair it. The
  // overwritten file offers nothing else, so only the older file's edge line is left.
  EXPECT_THAT(memory_log_near(dir.path(), "03-01", "14:30"), ElementsAre("14:20:00 edge early"));
}

}  // namespace
}  // namespace bm::system
