/*
 * Checks the SMTP client against two kinds of peer. A RawServer runs a lambda that plays a
 * scripted server on the loopback address, so a test chooses the exact bytes, pauses and hang-ups
 * the client meets; the SmtpSendTest cases go through a real Postfix and look at its maildirs and
 * log. In the reply tests the lambda ends with a read, which keeps the connection open until the
 * client has parsed the reply and writes its "bye" line. What a lambda records is declared before
 * the server, so it outlives the code that writes to it.
 */
#include "mail/smtp.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "raw_server.h"
#include "smtp_fixture.h"
#include "support/app_log.h"
#include "system/base64.h"

namespace bm::mail {
namespace {

using testing::RawServer;

// A failed connection throws instead of using ASSERT_TRUE, because gtest's fatal assertions can
// only stand in a function that returns void.
MailStream connect_to(const RawServer& server) {
  auto stream = mail_connect("127.0.0.1", server.port(), MailTls::plain);
  if (!stream) throw std::runtime_error(stream.error());
  return std::move(*stream);
}

// The table fixes how a reply is judged. A hyphen after the code means more lines follow, and the
// codes of those earlier lines are not compared: "220-hello" before "250 done" passes for 250. A
// final 251 also passes where 250 is expected, but 252 does not, nor does 251 where 235 is
// expected. The first three bytes must read as a number, and a plus sign is let through, so "+35"
// is 35; anything else is reported as code 0, as is a line of only two characters or one with a
// multi-byte character inside the code.
TEST(SmtpReplyTest, OnlyTheFinalLineCountsAndItsCodeMustBeTheOneExpected) {
  struct Case {
    std::string sent;
    std::uint16_t expected;
    std::string label;
    std::string result;  // the lines joined by "|", or the error
    bool ok;
    bool close = false;  // the server hangs up after sending
  };
  const std::vector<Case> cases = {
      {"250-one\r\n250-two\r\n250 three\r\n", 250, "EHLO", "250-one|250-two|250 three", true},
      {"220-hello\r\n250 done\r\n", 250, "EHLO", "220-hello|250 done", true},
      {"251 will forward\r\n", 250, "RCPT TO", "251 will forward", true},
      {"252 cannot verify\r\n", 250, "RCPT TO", "SMTP RCPT TO failed (252): 252 cannot verify", false},
      {"251 ok\r\n", 235, "AUTH PLAIN", "SMTP AUTH PLAIN failed (251): 251 ok", false},
      {"25\r\n", 250, "DATA", "SMTP DATA failed (0): 25", false},
      {"abc ok\r\n", 250, "DATA", "SMTP DATA failed (0): abc ok", false},
      {"+35 go\r\n", 35, "DATA", "+35 go", true},
      {"22\xc3\xa9 x\r\n", 220, "SMTP greeting", "SMTP SMTP greeting failed (0): 22\xc3\xa9 x", false},
      {"554 no\r\n", 220, "SMTP greeting", "SMTP SMTP greeting failed (554): 554 no", false},
      {"250-half\r\n", 250, "EHLO", "Mail server closed the connection unexpectedly.", false, true},
  };
  for (const Case& c : cases) {
    RawServer server([&](int fd) {
      RawServer::send(fd, c.sent);
      // Holds the socket open while the client parses. With close set the lambda returns at once,
      // so the client meets the end of the stream after "250-half" and reports that instead of a
      // code.
      if (!c.close) RawServer::read_line(fd);
    });
    MailStream stream = connect_to(server);
    auto reply = smtp_read_reply(stream, c.expected, c.label);
    ASSERT_EQ(reply.has_value(), c.ok) << c.sent;
    std::string got;
    if (reply)
      for (const std::string& line : *reply) got += (got.empty() ? "" : "|") + line;
    // One comparison serves both outcomes: the joined lines on success, the error text on failure.
    EXPECT_EQ(reply ? got : reply.error(), c.result) << c.sent;
    (void)mail_write_all(stream, "bye\r\n");
  }
}

TEST(SmtpReplyTest, ARepliesLinesAndTimeAreBounded) {
  {
    std::string many;
    // 513 continuation lines pass the limit of 512 before the final line is reached. The code
    // expected below is 220 while these lines carry 250, so the test also shows that the limit is
    // reported and not a wrong code.
    for (int i = 0; i < 513; ++i) many += "250-more\r\n";
    RawServer server([&](int fd) {
      RawServer::send(fd, many + "250 end\r\n");
      RawServer::read_line(fd);
    });
    MailStream stream = connect_to(server);
    auto reply = smtp_read_reply(stream, 220, "SMTP greeting");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "SMTP SMTP greeting exceeded response line limit");
    (void)mail_write_all(stream, "bye\r\n");
  }
  {
    std::string exactly;
    // 511 continuation lines and the final one make 512, the longest reply still accepted.
    for (int i = 0; i < 511; ++i) exactly += "250-more\r\n";
    RawServer server([&](int fd) {
      RawServer::send(fd, exactly + "250 end\r\n");
      RawServer::read_line(fd);
    });
    MailStream stream = connect_to(server);
    auto reply = smtp_read_reply(stream, 250, "EHLO");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->size(), 512u);
    (void)mail_write_all(stream, "bye\r\n");
  }
  {
    // Each line comes well within the socket time-out, the whole reply does not: the
    // second line leaves the server only after the reply's (short) deadline has passed,
    // so the check before the third line fails whatever the machine's speed.
    SmtpLimits limits;
    limits.deadline = std::chrono::milliseconds(100);
    RawServer server([&](int fd) {
      RawServer::send(fd, "250-first\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // The last line travels with the second, so it is not a slow third line that fails the reply
      // but the time already used up, 300 ms against a deadline of 100 ms.
      RawServer::send(fd, "250-second\r\n250 last\r\n");
      RawServer::read_line(fd);
    });
    MailStream stream = connect_to(server);
    auto reply = smtp_read_reply(stream, 250, "DATA body", limits);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "SMTP DATA body exceeded cumulative deadline");
    (void)mail_write_all(stream, "bye\r\n");
  }
}

