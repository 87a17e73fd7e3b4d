/*
 * Exercises the check that decides whether one bot may hand work to another, using real channel
 * files in a temporary hub. Tests build a conversation with post(), or with append_raw() when a
 * line needs its own timestamp or must be left incomplete, and then ask for a verdict. A refusal
 * has three visible effects: the false result, a log line, and a sentence posted into the same
 * channel the check reads. Two separate limits are covered, one on an unbroken run of hand-offs
 * and one on traffic between a single pair within a time window.
 */
#include "bot/handoff_guard.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "hub/channel_post.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/text.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

// count_lines() compares whole texts, so this must match the posted sentence exactly. The 12 is
// the limit, not the measured length: a run of 13 still produces this text.
const std::string kChainLine =
    "Stopped passing work between agents: they passed it along 12 times in a row. It resumes when a person writes here.";

double now_secs() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

class HandoffGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(hub());
    // File names are lower case while the name field keeps its capital, so a mention such as @bob
    // has to be resolved to "Bob". handoff_targets() gets no list of names in its test and depends
    // on these files.
    for (const char* name : {"Ada", "Bob", "Cy"})
      testing::write_file(hub() / "bots" / (system::to_lower_ascii(name) + ".json"),
                          fmt::format(R"({{"name":"{}","role":"r","engine":"claude","created":1}})", name));
  }
  fs::path hub() const { return root.path() / "hub" / "shop-11111111"; }
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  void post(const std::string& author, const std::string& text, bool notice = false, const std::string& channel = "general") {
    hub::ChannelPost options;
    options.notice = notice;
    ASSERT_TRUE(hub::post_channel_line(hub(), channel, author, text, options).has_value());
  }
  // Adds the bytes exactly as given, with no newline, so the caller must end each complete line
  // itself. This is how a test sets its own "d" time or leaves a line unfinished.
  void append_raw(const std::string& channel, const std::string& bytes) {
    fs::path file = hub() / "channels" / (channel + ".jsonl");
    std::string old = fs::exists(file) ? testing::read_text(file) : std::string();
    testing::write_file(file, old + bytes);
  }
  // Adds 1 for each equal text, but looks only at the newest 200 messages of general.
  std::size_t count_lines(const std::string& text) {
    std::size_t n = 0;
    for (const auto& m : read_channel_messages(hub(), "general", std::nullopt, 200)) n += m.text == text;
    return n;
  }
  const std::vector<std::string> names{"Ada", "Bob", "Cy"};
  testing::TempDir root;
};

TEST_F(HandoffGuard, ReadsOnlyCompleteLinesFromTheTail) {
  for (int i = 0; i < 150; ++i) post("Me", fmt::format("m{}", i));
  // Has no closing quote, brace or newline, like a line still being written. It must neither
  // appear as a message nor use up a place in the limit.
  append_raw("general", R"({"a":"Me","t":"half)");
  auto all = read_channel_messages(hub(), "general", std::nullopt, 200);
  ASSERT_EQ(all.size(), 150u);
  EXPECT_EQ(all.front().text, "m0");
  EXPECT_EQ(all.back().text, "m149");
  auto last = read_channel_messages(hub(), "general", std::nullopt, 3);
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0].text, "m147");
  // Up to a message's own place: the messages before it and that one.
  auto before = read_channel_messages(hub(), "general", all[10].id, 5);
  // A limit of 5 ending at m10 gives m6 to m10.
  ASSERT_EQ(before.size(), 5u);
  EXPECT_EQ(before.back().text, "m10");
  EXPECT_TRUE(read_channel_messages(hub(), "general", std::nullopt, 0).empty());
  EXPECT_TRUE(read_channel_messages(hub(), "nowhere", std::nullopt, 5).empty());
}

TEST_F(HandoffGuard, ALongRelayOfBotsIsStoppedUntilAPersonWrites) {
  post("Me", "@ada please start");
  for (int i = 0; i < 13; ++i) {
    post(i % 2 ? "Bob" : "Ada", i % 2 ? "over to you @ada" : "over to you @bob");
    // The notice sits inside the run after six hand-offs. If it ended the chain as a person's
    // message does, only the seven later ones would count and the check would pass.
    if (i == 5) post("Brindlemor", "a notice in between", true);
  }
  testing::LogSince log;
  EXPECT_FALSE(check_bot_handoff_pair(hub(), "general", {}, "Ada", "Bob", names));
  EXPECT_TRUE(log.has("Ada -> Bob in general refused: chain(13)"));
  EXPECT_EQ(count_lines(kChainLine), 1u);
  // The same refusal again in the same conversation is not posted twice.
  EXPECT_FALSE(check_bot_handoff_pair(hub(), "general", {}, "Bob", "Ada", names));
  EXPECT_EQ(count_lines(kChainLine), 1u);
  // A person may always hand on, and their message resets the chain.
  EXPECT_TRUE(check_bot_handoff_pair(hub(), "general", {}, "Me", "Ada", names));
  // Ends the run of 13, so the same pair that was just refused is allowed again.
  post("Me", "carry on");
  EXPECT_TRUE(check_bot_handoff_pair(hub(), "general", {}, "Ada", "Bob", names));
}

