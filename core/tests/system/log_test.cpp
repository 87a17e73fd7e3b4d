/*
 * Pins down how log lines are formatted, appended, limited to one write per key and rotated at
 * 5,000,000 bytes. The format tests look at returned strings alone; the others write real files
 * under a temporary BRINDLEMOR_HOME and read them back. Rotation moves the current file over a
 * single previous one, so where a line landed shows whether a rotation ran. The last test forks
 * two writers and then replays both files, older first.
 */
#include "system/log.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>

#include "support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A final line feed adds no empty entry: "a\nb\n" gives two lines and "" none. Whether the text
// ended in a line feed is lost here, so tests that care check the raw text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Member order matters: the variable and the paths are built from home, so it comes first. The
// logs folder isn't made here, which leaves that to the code under test.
struct LogFixture : ::testing::Test {
  testing::TempDir home{"bm-log"};
  testing::ScopedEnv custom{"BRINDLEMOR_HOME", home.path().c_str()};
  fs::path logs = home / "logs";
  fs::path current = logs / "brindlemor.log";
  fs::path previous = logs / "brindlemor.1.log";

  // A current log file of exactly `size` bytes.
  void make_log(std::uintmax_t size) {
    fs::create_directories(logs);
    test::write_text(current, "");
    fs::resize_file(current, size);
  }
};

// Group 7 is the process id, 8 the tag and 9 the message. The dot doesn't match a line feed, so
// callers strip the last one before matching.
const std::regex kLine(R"((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) (\d+) ([^ ]+): (.*))");

TEST(FormatLogLine, HasTimePidTagAndMessageOnOneLine) {
  std::string line = format_log_line("mission", "first\r\nsecond");
  ASSERT_TRUE(line.ends_with("\n"));
  line.pop_back();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
  EXPECT_EQ(m[7].str(), std::to_string(::getpid()));
  EXPECT_EQ(m[8].str(), "mission");
  EXPECT_EQ(m[9].str(), "first  second");
}

TEST(FormatLogLine, WritesControlBytesAsEscapes) {
  struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"tab\there", "tab\\x09here"},
      {"del\x7f", "del\\x7f"},
      {"\x01\x1f", "\\x01\\x1f"},
      {"line\r\nend", "line  end"},
      {"caf\xc3\xa9 ok ~", "caf\xc3\xa9 ok ~"},  // UTF-8 and printable text pass as they are
  };
  for (const auto& c : cases) {
    std::string line = format_log_line(std::string("t\x1b", 2), c.message);
    ASSERT_TRUE(line.ends_with("\n"));
    line.pop_back();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    for (unsigned char byte : line) EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << int(byte) << " in " << line;
    EXPECT_TRUE(line.ends_with(" t\\x1b: " + c.shown)) << line;
  }
}

// The message length that makes the whole line (without its line feed) `total` bytes.
size_t message_size_for(size_t total, std::string_view tag) { return total - (format_log_line(tag, "").size() - 1); }

TEST(FormatLogLine, CutsLongLinesOnCharacterBoundaries) {
  size_t fill = message_size_for(600, "app");
  EXPECT_EQ(format_log_line("app", std::string(fill, 'x')).size(), 601u) << "600 bytes stay whole";

  // One byte too many: 597 bytes stay and the three dots bring the line back to 600, plus its line
  // feed.
  std::string cut = format_log_line("app", std::string(fill + 1, 'x'));
  EXPECT_EQ(cut.size(), 601u);
  EXPECT_TRUE(cut.ends_with("x...\n"));

  // Put a three-byte character across byte 597 of the line.
  size_t before = message_size_for(596, "app");
  // The line's prefix and the x's fill 596 bytes, so the character takes bytes 597 to 599. Cutting
  // after 597 would keep a lone first byte, so the cut falls back to 596.
  std::string message = std::string(before, 'x') + "\xED\x95\x9C" + std::string(50, 'y');
  std::string wide = format_log_line("app", message);
  EXPECT_EQ(wide.size(), 596u + 3 + 1);
  EXPECT_TRUE(wide.ends_with("x...\n"));
}

TEST_F(LogFixture, LinesAreAppendedAndTheFolderRecreated) {
  log_line("app", "one");
  fs::remove_all(logs);
  log_line("app", "two");
  auto lines = lines_of(test::read_text(current));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" app: two"));
}

// A writer keeps its file open between lines; once another process has rotated the file
// away, the next line goes to the new current file, not after the rotated one's end.
TEST_F(LogFixture, ALineAfterAnotherWritersRotationGoesToTheNewFile) {
  log_line("app", "one");
  // An open descriptor follows a renamed file, so a writer that didn't look at the path again
  // would add "two" to the previous file.
  fs::rename(current, previous);
  log_line("app", "two");
  auto now = lines_of(test::read_text(current));
  auto before = lines_of(test::read_text(previous));
  ASSERT_EQ(now.size(), 1u);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_TRUE(now[0].ends_with(" app: two"));
  EXPECT_TRUE(before[0].ends_with(" app: one"));
  // Near the limit the held file is let go, so the lock and the rotation run as before.
  fs::resize_file(current, 4'999'990);
  // Ten bytes are left below the limit and the date and time alone take 19, so this line has to
  // rotate.
  log_line("app", "three");
  EXPECT_GE(fs::file_size(previous), 4'999'990u);
  EXPECT_TRUE(lines_of(test::read_text(current)).back().ends_with(" app: three"));
}

