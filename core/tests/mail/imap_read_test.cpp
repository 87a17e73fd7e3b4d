/*
 * Tests the reading side of IMAP at three levels. Parser tests feed single reply lines, scripted
 * peers fix the exact bytes a server sends and record what the client asked, and the Dovecot tests
 * confirm the same calls on stored mail. The calls that read a folder select it first, which is
 * why the scripts answer a SELECT before the command under test.
 */
#include "mail/imap_read.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap_fixture.h"

namespace bm::mail {
namespace {

using testing::RawServer;
using testing::session_on;
using testing::signed_in_peer;

TEST(ImapReadParsersTest, StatusItemsAreReadAfterTheLastParenthesis) {
  // The folder name has parentheses of its own, so searching from the first one would land in
  // "(2019)" instead of the item list.
  EXPECT_EQ(status_item_number("* STATUS \"Old (2019)\" (UIDNEXT 4392 UIDVALIDITY 7)", "UIDNEXT"), 4392u);
  EXPECT_EQ(status_item_number("* STATUS \"Old (2019)\" (UIDNEXT 4392 UIDVALIDITY 7)", "UIDVALIDITY"), 7u);
  EXPECT_EQ(status_item_number("* status INBOX (uidnext   12)", "UIDNEXT"), 12u);
  EXPECT_FALSE(status_item_number("* STATUS INBOX (UIDNEXT 4392)", "UIDVALIDITY"));
  EXPECT_FALSE(status_item_number("* STATUS INBOX UIDNEXT 4392", "UIDNEXT"));
  // 4294967296 is 2^32, one more than a 32-bit UID can hold; it must give no value instead of
  // wrapping to 0.
  EXPECT_FALSE(status_item_number("* STATUS INBOX (UIDNEXT 4294967296)", "UIDNEXT"));
}

TEST(ImapReadParsersTest, SearchLinesGiveTheirNumbersInOrder) {
  std::vector<std::string> lines = {"* search 5 7 9", "* OK 4 not a search", "* SEARCH", "* SEARCH 1 (MODSEQ 5) +3 x 5",
                                    "* SEARCH 4294967296 2"};
  // The fourth line yields 1, 3 and 5: "(MODSEQ", "5)" and "x" are skipped, while "+3" reads as 3.
  // The last line loses its oversized number and keeps 2. Repeats stay and nothing is sorted here.
  EXPECT_EQ(parse_search_uids(lines), (std::vector<std::uint32_t>{5, 7, 9, 1, 3, 5, 2}));
}

TEST(ImapReadParsersTest, FetchLinesGiveUidFlagsAndLiteralSize) {
  std::string_view line = "* 12 FETCH (UID 345 FLAGS (\\Seen) BODY[] {2048}";
  EXPECT_EQ(fetch_line_uid(line), 345u);
  EXPECT_EQ(fetch_line_flags(line), "\\Seen");
  EXPECT_EQ(literal_size(line), 2048u);
  // An empty flag list is a value, the empty string; a line without FLAGS gives no value at all,
  // as checked below.
  EXPECT_EQ(fetch_line_flags("* 1 FETCH (uid 9 flags ())"), "");
  EXPECT_EQ(fetch_line_uid("* 1 FETCH (uid 9 flags ())"), 9u);
  EXPECT_FALSE(fetch_line_uid("* 1 FETCH (FLAGS (\\Seen))"));
  EXPECT_FALSE(fetch_line_flags("* 1 FETCH (UID 3)"));
  // A plus sign and trailing blanks are tolerated, but the braces must hold a number and end the
  // line, so "{12} x" announces no literal.
  EXPECT_EQ(literal_size("* 1 FETCH (BODY[] {+17}  "), 17u);
  EXPECT_FALSE(literal_size("* 1 FETCH (BODY[] {}"));
  EXPECT_FALSE(literal_size("* 1 FETCH (BODY[] {12a}"));
  EXPECT_FALSE(literal_size("* 1 FETCH (BODY[] {12} x"));
}

TEST(ImapReadScriptedTest, TheLastValidUidValidityOfTheSelectWins) {
  RawServer server = signed_in_peer([](int fd) {
    std::string select = RawServer::read_line(fd);
    // The second value is too large for 32 bits and the third is empty, so neither may displace
    // the 77 read before them.
    RawServer::send(fd, "* OK [UIDVALIDITY 77] UIDs valid\r\n* OK [UIDVALIDITY 12345678901] too big\r\n"
                        "* OK [uidvalidity ] empty\r\n" + select.substr(0, 5) + " OK [READ-WRITE] done\r\n");
    // Keeps the script running while the client takes in the reply.
    RawServer::read_line(fd);
  });
  ImapSession session = session_on(server);
  EXPECT_EQ(imap_select(session, "INBOX").value(), 77u);
}

TEST(ImapReadScriptedTest, TheUidPickBelowAUidSearchesGrowingWindows) {
  // Declared before the server because the script writes to it by reference. It can be compared
  // once the call returns, since each command is stored before its reply goes out.
  std::vector<std::string> commands;
  RawServer server = signed_in_peer([&](int fd) {
    std::string select = RawServer::read_line(fd);
    RawServer::send(fd, "* OK [UIDVALIDITY 9] ok\r\n" + select.substr(0, 5) + " OK\r\n");
    for (;;) {
      std::string command = RawServer::read_line(fd);
      if (command.empty() || command.find("LOGOUT") != std::string::npos) break;
      // Drops the five-character tag and the blank after it, "A0003 " for the first search.
      commands.push_back(command.substr(6));
      // Only a few old messages: 3, 20, 50, 60 (60 is cached), and one outside the window.
      std::string found = command.find("37:100") != std::string::npos ? "* SEARCH 50 60 5\r\n" : "* SEARCH 3 20\r\n";
      RawServer::send(fd, found + command.substr(0, 5) + " OK\r\n");
    }
  });
  ImapSession session = session_on(server);
  // Asks for up to 10 UIDs from 100 downwards, with 60 already cached. The first window, 37:100,
  // spans 64 UIDs and yields just 50, as 60 is cached and 5 lies outside. That is short of 10, so
  // the search goes on through 1:36, which adds 3 and 20 and reaches the bottom, hence floor 1
  // after two searches.
  auto pick = imap_uncached_uids(session, "INBOX", true, 100, {60}, 10);
  ASSERT_TRUE(pick) << pick.error();
  EXPECT_EQ(commands, (std::vector<std::string>{"UID SEARCH UID 37:100", "UID SEARCH UID 1:36"}));
  EXPECT_EQ(pick->uids, (std::vector<std::uint32_t>{3, 20, 50}));
  EXPECT_EQ(pick->searches, 2u);
  EXPECT_EQ(pick->floor, 1u);
  EXPECT_EQ(pick->uidvalidity, 9u);
  imap_logout(std::move(session));
}

TEST(ImapReadScriptedTest, FetchTakesTheUidFromTheClosingLineAndRefusesHugeLiterals) {
  RawServer server = signed_in_peer([](int fd) {
    // Each fetch selects the folder again, so a round answers a SELECT and then a FETCH.
    for (int round = 0; round < 2; ++round) {
      std::string select = RawServer::read_line(fd);
      RawServer::send(fd, select.substr(0, 5) + " OK\r\n");
      std::string fetch = RawServer::read_line(fd);
      if (round == 0)
        RawServer::send(fd, "* 1 FETCH (BODY[] {5}\r\nhello UID 345)\r\n* 2 FETCH (FLAGS ())\r\n" + fetch.substr(0, 5) +
                                " OK\r\n");
      else
        RawServer::send(fd, "* 1 FETCH (UID 345 BODY[] {26214401}\r\n");
    }
    RawServer::read_line(fd);
  });
  ImapSession session = session_on(server);
  auto message = imap_fetch_message(session, "INBOX", 345);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->value_or("none"), "hello");
  auto huge = imap_fetch_message(session, "INBOX", 345);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "Message literal too large (26214401 bytes)");
}

