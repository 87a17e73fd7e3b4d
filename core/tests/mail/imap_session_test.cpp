/*
 * Covers signing in, quoting, reading command replies and numbering tags. A real Dovecot proves
 * the three security modes and the login errors, while scripted peers produce replies that a real
 * server would not give on request. The scripts depend on tag order: LOGIN takes A0001 on a plain
 * connection, so the first command after it must be answered as A0002.
 */
#include "mail/imap_session.h"

#include <functional>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "raw_server.h"
#include "support/app_log.h"
#include "support/dovecot_server.h"
#include "support/env.h"

namespace bm::mail {
namespace {

using testing::RawServer;

MailAccount account_for(const bm::testing::DovecotServer& dovecot, MailTls tls) {
  MailAccount account;
  account.id = "acct-1";
  account.email = "alice@example.test";
  account.imap_host = "localhost";
  // STARTTLS upgrades an ordinary connection, so it uses the same port as plain.
  account.imap_port = tls == MailTls::implicit ? dovecot.imaps_port() : dovecot.imap_port();
  account.imap_tls = tls;
  account.username = std::string(bm::testing::DovecotServer::user);
  account.password = std::string(bm::testing::DovecotServer::password);
  return account;
}

MailAccount account_for(const RawServer& server) {
  MailAccount account;
  account.email = "raw@example.test";
  account.imap_host = "127.0.0.1";
  account.imap_port = server.port();
  account.imap_tls = MailTls::plain;
  // Short fixed credentials let the greeting test compare the whole LOGIN line.
  account.username = "u";
  account.password = "p";
  return account;
}

class ImapSessionTest : public ::testing::Test {
 protected:
  bm::testing::DovecotServer dovecot;
  // Reads dovecot's CA path while being built, so it has to be declared after it.
  bm::testing::ScopedEnv trust{"SSL_CERT_FILE", dovecot.ca_file().c_str()};
};

TEST_F(ImapSessionTest, SignsInOverEverySecurityChoiceAndCountsTags) {
  struct Case {
    MailTls tls;
    std::uint32_t next_tag;  // after the sign-in
  };
  // STARTTLS is a tagged command of its own: it uses A0001 and LOGIN A0002, leaving 3 as the next
  // number. The other two modes send LOGIN alone and leave 2.
  for (Case c : {Case{MailTls::plain, 2}, Case{MailTls::implicit, 2}, Case{MailTls::start_tls, 3}}) {
    // Made anew in each round, so a line logged by an earlier round cannot satisfy the check.
    bm::testing::LogSince log;
    auto session = imap_connect(account_for(dovecot, c.tls));
    ASSERT_TRUE(session) << mail_tls_text(c.tls) << ": " << session.error();
    EXPECT_EQ(session->tag_counter(), c.next_tag) << mail_tls_text(c.tls);
    EXPECT_EQ(session->stream().is_tls(), c.tls != MailTls::plain);
    EXPECT_TRUE(log.has("IMAP connected for alice@example.test on localhost")) << log.text();
    auto lines = imap_command(*session, "NOOP");
    ASSERT_TRUE(lines) << lines.error();
    imap_logout(std::move(*session));
  }
  // Dovecot saw three sign-ins; the plain one alone came unsecured.
  std::string log = dovecot.log_text();
  std::size_t logins = 0, secured = 0;
  for (std::size_t at = log.find("Login: user=<alice>"); at != std::string::npos;
       at = log.find("Login: user=<alice>", at + 1)) {
    ++logins;
    // If the last line has no line end, find gives npos; the length is then larger than what is
    // left and substr stops at the end of the log.
    std::string line = log.substr(at, log.find('\n', at) - at);
    if (line.find("TLS") != std::string::npos) ++secured;
  }
  EXPECT_EQ(logins, 3u) << log;
  EXPECT_EQ(secured, 2u) << log;
}

TEST_F(ImapSessionTest, AFailedSignInGivesTheFixedSentenceAndLogsTheServersWords) {
  MailAccount account = account_for(dovecot, MailTls::implicit);
  account.password = "wrong";
  bm::testing::LogSince log;
  auto session = imap_connect(account);
  ASSERT_FALSE(session);
  // The user gets a fixed sentence, while the server's own words go to the log for diagnosis. The
  // password must not show up there, as checked below.
  EXPECT_EQ(session.error(), "Mail sign-in failed. Check your email, app password, and IMAP settings.");
  EXPECT_TRUE(log.has("IMAP login failed for alice@example.test on localhost: IMAP command failed: NO "))
      << log.text();
  EXPECT_TRUE(log.has("AUTHENTICATIONFAILED")) << log.text();
  EXPECT_FALSE(log.has("wrong"));

  // Set after the first failure in the same process, so the language must be looked up again for
  // the second message.
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  auto in_korean = imap_connect(account);
  ASSERT_FALSE(in_korean);
  EXPECT_EQ(in_korean.error(), "메일 로그인에 실패했습니다. 이메일, 앱 비밀번호, IMAP 설정을 확인하세요.");
}

TEST_F(ImapSessionTest, PasswordsWithQuotesAndBackslashesAreQuoted) {
  dovecot.add_user("bob", "pa\"ss\\word");
  // Waiting 1100 ms passes a full second, so even a time stamp kept in whole seconds changes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the passwd file's time stamp must move
  MailAccount account = account_for(dovecot, MailTls::plain);
  account.username = "bob";
  // Once the CR and LF are dropped this equals the password stored for bob. The quote and the
  // backslash must reach the server escaped, or the quoted string would end early or lose a
  // character.
  account.password = "pa\"ss\\wo\r\nrd";  // line breaks are left out
  auto session = imap_connect(account);
  ASSERT_TRUE(session) << session.error() << dovecot.log_text();
  imap_logout(std::move(*session));
}

TEST(ImapQuoteTest, EscapesQuotesAndBackslashesAndDropsLineBreaks) {
  // A quoted IMAP string cannot hold CR or LF, so they are removed, whereas a tab and UTF-8 bytes
  // pass through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"INBOX", "\"INBOX\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x\r\ny", "\"xy\""},
      {"받은편지함\t", "\"받은편지함\t\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(imap_quote(text), quoted);
}

// A scripted peer: greets, answers LOGIN, then runs the rest of the script.
RawServer scripted(std::function<void(int fd)> after_login) {
  return RawServer([after_login = std::move(after_login)](int fd) {
    RawServer::send(fd, "* OK [CAPABILITY IMAP4rev1] ready\r\n");
    std::string login = RawServer::read_line(fd);
    RawServer::send(fd, login.substr(0, 5) + " OK\r\n");
    after_login(fd);
  });
}

TEST(ImapGreetingTest, OnlyOkOrPreauthGreetingsAreAccepted) {
  const std::pair<std::string, bool> cases[] = {
      {"* OK [CAPABILITY IMAP4rev1 STARTTLS] hi", true},
      {"* PREAUTH already in", true},
      {"* BYE go away", false},
      {"* ok lower case", false},
  };
  for (const auto& [greeting, accepted] : cases) {
    // Lives outside the inner block, so session and server are both destroyed before the recorded
    // line is compared.
    std::string login_seen;
    {
      RawServer server([&, greeting = greeting](int fd) {
        RawServer::send(fd, greeting + "\r\n");
        login_seen = RawServer::read_line(fd);
        RawServer::send(fd, "A0001 OK\r\n");
        RawServer::read_line(fd);
      });
      auto session = imap_connect(account_for(server));
      ASSERT_EQ(session.has_value(), accepted) << greeting;
      if (!accepted) {
        // The error quotes the greeting without its line end.
        EXPECT_EQ(session.error(), "Unexpected IMAP greeting: " + greeting);
      }
    }
    // LOGIN goes even after PREAUTH, with the first tag.
    if (accepted) {
      EXPECT_EQ(login_seen, "A0001 LOGIN \"u\" \"p\"");
    }
  }
}

TEST(ImapCommandTest, OnlyATaggedOkIsSuccess) {
  // Extra blanks after the tag are accepted, but the word must be an upper-case OK. For other
  // replies the error carries the server's text from behind the tag, so the reason stays readable.
  const std::pair<std::string, std::string> cases[] = {
      {"A0002 OK", ""},
      {"A0002   OK done", ""},
      {"A0002 ok done", "IMAP command failed: ok done"},
      {"A0002 NO [TRYCREATE] no such mailbox", "IMAP command failed: NO [TRYCREATE] no such mailbox"},
      {"A0002 BAD what", "IMAP command failed: BAD what"},
  };
  for (const auto& [reply, error] : cases) {
    RawServer server = scripted([reply = reply](int fd) {
      RawServer::read_line(fd);
      // Both the untagged line and the "+" line are returned to the caller in order; the tagged
      // line ends the reply and is not among them.
      RawServer::send(fd, "* 3 EXISTS\r\n+ go on\r\n" + reply + "\r\n");
      RawServer::read_line(fd);
    });
    auto session = imap_connect(account_for(server));
    ASSERT_TRUE(session) << session.error();
    auto lines = imap_command(*session, "NOOP");
    if (error.empty()) {
      ASSERT_TRUE(lines) << reply << ": " << lines.error();
      EXPECT_EQ(*lines, (std::vector<std::string>{"* 3 EXISTS", "+ go on"}));
    } else {
      ASSERT_FALSE(lines) << reply;
      EXPECT_EQ(lines.error(), error);
    }
  }
}

TEST(ImapCommandTest, FiftyThousandUntaggedLinesAreTheMost) {
  // Tries the limit itself and one line more. The closing tagged line does not count, or 50000
  // would already fail.
  for (std::size_t count : {50000u, 50001u}) {
    RawServer server = scripted([count](int fd) {
      RawServer::read_line(fd);
      std::string reply;
      for (std::size_t i = 0; i < count; ++i) reply += "* " + std::to_string(i) + " EXISTS\r\n";
      RawServer::send(fd, reply + "A0002 OK\r\n");
      RawServer::read_line(fd);
    });
    auto session = imap_connect(account_for(server));
    ASSERT_TRUE(session);
    auto lines = imap_command(*session, "NOOP");
    if (count == 50000) {
      ASSERT_TRUE(lines) << lines.error();
      EXPECT_EQ(lines->size(), 50000u);
    } else {
      ASSERT_FALSE(lines);
      EXPECT_EQ(lines.error(), "IMAP response exceeded 50000 lines.");
    }
  }
}

TEST(ImapCommandTest, OnlyASearchMayAnswerWithAVeryLongLine) {
  // Grows past 3 MiB, far above the 65536 bytes an ordinary reply line may have.
  std::string numbers = "* SEARCH";
  while (numbers.size() < 3 * 1024 * 1024) numbers += " 1234567";
  // Both commands get the same bytes back, so the difference in outcome comes from the command the
  // client sent: a search over a large mailbox can rightly list its UIDs on one huge line.
  for (const char* command : {"UID SEARCH UID 1:*", "NOOP"}) {
    RawServer server = scripted([&](int fd) {
      RawServer::read_line(fd);
      RawServer::send(fd, numbers + "\r\nA0002 OK\r\n");
      RawServer::read_line(fd);
    });
    auto session = imap_connect(account_for(server));
    ASSERT_TRUE(session);
    auto lines = imap_command(*session, command);
    if (std::string_view(command) == "NOOP") {
      ASSERT_FALSE(lines);
      EXPECT_EQ(lines.error(), "Mail server response line exceeded 65536 bytes.");
    } else {
      ASSERT_TRUE(lines) << lines.error();
      // Equal length shows that the long line came through uncut.
      EXPECT_EQ(lines->front().size(), numbers.size());
    }
  }
}

TEST(ImapCommandTest, AReplyThatTricklesPastTheDeadlineFails) {
  std::atomic<bool> stop = false;
  RawServer server = scripted([&](int fd) {
    RawServer::read_line(fd);
    // A line arrives about every 100 ms, so a time limit on single reads would not trip; the
    // deadline has to cover the whole command.
    while (!stop && RawServer::send(fd, "* OK still thinking\r\n"))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  auto session = imap_connect(account_for(server));
  ASSERT_TRUE(session);
  auto started = std::chrono::steady_clock::now();
  auto lines = imap_command(*session, "NOOP", ImapLimits{.deadline = std::chrono::seconds(1)});
  // Set before the checks, because a failing ASSERT returns at once and would leave the script
  // looping.
  stop = true;
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error(), "IMAP command timed out after 1s.");
  // The bound is well above the one-second deadline, to leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(ImapCommandTest, TagsCountUpWithFourDigitsAtLeast) {
  // The script is empty, as tags are made locally: mail_connect just opens the stream, and the
  // session is built on it without a greeting or LOGIN.
  RawServer server([](int) {});
  auto stream = mail_connect("127.0.0.1", server.port(), MailTls::plain);
  ASSERT_TRUE(stream);
  ImapSession session(std::move(*stream));
  session.set_tag_counter(1);
  EXPECT_EQ(imap_next_tag(session), "A0001");
  session.set_tag_counter(10);
  EXPECT_EQ(imap_next_tag(session), "A0010");
  session.set_tag_counter(10000);
  // Four digits are a minimum, so the tag grows to six characters here. Scripts that cut the tag
  // with substr(0, 5) rely on staying below 10000.
  EXPECT_EQ(imap_next_tag(session), "A10000");
  // Each call returns the current number and then moves on by one.
  EXPECT_EQ(imap_next_tag(session), "A10001");
}

}  // namespace
}  // namespace bm::mail
