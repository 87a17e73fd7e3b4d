#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mail/mail_account.h"
#include "support/dovecot_server.h"
#include "support/env.h"
#include "support/files.h"
#include "support/postfix_server.h"

namespace bm::mail::testing {

// A real Dovecot and a real Postfix delivering into its maildirs, both trusted through
// the test's own CA; Dovecot's users are "alice" and "bob".
class MailServersFixture : public ::testing::Test {
 protected:
  MailServersFixture() { dovecot.add_user("bob", "bob secret"); }

  MailAccount sender(MailTls tls = MailTls::plain) const {
    MailAccount a;
    a.id = "acct-alice";
    a.label = "Alice Kim";
    a.email = "alice@localhost";
    a.provider = "other";
    a.imap_host = "localhost";
    a.imap_port = dovecot.imap_port();
    a.imap_tls = MailTls::plain;
    a.smtp_host = "localhost";
    a.smtp_port = tls == MailTls::implicit ? postfix.smtps_port() : postfix.smtp_port();
    a.smtp_tls = tls;
    a.username = std::string(bm::testing::DovecotServer::user);
    a.password = std::string(bm::testing::DovecotServer::password);
    return a;
  }

  // The messages of one maildir folder ("" for the inbox, ".Sent" ...) on disk.
  std::vector<std::string> stored(std::string_view user, std::string_view folder = "") const {
    std::vector<std::string> out;
    for (const char* sub : {"new", "cur"}) {
      std::filesystem::path dir = dovecot.maildir(user) / folder / sub;
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        out.push_back(bm::testing::read_text(entry.path()));
    }
    return out;
  }

  // Waits (a generous minute) for a message holding the text to land in the maildir.
  std::string wait_for_mail(std::string_view user, std::string_view text, std::string_view folder = "") const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      for (const std::string& message : stored(user, folder))
        if (message.find(text) != std::string::npos) return message;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no mail with " << text << " arrived for " << user << "\n" << postfix.log_text();
    return {};
  }

  // How often Postfix has logged the text.
  std::size_t log_count(std::string_view text) const {
    std::string log = postfix.log_text();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Waits (a generous minute) for Postfix to have logged the text so often.
  bool wait_for_log(std::string_view text, std::size_t times = 1) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log_count(text) < times) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  bm::testing::DovecotServer dovecot;
  bm::testing::PostfixServer postfix{dovecot, {"bob"}};
  bm::testing::ScopedEnv trust{"SSL_CERT_FILE", dovecot.ca_file().c_str()};
};

}  // namespace bm::mail::testing