TEST(ImapReadScriptedTest, TextSearchAnnouncesTheByteLengthAndWaitsForTheGoAhead) {
  std::string announced, sent;
  RawServer server = signed_in_peer([&](int fd) {
    std::string select = RawServer::read_line(fd);
    RawServer::send(fd, select.substr(0, 5) + " OK\r\n");
    announced = RawServer::read_line(fd);
    RawServer::send(fd, "+ go ahead\r\n");
    sent = RawServer::read_line(fd);
    RawServer::send(fd, "* SEARCH 9 4 9\r\n" + announced.substr(0, 5) + " OK\r\n");
    RawServer::read_line(fd);
  });
  ImapSession session = session_on(server);
  auto found = imap_search_text(session, "INBOX", "안녕하세요");
  ASSERT_TRUE(found) << found.error();
  // Five Korean syllables of three UTF-8 bytes each make 15. The tag is the third because LOGIN
  // and SELECT took the first two.
  EXPECT_EQ(announced, "A0003 UID SEARCH CHARSET UTF-8 TEXT {15}");
  EXPECT_EQ(sent, "안녕하세요");
  // The reply "9 4 9" comes back sorted and without the repeat, unlike the plain result of
  // parse_search_uids.
  EXPECT_EQ(*found, (std::vector<std::uint32_t>{4, 9}));
}

