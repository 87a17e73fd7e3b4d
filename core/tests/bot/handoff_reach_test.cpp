/*
 * Checks how a hand-off chain is followed from its own channel into the hub's other channels, and
 * where that walk stops. Tests write channel files with chosen message times and a separately
 * chosen modification time, because the walk picks and orders channels by when their files changed
 * and only then reads the messages. gather_handoff_chain() gets the hand-off channel's own
 * messages as an argument and returns what it found elsewhere. The listing of recent channels and
 * the search for a person's latest message are also tested on their own.
 */
#include "bot/handoff_reach.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/json_writer.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;

double seconds_now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// One message in short form: channel() writes it to a file, and message() turns it into the struct
// that the gathering functions take.
struct Said {
  std::string author;
  double secs;
  bool notice = false;
};

hub::ChannelMessage message(const Said& said) {
  hub::ChannelMessage m;
  m.author = said.author;
  m.text = "work";
  m.secs = said.secs;
  m.notice = said.notice;
  return m;
}

class HandoffReachTest : public ::testing::Test {
 protected:
  // A channel's file with these messages, last changed at `changed`.
  void channel(const std::string& name, const std::vector<Said>& messages, double changed) {
    std::string bytes;
    for (const Said& s : messages) {
      Json line{{"a", s.author}, {"t", "work"}, {"d", s.secs}};
      // The "n" key is written only for notices, so ordinary lines are read without it.
      if (s.notice) line["n"] = true;
      bytes += system::json_text(line) + "\n";
    }
    fs::path file = hub() / "channels" / (name + ".jsonl");
    testing::write_file(file, bytes);
    // A floating-point duration does not convert implicitly to the clock's whole ticks, hence the
    // cast.
    auto when = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(changed)));
    // Must come after the write, which would otherwise set the time to the present. File times use
    // a clock of their own, so the system time is converted first.
    fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
  }
  fs::path hub() const { return root.path() / "hub" / "shop-11111111"; }
  testing::TempDir root;
  // Taken once per test, so that every age is measured from the same instant and the times can be
  // compared exactly.
  const double now = seconds_now();
};

TEST_F(HandoffReachTest, AnEmptyChannelReadsNothingElse) {
  channel("ops", {{"Ada", now - 5}}, now - 5);
  testing::LogSince log;
  // With no messages of its own the hand-off channel has no chain to extend, so ops stays unread
  // although it changed five seconds ago.
  HandoffReach reach = gather_handoff_chain(hub(), "general", {}, now);
  EXPECT_FALSE(reach.person_seen);
  EXPECT_TRUE(reach.messages.empty());
  EXPECT_EQ(reach.channels_read, 0u);
  EXPECT_EQ(reach.quiet_channels, 0u);
  EXPECT_EQ(log.text(), "");
}

TEST_F(HandoffReachTest, TheUsersLatestWordStopsTheWalk) {
  channel("ops", {{"Ada", now - 100}}, now - 100);
  testing::LogSince log;
  HandoffReach reach =
      gather_handoff_chain(hub(), "general", {message({"Ada", now - 500}), message({"Me", now - 5}), message({"Bob", now - 4})}, now);
  EXPECT_TRUE(reach.person_seen);
  EXPECT_DOUBLE_EQ(reach.person_time, now - 5);
  EXPECT_EQ(reach.channels_read, 0u);
  EXPECT_EQ(log.text(), "");

  // The user's word in another channel ends the walk at the channels older than it.
  channel("alpha", {{"Bob", now - 70}, {"Me", now - 60}, {"Ada", now - 55}}, now - 50);
  channel("beta", {{"Cy", now - 300}}, now - 200);
  channel("gamma", {{"Brindlemor", now - 20, true}, {"Cy", now - 22}}, now - 20);  // a notice is never the user's
  // The order is gamma (changed 20 s ago), then alpha (50 s), where the person's message at 60 s
  // ends the walk. The older ops (100 s) and beta (200 s) are left out, and this is not logged as
  // a cap.
  reach = gather_handoff_chain(hub(), "general", {message({"Ada", now - 10})}, now);
  EXPECT_TRUE(reach.person_seen);
  EXPECT_DOUBLE_EQ(reach.person_time, now - 60);
  EXPECT_EQ(reach.channels_read, 2u);  // gamma, then alpha; beta changed before the user wrote
  // Two from gamma and three from alpha; the message passed in is not repeated in the result.
  ASSERT_EQ(reach.messages.size(), 5u);
  EXPECT_EQ(reach.messages[0].author, "Brindlemor");
  EXPECT_EQ(reach.messages[2].author, "Bob");
  EXPECT_EQ(log.text(), "");
}

