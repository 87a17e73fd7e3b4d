// The agent inbox's files: names, writing, listing and taking.
#include "agent/inbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// Sets access and modification time to the same whole second. A failed ASSERT here leaves only
// this helper, not the test that called it.
void set_mtime(const fs::path& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A stem is a decimal stamp, optionally followed by a dash and exactly 16 hex digits in either
// case. A leading plus is accepted, but there must be at least one digit. The largest 64-bit value
// still parses, while twenty nines overflow and give no stamp instead of a wrapped one.
TEST(InboxStamp, ReadsBothStemForms) {
  struct {
    const char* stem;
    std::optional<std::uint64_t> stamp;
  } cases[] = {
      {"12-00000000000000ff", 12},
      {"12", 12},
      {"+12-00000000000000FF", 12},
      {"12-00ff", std::nullopt},
      {"12-00000000000000fg", std::nullopt},
      {"-00000000000000ff", std::nullopt},
      {"+", std::nullopt},
      {"1a", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(inbox_stamp(c.stem), c.stamp) << c.stem;
}

// The hash is the 64-bit form, written as 16 lower-case hex digits. That is the width
// `inbox_stamp` demands after the dash.
TEST(InboxHash, IsFnv1a) {
  EXPECT_EQ(inbox_hash(""), "cbf29ce484222325");
  EXPECT_EQ(inbox_hash("a"), "af63dc4c8601ec8c");
}

TEST(InboxQueue, WritesEachStampAndTextOnce) {
  bm::testing::TempDir dir;
  EXPECT_FALSE(inbox_has_messages(dir.path()));
  // The result has three states: true for a new file, false when the same stamp and text are
  // already queued, and no value on failure. The file name is built from the stamp and the hash of
  // the text, so a repeat lands on the same name, while stamp 6 with the same text is a new
  // message.
  EXPECT_EQ(queue_inbox_message(dir.path(), 5, "hi"), true);
  EXPECT_EQ(queue_inbox_message(dir.path(), 5, "hi"), false);
  EXPECT_EQ(queue_inbox_message(dir.path(), 6, "hi"), true);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(inbox_dir(dir.path()))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"5-" + inbox_hash("hi") + ".txt", "6-" + inbox_hash("hi") + ".txt"}));
  EXPECT_TRUE(inbox_has_messages(dir.path()));

  // A regular file stands where the folder should be, so no inbox can be created below it. This
  // must give no value, as false would read as "already queued".
  std::ofstream(dir / "blocker") << "x";
  EXPECT_FALSE(queue_inbox_message(dir / "blocker", 1, "x").has_value());
}

TEST(InboxTake, ClaimsOldestFirstAndIgnoresOtherFiles) {
  bm::testing::TempDir dir;
  fs::path inbox = inbox_dir(dir.path());
  fs::create_directories(inbox);
  // The temporary stream closes before the time is set; a later flush would overwrite the chosen
  // time.
  auto put = [&](const std::string& name, std::string_view text, long mtime) {
    std::ofstream(inbox / name, std::ios::binary) << text;
    set_mtime(inbox / name, mtime);
  };
  // Files are put in an order other than the expected one. Modification time decides first, then
  // the stamp, then the stem: 9 comes last through its time of 2000, and the two files stamped 2
  // are told apart by their hex part.
  put("9-0000000000000001.txt", "late", 2000);
  put("3-0000000000000002.txt", "same time, higher stamp", 1000);
  put("2-0000000000000009.txt", "same time, lower stamp", 1000);
  put("2-0000000000000003.txt", "same stamp, lower stem", 1000);
  put("7.txt", "plain stamp", 1500);
  put("4-0000000000000004.txt", "\xff\xfe", 1200);
  // These have a leading dot, another or upper-case extension, or a stem that is no stamp. Their
  // time of 100 is the oldest, so one wrongly accepted would come first in the result.
  for (const char* ignored : {".5-0000000000000005.txt", "5-0000000000000005.part", "5-0000000000000005.TXT",
                              ".5-0000000000000005.77.taken", "x.txt"})
    put(ignored, "ignored", 100);

  auto messages = take_inbox_messages(dir.path());
  EXPECT_EQ(messages, (std::vector<InboxMessage>{{2, "same stamp, lower stem"},
                                                 {2, "same time, lower stamp"},
                                                 {3, "same time, higher stamp"},
                                                 {7, "plain stamp"},
                                                 {9, "late"}}));
  EXPECT_FALSE(fs::exists(inbox / "4-0000000000000004.txt")) << "not UTF-8: dropped";
  // `x.txt` is still in the folder, so a leftover file with an unfit name does not count as a
  // message.
  EXPECT_FALSE(inbox_has_messages(dir.path()));
  EXPECT_TRUE(fs::exists(inbox / "x.txt"));
  EXPECT_TRUE(take_inbox_messages(dir.path()).empty());
  EXPECT_TRUE(take_inbox_messages(dir / "none").empty());
}

// Four processes drain one inbox at the same time and report what they took through a pipe each.
// Together they must return each of the 200 messages once, whichever process got it.
TEST(InboxTake, HandsEachMessageToOneOfManyProcesses) {
  bm::testing::TempDir dir;
  for (std::uint64_t i = 0; i < 200; ++i) ASSERT_EQ(queue_inbox_message(dir.path(), i, std::to_string(i)), true);
  int pipes[4][2];
  pid_t children[4];
  // The parent closes its write end before the next fork, so later children do not inherit it.
  // Otherwise the read loop below would not see end of file when the child exits.
  for (int c = 0; c < 4; ++c) {
    ASSERT_EQ(::pipe(pipes[c]), 0);
    children[c] = ::fork();
    // The child leaves through `_exit`, which skips the destructors and exit handlers it copied
    // from the parent, and it uses no test assertions.
    if (children[c] == 0) {
      std::string out;
      // Even one child taking everything writes only 690 bytes (10 lines of 2, 90 of 3 and 100 of
      // 4), which fits the pipe without a reader, so the children can finish in any order.
      for (const auto& m : take_inbox_messages(dir.path())) out += m.text + "\n";
      (void)!::write(pipes[c][1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(pipes[c][1]);
  }
  // A multiset keeps duplicates, so a message taken twice shows up in both the size and its own
  // count.
  std::multiset<std::string> seen;
  for (int c = 0; c < 4; ++c) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipes[c][0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(pipes[c][0]);
    ::waitpid(children[c], nullptr, 0);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      seen.insert(text.substr(start, end - start));
  }
  EXPECT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen.count(std::to_string(i)), 1u) << i;
}

}  // namespace
}  // namespace bm::agent