class ImapReadTest : public testing::DovecotFixture {};

TEST_F(ImapReadTest, SelectStatusAndUidPicksOnRealMail) {
  ImapSession s = session();
  // In a new mailbox these messages get the UIDs 1 to 3, on which the numbers below depend.
  for (int i = 1; i <= 3; ++i) put(s, "INBOX", message(fmt::format("note {}", i), "body"));
  auto validity = imap_select(s, "INBOX");
  ASSERT_TRUE(validity) << validity.error();
  EXPECT_NE(*validity, 0u);
  auto status = imap_status(s, "INBOX");
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(status->has_value());
  // The pair is UIDNEXT and UIDVALIDITY; after three messages the next UID is 4.
  EXPECT_EQ(**status, std::pair(4u, *validity));

  // With UID 2 cached and room for one, the newest uncached message is 3, and floor tells how far
  // down the look went. Raising the limit to 10 also finds 1 and takes the floor to 1.
  auto newest = imap_uncached_uids(s, "INBOX", false, 0, {2}, 1);
  ASSERT_TRUE(newest) << newest.error();
  EXPECT_EQ(newest->uids, std::vector<std::uint32_t>{3});
  EXPECT_EQ(newest->floor, 3u);
  EXPECT_EQ(newest->uidvalidity, *validity);
  auto all = imap_uncached_uids(s, "INBOX", false, 0, {2}, 10);
  EXPECT_EQ(all->uids, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(all->floor, 1u);
  // Below a UID counts that UID in.
  auto older = imap_uncached_uids(s, "INBOX", true, 2, {}, 1);
  EXPECT_EQ(older->uids, std::vector<std::uint32_t>{2});
  EXPECT_EQ(older->floor, 2u);
  // No UID lies at or below 0, so the answer is given without asking the server.
  auto nothing = imap_uncached_uids(s, "INBOX", true, 0, {}, 5);
  EXPECT_TRUE(nothing->uids.empty());
  EXPECT_EQ(nothing->searches, 0u);
  EXPECT_EQ(nothing->floor, 1u);

  auto missing = imap_select(s, "No Such Box");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("IMAP command failed: NO ")) << missing.error();
  auto no_status = imap_uncached_uids(s, "No Such Box", false, 0, {}, 5);
  // The pick fails in its own SELECT and passes that error on unchanged.
  EXPECT_EQ(no_status.error(), missing.error());
  imap_logout(std::move(s));
}

TEST_F(ImapReadTest, AFetchGivesTheStoredBytesAndLeavesTheMessageUnread) {
  ImapSession s = session();
  // The 30000 characters form a single long line, which must come back byte for byte.
  std::string body = message("fetch me", std::string(30000, 'q'));
  put(s, "INBOX", message("first", "one"));
  put(s, "INBOX", body);
  auto fetched = imap_fetch_message(s, "INBOX", 2);
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_TRUE(fetched->has_value());
  EXPECT_EQ(**fetched, body);
  // An ordinary body fetch would set \Seen on the server, so the fetch has to leave the flag
  // alone.
  EXPECT_EQ(flags_of(s, "INBOX", 2).find("\\Seen"), std::string::npos) << flags_of(s, "INBOX", 2);
  // An unknown UID is a success with an empty value, not an error.
  auto missing = imap_fetch_message(s, "INBOX", 99);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->has_value());
}

TEST_F(ImapReadTest, TextSearchFindsKoreanAndTurnsLineBreaksIntoBlanks) {
  ImapSession s = session();
  put(s, "INBOX", message("greeting", "안녕하세요 여러분"));
  put(s, "INBOX", message("plain", "hello world, all"));
  put(s, "INBOX", message("other", "nothing here"));
  EXPECT_EQ(imap_search_text(s, "INBOX", "안녕하세요").value(), std::vector<std::uint32_t>{1});
  // The line break is searched for as a blank, which matches "hello world, all".
  EXPECT_EQ(imap_search_text(s, "INBOX", "hello\nworld").value(), std::vector<std::uint32_t>{2});
  EXPECT_TRUE(imap_search_text(s, "INBOX", "absent words").value().empty());
}

}  // namespace
}  // namespace bm::mail