// Runs once with a password and once with an empty one; the empty one must still be sent, as a
// credential that ends in its second NUL.
TEST(SmtpReplyTest, AuthPlainSendsOnlyTheBase64OfItsCredential) {
  struct Case {
    std::string user, password;
  };
  for (const Case& c : {Case{"alice", "s3cret pass"}, Case{"alice", ""}}) {
    std::string seen;
    RawServer server([&](int fd) {
      // Stored before the 235 goes out, so the line is there once smtp_auth_plain has seen the
      // reply and returned.
      seen = RawServer::read_line(fd);
      RawServer::send(fd, "235 2.7.0 ok\r\n");
    });
    MailStream stream = connect_to(server);
    ASSERT_TRUE(smtp_auth_plain(stream, c.user, c.password));
    // Builds NUL, user, NUL, password. The NULs are made with the count constructor, since a "\0"
    // literal would be taken as an empty C string and vanish.
    std::string credential = std::string(1, '\0') + c.user + std::string(1, '\0') + c.password;
    EXPECT_EQ(seen, "AUTH PLAIN " + system::base64_encode(credential));
    // Searching for an empty string finds it at position 0, so this check would fail for the case
    // without a password.
    if (!c.password.empty()) {
      EXPECT_EQ(seen.find(c.password), std::string::npos);
    }
  }
}

// Only a full stop at the start of the text or right after a line break gains another: "b." stays,
// "." becomes ".." and "..c" becomes "...c", one more and not twice as many.
TEST(SmtpReplyTest, DotStuffingDoublesEveryLeadingFullStop) {
  EXPECT_EQ(dot_stuff(".a\r\nb.\r\n.\r\n..c"), "..a\r\nb.\r\n..\r\n...c");
  EXPECT_EQ(dot_stuff("no dots"), "no dots");
  EXPECT_EQ(dot_stuff(""), "");
}

