/*
 * Gives IMAP tests two kinds of peer: a real Dovecot with one known account, or a raw socket that
 * plays a script. Either way imap_connect signs in and the test is handed a ready ImapSession. A
 * failed connection throws, because the helpers return a bare session and have no other way to
 * report it.
 */
#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mail/imap_session.h"
#include "raw_server.h"
#include "support/dovecot_server.h"
#include "support/env.h"

namespace bm::mail::testing {

// A real Dovecot, trusted through its own CA, and a signed-in session on it.
class DovecotFixture : public ::testing::Test {
 protected:
  // STARTTLS begins unencrypted, so start_tls shares the ordinary port with plain.
  MailAccount account(MailTls tls = MailTls::plain) const {
    MailAccount a;
    a.id = "acct-1";
    a.email = "alice@example.test";
    a.imap_host = "localhost";
    a.imap_port = tls == MailTls::implicit ? dovecot.imaps_port() : dovecot.imap_port();
    a.imap_tls = tls;
    a.username = std::string(bm::testing::DovecotServer::user);
    a.password = std::string(bm::testing::DovecotServer::password);
    return a;
  }
  ImapSession session() const {
    auto s = imap_connect(account());
    if (!s) throw std::runtime_error(s.error());
    return std::move(*s);
  }
  // Stores a message as another client would (LITERAL+), without our own APPEND.
  static void put(ImapSession& s, std::string_view folder, std::string_view message, std::string_view flags = "") {
    // The braces come out as {N+}, N being the message's length in bytes: "hello" gives {5+}. The
    // plus means no go-ahead is awaited, so command and message leave together.
    auto done = imap_command(s, fmt::format("APPEND {} ({}) {{{}+}}\r\n{}", imap_quote(folder), flags,
                                            message.size(), message));
    if (!done) throw std::runtime_error(done.error());
  }
  static std::string message(std::string_view subject, std::string_view body) {
    return fmt::format("From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: {}\r\n"
                       "Date: Sat, 26 Dec 2026 10:00:00 +0000\r\nMessage-ID: <{}@example.test>\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\n\r\n{}\r\n",
                       subject, subject.size(), body);
  }
  // The flags of one message, as a separate look sees them.
  static std::string flags_of(ImapSession& s, std::string_view folder, std::uint32_t uid) {
    // EXAMINE opens the folder read-only, so looking changes no flags, but it does replace the
    // folder selected on this session. "?" means a command failed, an empty string that no such
    // message was listed.
    if (!imap_command(s, fmt::format("EXAMINE {}", imap_quote(folder)))) return "?";
    auto lines = imap_command(s, fmt::format("UID FETCH {} (FLAGS)", uid));
    if (!lines) return "?";
    for (const std::string& line : *lines)
      if (line.find("FETCH") != std::string::npos) return line;
    return "";
  }

  bm::testing::DovecotServer dovecot;
  // Must stay below dovecot, whose CA path its initializer reads.
  bm::testing::ScopedEnv trust{"SSL_CERT_FILE", dovecot.ca_file().c_str()};
};

// A scripted peer that greets and accepts any LOGIN, then runs the rest.
inline RawServer signed_in_peer(std::function<void(int fd)> after_login) {
  return RawServer([after_login = std::move(after_login)](int fd) {
    RawServer::send(fd, "* OK ready\r\n");
    std::string login = RawServer::read_line(fd);
    // The reply has to repeat the client's tag, the first five characters of "A0001 LOGIN ...".
    RawServer::send(fd, login.substr(0, 5) + " OK\r\n");
    after_login(fd);
  });
}

inline ImapSession session_on(const RawServer& server) {
  MailAccount a;
  a.email = "raw@example.test";
  a.imap_host = "127.0.0.1";
  a.imap_port = server.port();
  a.imap_tls = MailTls::plain;
  auto s = imap_connect(a);
  if (!s) throw std::runtime_error(s.error());
  return std::move(*s);
}

}  // namespace bm::mail::testing