TEST_F(HandoffGuard, TwelveHandOffsAreStillAllowedAndSelfMentionsDoNotCount) {
  post("Me", "go");
  for (int i = 0; i < 12; ++i) post("Ada", "note to @bob");
  // Counting these five would bring the run to 17, over the limit. The 12 before them sit exactly
  // on it and pass.
  for (int i = 0; i < 5; ++i) post("Cy", "talking to myself @cy");
  EXPECT_TRUE(check_bot_handoff_pair(hub(), "general", {}, "Ada", "Bob", names));
}

TEST_F(HandoffGuard, TwoBotsPassingWorkBackAndForthAreStoppedForAWhile) {
  double old = now_secs() - 1000;
  // Written raw because post() takes no time. At 1000 seconds old they lie outside the 600 second
  // window; if they counted, the log would say 71 instead of 31.
  for (int i = 0; i < 40; ++i)
    append_raw("general", system::json_text(Json{{"a", "Ada"}, {"t", "old @bob"}, {"d", old}}) + "\n");
  for (int i = 0; i < 31; ++i) {
    // A person writes at 0, 10, 20 and 30, so no run exceeds ten hand-offs and only the pair limit
    // can refuse.
    if (i % 10 == 0) post("Me", "keep going");
    // Fifteen of the 31 messages are Bob's and mention @ADA, so the total of 31 is reached only if
    // mentions ignore case.
    post(i % 2 ? "Bob" : "Ada", i % 2 ? "back to @ADA" : "to @bob");
  }
  testing::LogSince log;
  EXPECT_FALSE(check_bot_handoff_pair(hub(), "general", {}, "Ada", "Bob", names));
  EXPECT_TRUE(log.has("pair ada <-> bob at 31 within 600s across 1 channel(s)"));
  // The posted sentence gives the limit of 30, while the log gives the count of 31.
  EXPECT_EQ(count_lines("Not handed to @Bob: it and Ada passed work back and forth 30 times in 10 minutes. It resumes in "
                        "a few minutes."),
            1u);
  // Another pair is not held back.
  EXPECT_TRUE(check_bot_handoff_pair(hub(), "general", {}, "Ada", "Cy", names));
}

TEST_F(HandoffGuard, OnlyRecentMessagesBetweenThePairCount) {
  double old = now_secs() - 1000;
  for (int i = 0; i < 40; ++i)
    append_raw("general", system::json_text(Json{{"a", "Ada"}, {"t", "old @bob"}, {"d", old}}) + "\n");
  post("Me", "fresh start");
  for (int i = 0; i < 10; ++i) post("Ada", "to @bob");
  // Ignoring age would make 50 hand-offs between the pair and a refusal; only the ten recent ones
  // count.
  EXPECT_TRUE(check_bot_handoff_pair(hub(), "general", {}, "Ada", "Bob", names));
}

TEST_F(HandoffGuard, TargetsAreTheMentionedBotsButTheSender) {
  post("Me", "hi");
  auto targets = handoff_targets(hub_bots_location(hub()), hub(), "general", "Ada", "@ada and @Bob, see @cy", {});
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].name, "Bob");
  EXPECT_EQ(targets[1].name, "Cy");
}

TEST_F(HandoffGuard, RefusalLinesInKorean) {
  testing::ScopedEnv language("BRINDLEMOR_LANGUAGE", "ko");
  // The language may already be settled before the variable is set, and then the Korean text
  // cannot be tested here.
  if (!system::ui_is_korean()) GTEST_SKIP() << "the interface language is fixed for this process";
  // The chain sentence names neither bot, although both are passed in.
  EXPECT_EQ(handoff_refusal_line(HandoffStop::chain, "Bob", "Ada"),
            "에이전트끼리 일을 넘기지 않게 멈췄습니다. 12번 연달아 넘겼습니다. 사람이 글을 쓰면 다시 넘어갑니다.");
}

}  // namespace
}  // namespace bm::bot