TEST_F(LogFixture, LogLinesWritesEachMessageWithItsOwnStamp) {
  std::vector<std::string> messages{"a", "b", "c"};
  log_lines("git", messages);
  log_lines("git", std::vector<std::string>{});
  auto lines = lines_of(test::read_text(current));
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, kLine));
    EXPECT_EQ(m[9].str(), messages[i]);
  }
}

TEST_F(LogFixture, LogOnceWritesEachKeyOncePerTag) {
  EXPECT_TRUE(log_once("once-a", "k", "first"));
  EXPECT_FALSE(log_once("once-a", "k", "again"));
  EXPECT_TRUE(log_once("once-b", "k", "other tag"));
  // Past 1,000 keys the set starts over, so an old key is written again.
  for (int i = 0; i < 1000; ++i) log_once("once-c", std::to_string(i), "filler");
  EXPECT_TRUE(log_once("once-a", "k", "after the reset"));
  std::string text = test::read_text(current);
  // The 1,000 fillers plus "first", "other tag" and "after the reset"; the refused call adds no
  // line.
  EXPECT_EQ(lines_of(text).size(), 1003u);
  EXPECT_EQ(text.find("again"), std::string::npos);
}

TEST_F(LogFixture, RotatesWhenAnAppendWouldPassTheLimit) {
  make_log(4'999'990);
  fs::create_directories(logs);
  test::write_text(previous, "an older rotation\n");
  // 4,999,990 + 20 = 5,000,010 passes the limit, so the full file first replaces the older
  // rotation, and the text then starts a new file with no line feed added.
  append_log_file("twenty bytes, no ...");
  EXPECT_EQ(fs::file_size(previous), 4'999'990u);
  EXPECT_EQ(test::read_text(current), "twenty bytes, no ...");
}

TEST_F(LogFixture, NearTheLimitWithoutPassingItDoesNotRotate) {
  make_log(4'934'000);
  append_log_file(std::string(100, 'z'));
  EXPECT_EQ(fs::file_size(current), 4'934'100u);
  EXPECT_FALSE(fs::exists(previous));
}

// Two processes logging across the rotation: every line lands whole and once, in
// the current or the previous file, and each writer's lines keep their order.
TEST_F(LogFixture, TwoProcessesAcrossTheRotationLoseAndTearNothing) {
  fs::create_directories(logs);
  {
    std::string filler;
    while (filler.size() < 4'990'000) filler += "2026-01-01 00:00:00 1 fill: " + std::string(70, '.') + "\n";
    test::write_text(current, filler);
  }
  constexpr int kWriters = 2;
  // Both writers together add 6,000 lines of roughly 100 bytes, about 600 kB, to a file with less
  // than 10,000 bytes of room. That crosses the limit once; enough lines for a second rotation
  // would overwrite the first rotated file and look like lost lines.
  constexpr int kLines = 3000;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child closes its own copy of the write end, or its read would never see end of file. It
    // leaves through _exit, so it neither runs the fixture's destructors nor carries on into the
    // parent's checks.
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)::read(go[0], &c, 1);  // both start together once the parent closes the pipe
      for (int i = 0; i < kLines; ++i) log_line("race", fmt::format("w{} n{} {}", w, i, std::string(60, 'x')));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  // Waiting has to come after the parent closes its write end, since the children block until
  // then.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  ASSERT_TRUE(fs::exists(previous)) << "the limit was crossed once";
  EXPECT_LE(fs::file_size(previous), 5'000'000u);
  std::string old_text = test::read_text(previous);
  EXPECT_TRUE(old_text.starts_with("2026-01-01 00:00:00 1 fill: "));

  const std::regex race(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\d+) race: w(\d) n(\d+) x{60})");
  std::map<int, int> next;  // writer -> next expected line number
  // The rotated file holds the earlier lines, so it must be read first for each writer's numbers
  // to rise by one. A writer not seen yet starts at 0 in the map.
  for (const auto& text : {old_text, test::read_text(current)}) {
    ASSERT_TRUE(text.ends_with("\n"));
    for (const auto& line : lines_of(text)) {
      if (line.starts_with("2026-01-01 00:00:00 1 fill: ")) continue;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, race)) << "torn or interleaved: " << line;
      int writer = std::stoi(m[2].str());
      int number = std::stoi(m[3].str());
      ASSERT_EQ(number, next[writer]) << "writer " << writer << " lost or repeated a line";
      next[writer] = number + 1;
    }
  }
  // The final counters catch lines lost at the very end, which the step-by-step check can't
  // notice.
  EXPECT_THAT(next, ElementsAre(std::pair(0, kLines), std::pair(1, kLines)));
}

}  // namespace
}  // namespace bm::system
