#include "system/log_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  fs::path file = dir / "brindlemor.log";
  void write(std::string_view bytes) { std::ofstream(file, std::ios::binary) << bytes; }
};

TEST_F(LogReader, ATailStartsAtTheNextWholeLineAndIsEmptyWithoutALineFeed) {
  write("first line\nsecond line\nthird");
  EXPECT_EQ(read_file_tail(file, 1000), "first line\nsecond line\nthird");
  EXPECT_EQ(read_file_tail(file, 15), "third");  // "line\nthird": the cut "line" goes
  EXPECT_EQ(read_file_tail(file, 5), "");        // "third" holds no line feed
  write("ab\xff\ncd\n");
  EXPECT_EQ(read_file_tail(file, 100), "ab\xEF\xBF\xBD\ncd\n");
  EXPECT_EQ(read_file_tail(dir / "missing.log", 100), "");
  write("");
  EXPECT_EQ(read_file_tail(file, 100), "");
}

TEST_F(LogReader, LinesParseOnlyInTheAppLogsForm) {
  auto parsed = parse_log_line("2026-12-27 10:00:00 4242 visual:   overflow: the menu  ");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->tag, "visual");
  EXPECT_EQ(parsed->message, "overflow: the menu");
  // What the app itself writes reads back.
  std::string own = format_log_line("ui", "Error: boom");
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
  EXPECT_THAT(log_messages_for_tag(file, "visual", 1 << 18), ElementsAre("overflow: one", "overlap: two"));
  EXPECT_THAT(log_messages_for_tag(file, "visual", 1 << 18, 1), ElementsAre("overlap: two"));
  EXPECT_THAT(log_error_lines(file, 1 << 18),
              ElementsAre("2026-12-27 10:00:01 1 ui: Error: broken", "2026-12-27 10:00:04 1 console: uncaught thing"));
  EXPECT_THAT(log_error_lines(file, 1 << 18, 1), ElementsAre("2026-12-27 10:00:04 1 console: uncaught thing"));
  // Only the tail counts: the first lines lie before it.
  EXPECT_THAT(log_messages_for_tag(file, "visual", 50), IsEmpty());
  EXPECT_THAT(log_error_lines(file, 50), ElementsAre("2026-12-27 10:00:04 1 console: uncaught thing"));
  EXPECT_THAT(log_error_lines(dir / "missing.log", 100), IsEmpty());
}

}  // namespace
}  // namespace bm::system