TEST_F(HandoffReachTest, AtMostTwentyOtherChannels) {
  // File times run from 30 to 6 seconds ago, all recent, so only the limit of 20 can leave
  // channels out.
  for (int i = 0; i < 25; ++i) channel(fmt::format("c{:02}", i), {{"Bob", now - 40}}, now - 30 + i);
  testing::LogSince log;
  HandoffReach reach = gather_handoff_chain(hub(), "general", {message({"Ada", now - 1})}, now);
  EXPECT_FALSE(reach.person_seen);
  EXPECT_EQ(reach.channels_read, 20u);
  EXPECT_EQ(reach.messages.size(), 20u);
  EXPECT_EQ(reach.quiet_channels, 0u);
  EXPECT_EQ(log.count("handoff: chain reach capped in general: read 20 other channel(s), skipped 5 (at most 20, "
                      "within 86400s)"),
            1u)
      << log.text();
}

TEST_F(HandoffReachTest, AChannelADayOlderStopsTheWalkAndQuietOnesAreCounted) {
  channel("fresh", {{"Bob", now - 100}}, now - 100);
  channel("quiet", {{"Cy", now - 800}}, now - 700);
  channel("stale", {{"Cy", now - 2 * 86400}}, now - 2 * 86400);
  channel("staler", {{"Cy", now - 3 * 86400}}, now - 3 * 86400);
  testing::LogSince log;
  HandoffReach reach = gather_handoff_chain(hub(), "#General", {message({"Ada", now - 10})}, now);
  // The quiet channel, changed 700 seconds ago, is still read and also counted as quiet. The two
  // stale ones are beyond 86400 seconds and make up the skipped count.
  EXPECT_EQ(reach.channels_read, 2u);
  EXPECT_EQ(reach.quiet_channels, 1u);
  EXPECT_TRUE(log.has("chain reach capped in #General: read 2 other channel(s), skipped 2 (at most 20, within 86400s)"))
      << log.text();
}

TEST_F(HandoffReachTest, OnlyMessagesUpToTheHandOffAreTaken) {
  channel("general", {{"Ada", now - 5}}, now - 5);  // the hand-off channel itself, never an other
  channel("later", {{"Bob", now - 30}, {"Cy", now - 20}}, now - 20);
  channel("mixed", {{"Bob", now - 120}, {"Me", now - 30}}, now - 30);
  // The cut-off is the time of the given message, 60 seconds ago, not the `now` argument. So
  // "later" adds nothing, and "mixed" adds Bob's message from 120 seconds ago but not the person's
  // from 30.
  HandoffReach reach = gather_handoff_chain(hub(), "#GENERAL", {message({"Ada", now - 60})}, now);
  EXPECT_EQ(reach.channels_read, 1u) << "a channel whose messages are all later is not counted";
  ASSERT_EQ(reach.messages.size(), 1u);
  EXPECT_EQ(reach.messages[0].author, "Bob");
  EXPECT_FALSE(reach.person_seen) << "the user's later message is not part of the chain";
}

TEST_F(HandoffReachTest, RecentOtherChannelsInListingOrder) {
  channel("general", {{"Ada", now - 5}}, now - 5);
  channel("zeta", {{"Ada", now - 5}}, now - 5);
  channel("alpha", {{"Ada", now - 5}}, now - 10);
  // Its message is recent but the file time is 900 seconds ago. The file time decides: it is
  // missing for a limit of 600 and listed for 1000.
  channel("old", {{"Ada", now - 5}}, now - 900);
  // Matching the excluded name ignores the leading # and case. The order is general first, then by
  // name, whatever the file times.
  EXPECT_EQ(recent_other_channels(hub(), "#Zeta", now - 600), (std::vector<std::string>{"general", "alpha"}));
  EXPECT_EQ(recent_other_channels(hub(), "ops", now - 600), (std::vector<std::string>{"general", "alpha", "zeta"}));
  EXPECT_EQ(recent_other_channels(hub(), "", now - 1000), (std::vector<std::string>{"general", "alpha", "old", "zeta"}))
      << "an invalid name excludes nothing";
}

TEST(LatestPersonTime, SkipsNoticesLaterMessagesAndOlderOnes) {
  SelfNameMemo memo;
  bool seen = false;
  double time = 0;
  // With a cut-off of 200, the notice at 100 is passed over, Ada at 120 is a bot, and the message
  // at 300 is too late, which leaves 50.
  latest_person_time(seen, time,
                     {message({"Me", 100, true}), message({"Me", 50}), message({"Ada", 120}), message({"나", 300})},
                     200, memo);
  EXPECT_TRUE(seen);
  EXPECT_DOUBLE_EQ(time, 50);
  // `seen` and `time` carry over between calls: the second starts from 50 and moves on to 150.
  latest_person_time(seen, time, {message({"Me", 40}), message({"Me", 150})}, 200, memo);
  EXPECT_DOUBLE_EQ(time, 150);
  // The two entries are Me and Ada. The third author's message is ruled out by its time before the
  // name is tested.
  EXPECT_EQ(memo.size(), 2u) << "each author is tested once";
}

}  // namespace
}  // namespace bm::bot
