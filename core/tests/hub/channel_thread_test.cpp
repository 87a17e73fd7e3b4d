/*
 * Checks that a thread can be rebuilt from any of its messages. ChannelLog assembles a channel
 * file in memory and hands out each message's id; write() must put it on disk before anything is
 * read. build_channel_thread then climbs from the given message to its root and gathers the
 * answers that follow, while read_message_at and find_channel_message look up single messages by
 * position.
 */
#include "hub/channel_thread.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "hub/channel_messages.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {
namespace fs = std::filesystem;

// A channel file written line by line; each message's id is the byte offset past its line.
class ChannelLog {
 public:
  // Ids come from the bytes collected so far, so they stay right only while lines are appended and
  // never changed.
  std::uint64_t add(const std::string& text, std::optional<std::uint64_t> reply_to = std::nullopt) {
    bytes_ += line(text, reply_to);
    return bytes_.size();
  }
  // Two messages answering each other: each line's length depends on the other's id,
  // so the offsets are settled by trying until they hold still.
  std::pair<std::uint64_t, std::uint64_t> add_loop() {
    const std::uint64_t base = bytes_.size();
    std::uint64_t a = base, b = base;
    // For example, with base 134 each line takes 45 bytes plus the three digits of the other's id,
    // so the first round gives 182 and 230 and the second confirms them.
    for (int round = 0; round < 10; ++round) {
      std::uint64_t next_a = base + line("loop a", b).size();
      std::uint64_t next_b = next_a + line("loop b", next_a).size();
      if (next_a == a && next_b == b) break;
      a = next_a;
      b = next_b;
    }
    bytes_ += line("loop a", b) + line("loop b", a);
    // Fails if the rounds ended before the offsets settled, since the ids would then not match the
    // lines.
    EXPECT_EQ(bytes_.size(), b);
    return {a, b};
  }
  void write(const fs::path& hub) const { testing::write_file(hub / "channels" / "general.jsonl", bytes_); }

 private:
  // The text goes into the JSON unescaped, so callers must avoid quotes and backslashes.
  static std::string line(const std::string& text, std::optional<std::uint64_t> reply_to) {
    std::string reply = reply_to ? fmt::format(R"(,"r":{})", *reply_to) : "";
    return fmt::format(R"({{"a":"Ada","t":"{}","d":1700000000{}}})", text, reply) + "\n";
  }
  std::string bytes_;
};

std::vector<std::string> texts(const std::vector<ChannelMessage>& thread) {
  std::vector<std::string> out;
  for (const auto& m : thread) out.push_back(m.text);
  return out;
}

using Texts = std::vector<std::string>;

class ChannelThread : public ::testing::Test {
 protected:
  testing::TempDir hub{"bm-thread"};
};

TEST_F(ChannelThread, SameThreadFromTheRootOrADeepAnswer) {
  ChannelLog log;
  auto root = log.add("root");
  auto first = log.add("first", root);
  log.add("elsewhere");
  auto second = log.add("second", first);
  auto deep = log.add("deep", second);
  // The inner add runs first, so the other root lies before its answer. Neither may show up in the
  // thread under test.
  log.add("other answer", log.add("other root"));
  auto lonely = log.add("lonely");
  log.write(hub.path());
  const Texts whole{"root", "first", "second", "deep"};
  EXPECT_EQ(texts(build_channel_thread(hub.path(), "general", root)), whole);
  EXPECT_EQ(texts(build_channel_thread(hub.path(), "#general", deep)), whole);
  EXPECT_EQ(texts(build_channel_thread(hub.path(), "general", second)), whole);
  EXPECT_EQ(texts(build_channel_thread(hub.path(), "general", lonely)), Texts{"lonely"});
  EXPECT_TRUE(build_channel_thread(hub.path(), "general", 3).empty()) << "no message ends that early";
  EXPECT_TRUE(build_channel_thread(hub.path(), "nowhere", root).empty());
}

TEST_F(ChannelThread, AnUnreadableParentOrALoopEndsTheClimb) {
  ChannelLog log;
  log.add("padding");
  auto orphan = log.add("orphan", 4);  // no message ends at or before byte 4
  auto answer = log.add("answer", orphan);
  auto [a, b] = log.add_loop();
  auto below = log.add("below the loop", b);
  log.write(hub.path());
  EXPECT_EQ(texts(build_channel_thread(hub.path(), "general", answer)), (Texts{"orphan", "answer"}));
  // The loop's messages answer each other: the climb stops at the first repeated position.
  const Texts whole{"loop a", "loop b", "below the loop"};
  EXPECT_EQ(texts(build_channel_thread(hub.path(), "general", below)), whole);
  EXPECT_EQ(texts(build_channel_thread(hub.path(), "general", a)), whole);
  // From b the climb ends at b itself. Answers are sought only after the root, so the earlier
  // "loop a" is left out.
  EXPECT_EQ(texts(build_channel_thread(hub.path(), "general", b)), (Texts{"loop b", "below the loop"}));
}

// Answers are looked for among the 5,000 messages after the root, wherever the root lies.
TEST_F(ChannelThread, ReadsFiveThousandMessagesAfterAnOldRoot) {
  ChannelLog log;
  auto root = log.add("old root");
  log.add("early answer", root);
  // The early answer, 4,998 fillers and the last counted answer make exactly 5,000 messages after
  // the root.
  for (int i = 0; i < 4998; ++i) log.add(fmt::format("filler {}", i));
  log.add("last counted answer", root);  // the 5,000th after the root
  log.add("too late", root);
  // These push the root far from the end of the file, so a window counted from the end would miss
  // it.
  for (int i = 0; i < 2000; ++i) log.add(fmt::format("more {}", i));
  log.write(hub.path());
  EXPECT_EQ(texts(build_channel_thread(hub.path(), "general", root)),
            (Texts{"old root", "early answer", "last counted answer"}));
}

TEST_F(ChannelThread, ReadMessageAtGivesTheLastMessageEndingThere) {
  ChannelLog log;
  auto one = log.add("one");
  auto two = log.add("two");
  log.write(hub.path());
  EXPECT_EQ(read_message_at(hub.path(), "general", two)->text, "two");
  // One byte short of the second message's end, that message does not count yet, so the one before
  // it is given.
  EXPECT_EQ(read_message_at(hub.path(), "general", two - 1)->text, "one");
  // A position past the end of the file still gives the last message.
  EXPECT_EQ(read_message_at(hub.path(), "general", two + 100)->text, "two");
  EXPECT_EQ(read_message_at(hub.path(), "general", one - 1), std::nullopt);
  EXPECT_EQ(find_channel_message(hub.path(), "general", two - 1), std::nullopt) << "find wants the exact id";
}

}  // namespace
}  // namespace bm::hub