TEST(SmtpSendRefusalTest, BadAddressesAndNoRecipientsAreRefusedBeforeAnyConnection) {
  MailAccount account;
  account.email = "alice@localhost";
  account.smtp_host = "127.0.0.1";
  account.smtp_port = 1;  // nothing listens: a connection would fail differently
  account.smtp_tls = MailTls::plain;
  bm::testing::LogSince log;
  EXPECT_EQ(smtp_send(account, {}, "x").error(), "Enter at least one recipient email address.");
  EXPECT_EQ(smtp_send(account, {"bob@local host"}, "x").error(), "An email address holds characters it cannot.");
  EXPECT_TRUE(log.has("SMTP send refused: an address holds control characters, spaces or angle brackets"));
  // The sender's own address passes through the same check as the recipients' addresses.
  account.email = "ali ce@localhost";
  EXPECT_EQ(smtp_send(account, {"bob@localhost"}, "x").error(), "An email address holds characters it cannot.");
  account.email = "alice@localhost";
  // The same account with valid addresses does get as far as connecting, which shows that the
  // refusals above came before that step.
  EXPECT_TRUE(smtp_send(account, {"bob@localhost"}, "x").error().starts_with("Could not connect to 127.0.0.1:1"));
}

TEST(SmtpSendRawTest, WithoutPlainOfferedAFailedPlainFallsBackToLogin) {
  std::vector<std::string> seen;
  RawServer server([&](int fd) {
    RawServer::send(fd, "220 raw ESMTP\r\n");
    // Records one client line and then answers it, so seen keeps the client's order and each reply
    // belongs to the line just read. The replies below therefore have to follow the dialogue step
    // by step.
    auto expect = [&](std::string reply) {
      seen.push_back(RawServer::read_line(fd));
      RawServer::send(fd, reply + "\r\n");
    };
    expect("250-raw\r\n250 AUTH LOGIN");
    // This refusal must not end the session: the client goes on with AUTH LOGIN on the same
    // connection, and answers each of the two 334 replies with one line.
    expect("504 5.5.4 unrecognized authentication type");
    expect("334 VXNlcm5hbWU6");
    expect("334 UGFzc3dvcmQ6");
    expect("235 ok");
    expect("250 sender ok");
    // A 251 for a recipient counts as accepted, so the client moves on to DATA.
    expect("251 forwarded");
    expect("354 go ahead");
    // The message up to its final full stop.
    std::string line;
    while ((line = RawServer::read_line(fd)) != ".") seen.push_back(line);
    // The loop above stops at the lone full stop without recording it, which is why the expected
    // list goes from "end" straight to "QUIT".
    RawServer::send(fd, "250 queued\r\n");
    // The message is already queued by now, so a refused QUIT must not turn the send into a
    // failure.
    expect("500 no quit today");
  });
  MailAccount account;
  account.email = "alice@localhost";
  account.smtp_host = "127.0.0.1";
  account.smtp_port = server.port();
  account.smtp_tls = MailTls::plain;
  account.username = "alice";
  account.password = "pw";
  // The recipient is padded with spaces, which are gone in RCPT TO. The message begins with a full
  // stop, which is doubled on the wire, and lacks a final line break, yet the closing full stop
  // must still arrive on a line of its own.
  auto sent = smtp_send(account, {" bob@elsewhere.test "}, ".hidden\r\nend");
  ASSERT_TRUE(sent) << sent.error();
  const std::vector<std::string> expected = {"EHLO brindlemor.local",
                                             "AUTH PLAIN AGFsaWNlAHB3",
                                             "AUTH LOGIN",
                                             "YWxpY2U=",
                                             "cHc=",
                                             "MAIL FROM:<alice@localhost>",
                                             "RCPT TO:<bob@elsewhere.test>",
                                             "DATA",
                                             "..hidden",
                                             "end",
                                             "QUIT"};
  EXPECT_EQ(seen, expected);
}

class SmtpSendTest : public testing::MailServersFixture {};

