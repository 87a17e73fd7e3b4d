/*
 * Tests the IMAP operations that change a mailbox: storing flags, deleting, moving and appending.
 * The fixture tests run them against a Dovecot server and read the folder back to see the effect.
 * The scripted tests use a peer that records the commands or gives chosen answers, which pins down
 * the exact command sequence and the handling of replies. In both kinds a session is signed in
 * first and then handed to the operation under test.
 */
#include "mail/imap_change.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "imap_fixture.h"
#include "mail/imap_read.h"
#include "system/uid_set.h"

namespace bm::mail {
namespace {

using testing::RawServer;
using testing::session_on;
using testing::signed_in_peer;

class ImapChangeTest : public testing::DovecotFixture {
 protected:
  // A failed SELECT yields the made-up UID 99999, so a folder that cannot be opened is not
  // mistaken for an empty one. A failed search, by contrast, gives an empty list.
  std::vector<std::uint32_t> uids_in(ImapSession& s, std::string_view folder) {
    if (!imap_select(s, folder)) return {99999};
    return parse_search_uids(imap_command(s, "UID SEARCH ALL").value_or(std::vector<std::string>{}));
  }
};

TEST_F(ImapChangeTest, FlagsAreSetAndClearedOnTheServer) {
  ImapSession s = session();
  for (int i = 0; i < 4; ++i) put(s, "INBOX", message(fmt::format("m{}", i), "x"), i == 3 ? "\\Flagged" : "");
  // The list is out of order, with a zero and a duplicate, and must still flag just messages 1 and
  // 3. UIDs start at 1, so the message made with i == 3 is UID 4.
  ASSERT_TRUE(imap_store_flags(s, "INBOX", {3, 1, 0, 1}, "\\Seen", true));
  ASSERT_TRUE(imap_store_flags(s, "INBOX", {4}, "\\Flagged", false));
  ImapSession other = session();  // a separate client sees the change
  EXPECT_NE(flags_of(other, "INBOX", 1).find("\\Seen"), std::string::npos);
  EXPECT_EQ(flags_of(other, "INBOX", 2).find("\\Seen"), std::string::npos);
  EXPECT_NE(flags_of(other, "INBOX", 3).find("\\Seen"), std::string::npos);
  EXPECT_EQ(flags_of(other, "INBOX", 4).find("\\Flagged"), std::string::npos) << flags_of(other, "INBOX", 4);
  auto missing = imap_store_flags(s, "Nowhere", {1}, "\\Seen", true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("IMAP command failed: NO")) << missing.error();
}

TEST_F(ImapChangeTest, DeleteAndMoveTakeMessagesOutOfTheFolder) {
  ImapSession s = session();
  for (int i = 0; i < 5; ++i) put(s, "INBOX", message(fmt::format("m{}", i), "x"));
  ASSERT_TRUE(imap_delete_uids(s, "INBOX", {2, 4}));
  EXPECT_EQ(uids_in(s, "INBOX"), (std::vector<std::uint32_t>{1, 3, 5}));
  ASSERT_TRUE(imap_move_uids(s, "INBOX", {5, 1}, "Archive"));
  EXPECT_EQ(uids_in(s, "INBOX"), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(uids_in(s, "Archive").size(), 2u);
  // A move to a missing folder must fail before anything is removed: UID 3 is still in INBOX
  // afterwards.
  auto nowhere = imap_move_uids(s, "INBOX", {3}, "No Such Box");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().starts_with("IMAP command failed: NO")) << nowhere.error();
  EXPECT_EQ(uids_in(s, "INBOX"), (std::vector<std::uint32_t>{3}));
}

TEST_F(ImapChangeTest, AnAppendedMessageArrivesWholeAndSeen) {
  ImapSession s = session();
  std::string sent = message("sent copy", "as it went out\r\nline two");
  ASSERT_TRUE(imap_append(s, "Sent", sent));
  auto fetched = imap_fetch_message(s, "Sent", 1);
  ASSERT_TRUE(fetched && fetched->has_value());
  EXPECT_EQ(**fetched, sent);
  EXPECT_NE(flags_of(s, "Sent", 1).find("\\Seen"), std::string::npos);
  auto refused = imap_append(s, "No Such Box", sent);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("IMAP APPEND refused: A")) << refused.error();
  EXPECT_NE(refused.error().find("NO"), std::string::npos);
  // The session stands at a reply boundary still.
  EXPECT_TRUE(imap_command(s, "NOOP")) << "after a refused append";
}

// What a scripted peer saw, command by command, tags taken off.
struct Recorded {
  std::vector<std::string> commands;
};

// The peer keeps a reference to seen, which must therefore outlive it; the tests declare it
// outside the server's block. The answer callback supplies just the status text, since the loop
// puts the command's own tag in front. LOGOUT is recorded too, but answered here without asking
// the callback.
RawServer recording_peer(Recorded& seen, std::function<std::string(const std::string&)> answer) {
  return signed_in_peer([&seen, answer = std::move(answer)](int fd) {
    for (;;) {
      std::string line = RawServer::read_line(fd);
      if (line.empty()) return;
      std::string tag = line.substr(0, line.find(' '));
      std::string command = line.substr(tag.size() + 1);
      seen.commands.push_back(command);
      if (command == "LOGOUT") {
        RawServer::send(fd, "* BYE\r\n" + tag + " OK\r\n");
        return;
      }
      RawServer::send(fd, tag + " " + answer(command) + "\r\n");
    }
  });
}

TEST(ImapChangeScriptedTest, NoUidsMeansNoCommandAtAll) {
  Recorded seen;
  {
    RawServer server = recording_peer(seen, [](const std::string&) { return "OK"; });
    ImapSession s = session_on(server);
    EXPECT_TRUE(imap_store_flags(s, "INBOX", {}, "\\Seen", true));
    // Zero is dropped as no valid UID, which leaves the set empty. Not even a SELECT may go out
    // then.
    EXPECT_TRUE(imap_delete_uids(s, "INBOX", {0}));
    EXPECT_TRUE(imap_move_uids(s, "INBOX", {0, 0}, "Trash"));
    imap_logout(std::move(s));
  }
  EXPECT_EQ(seen.commands, std::vector<std::string>{"LOGOUT"});
}

TEST(ImapChangeScriptedTest, StoreAndDeleteSendOneCommandPerSet) {
  Recorded seen;
  {
    RawServer server = recording_peer(seen, [](const std::string&) { return "OK"; });
    ImapSession s = session_on(server);
    EXPECT_TRUE(imap_store_flags(s, "INBOX", {11, 10}, "\\Flagged", false));
    EXPECT_TRUE(imap_delete_uids(s, "Old \"box\"", {7, 3, 4, 5, 0, 5}));
    imap_logout(std::move(s));
  }
  // UIDs are sorted, freed of zeros and duplicates, and folded into ranges: 7, 3, 4, 5, 0, 5
  // becomes 3:5,7. Quotes in a folder name are escaped with a backslash.
  EXPECT_EQ(seen.commands, (std::vector<std::string>{"SELECT \"INBOX\"", "UID STORE 10:11 -FLAGS.SILENT (\\Flagged)",
                                                     "SELECT \"Old \\\"box\\\"\"", "UID STORE 3:5,7 +FLAGS.SILENT (\\Deleted)",
                                                     "EXPUNGE", "LOGOUT"}));
}

TEST(ImapChangeScriptedTest, AServerWithoutMoveGetsCopyStoreAndOneExpunge) {
  std::vector<std::uint32_t> uids;
  // Steps of two leave no neighbours to fold into ranges, so the 400 UIDs take seven digits and a
  // comma apiece, about 3200 characters, which does not fit one set.
  for (std::uint32_t i = 0; i < 400; ++i) uids.push_back(1000000 + i * 2);  // two sets of seven-digit UIDs
  auto sets = system::uid_set_chunks(uids);
  ASSERT_EQ(sets.size(), 2u);
  Recorded seen;
  {
    // Refusing UID MOVE forces the fallback. MOVE is tried again for the second set, and the
    // single EXPUNGE comes after both sets have been copied and flagged.
    RawServer server = recording_peer(seen, [](const std::string& c) {
      return c.starts_with("UID MOVE") ? std::string("BAD unknown command") : std::string("OK");
    });
    ImapSession s = session_on(server);
    ASSERT_TRUE(imap_move_uids(s, "INBOX", uids, "Trash"));
    imap_logout(std::move(s));
  }
  std::vector<std::string> expected = {"SELECT \"INBOX\""};
  for (const std::string& set : sets) {
    expected.push_back("UID MOVE " + set + " \"Trash\"");
    expected.push_back("UID COPY " + set + " \"Trash\"");
    expected.push_back("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)");
  }
  expected.push_back("EXPUNGE");
  expected.push_back("LOGOUT");
  EXPECT_EQ(seen.commands, expected);
}

TEST(ImapChangeScriptedTest, AnEmptyAppendStillWaitsForTheGoAhead) {
  std::vector<std::string> seen;
  RawServer server = signed_in_peer([&](int fd) {
    std::string announce = RawServer::read_line(fd);
    seen.push_back(announce);
    RawServer::send(fd, "+ ready\r\n");
    seen.push_back(RawServer::read_line(fd));
    std::string untagged;
    // The tagged OK does arrive, but 1024 untagged lines come first and use up the client's line
    // limit, so the append must report failure. The first five characters of the announcement are
    // its tag, A0002.
    for (int i = 0; i < 1024; ++i) untagged += "* 1 EXISTS\r\n";
    RawServer::send(fd, untagged + announce.substr(0, 5) + " OK\r\n");
    RawServer::read_line(fd);
  });
  ImapSession s = session_on(server);
  auto appended = imap_append(s, "Sent", "");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), "IMAP APPEND exceeded line limit");
  EXPECT_EQ(seen, (std::vector<std::string>{"A0002 APPEND \"Sent\" (\\Seen) {0}", ""}));
}

}  // namespace
}  // namespace bm::mail