// Sends one message for each security choice. The marker in the subject tells the three apart, as
// they all land in the same two mailboxes.
TEST_F(SmtpSendTest, AMessageReachesTheMaildirOverEverySecurityChoice) {
  for (MailTls tls : {MailTls::plain, MailTls::start_tls, MailTls::implicit}) {
    std::string marker = fmt::format("marker-{}", mail_tls_text(tls));
    std::string message = fmt::format(
        "From: alice@localhost\r\nTo: bob@localhost\r\nSubject: {}\r\n\r\n.leading dot\r\nbody {}", marker, marker);
    // Made anew in each round, so the log line of an earlier round cannot satisfy the check below.
    bm::testing::LogSince log;
    auto sent = smtp_send(sender(tls), {"bob@localhost", "alice@localhost"}, message);
    ASSERT_TRUE(sent) << mail_tls_text(tls) << ": " << sent.error() << "\n" << postfix.log_text();
    EXPECT_TRUE(log.has("SMTP sent message from alice@localhost to 2 recipient(s) via localhost")) << log.text();
    std::string arrived = wait_for_mail("bob", "Subject: " + marker);
    // The stuffed dot is taken off again by the server; the body kept its last line.
    EXPECT_NE(arrived.find("\n.leading dot"), std::string::npos) << arrived;
    EXPECT_EQ(arrived.find("..leading"), std::string::npos);
    EXPECT_NE(arrived.find("body " + marker), std::string::npos);
    wait_for_mail("alice", "Subject: " + marker);
  }
  // Postfix saw three sign-ins; only the plain session went without TLS.
  EXPECT_TRUE(wait_for_log("sasl_method=PLAIN, sasl_username=alice", 3)) << postfix.log_text();
  // Postfix writes its log on its own time, so the test first waits for two lines and then checks
  // that there are exactly two.
  EXPECT_TRUE(wait_for_log("TLS connection established from localhost", 2)) << postfix.log_text();
  EXPECT_EQ(log_count("TLS connection established from localhost"), 2u) << postfix.log_text();
}

TEST_F(SmtpSendTest, AServerThatDoesNotNamePlainIsStillAskedWithPlainFirst) {
  // This listener offers AUTH LOGIN alone, yet Postfix takes PLAIN when asked: the
  // client tries PLAIN first and needs no fall-back (the raw server above refuses it).
  MailAccount account = sender(MailTls::plain);
  account.smtp_port = postfix.login_only_port();
  auto sent = smtp_send(account, {"bob@localhost"}, "Subject: by plain\r\n\r\nhello\r\n");
  ASSERT_TRUE(sent) << sent.error() << "\n" << postfix.log_text();
  wait_for_mail("bob", "Subject: by plain");
  EXPECT_TRUE(wait_for_log("sasl_method=PLAIN")) << postfix.log_text();
}

// Covers a refusal at sign-in and one at a recipient. In both errors the code appears twice, once
// as parsed and once at the start of the server's own line.
TEST_F(SmtpSendTest, RefusalsOfTheServerEndTheSessionWithItsWords) {
  MailAccount wrong = sender(MailTls::start_tls);
  wrong.password = "not it";
  auto refused = smtp_send(wrong, {"bob@localhost"}, "Subject: x\r\n\r\nx\r\n");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("SMTP AUTH PLAIN failed (535): 535")) << refused.error();

  // The valid recipient comes first and is accepted before the unknown one is refused, so the
  // whole send has to be given up halfway.
  auto unknown = smtp_send(sender(), {"bob@localhost", "nobody@localhost"}, "Subject: unknown\r\n\r\nx\r\n");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("SMTP RCPT TO failed (550): 550")) << unknown.error();

  // Nothing was delivered for the refused session, not even to the good recipient.
  auto only_known = smtp_send(sender(), {"bob@localhost"}, "Subject: after\r\n\r\nx\r\n");
  ASSERT_TRUE(only_known) << only_known.error();
  wait_for_mail("bob", "Subject: after");
  for (const std::string& m : stored("bob")) EXPECT_EQ(m.find("Subject: unknown"), std::string::npos);
}

}  // namespace
}  // namespace bm::mail
