// bm-mail-servers: a real Dovecot and a real Postfix delivering into it, started for a
// browser test that cannot start them itself. Prints one JSON line once both listen:
//   {"imapsPort": N, "smtpPort": N, "caFile": PATH, "maildir": PATH, "user": ..., "password": ...}
// and stops both when its standard input closes. Each message file named on the command
// line is appended to the user's INBOX over IMAP before the line is printed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "mail/imap_session.h"

#include "support/dovecot_server.h"
#include "support/postfix_server.h"
#include "system/json.h"

int main(int argc, char** argv) {
  try {
    bm::testing::DovecotServer dovecot;
    bm::testing::PostfixServer postfix(dovecot);
    ::setenv("SSL_CERT_FILE", dovecot.ca_file().c_str(), 1);
    if (argc > 1) {
      bm::mail::MailAccount account;
      account.imap_host = "localhost";
      account.imap_port = dovecot.imaps_port();
      account.username = std::string(bm::testing::DovecotServer::user);
      account.password = std::string(bm::testing::DovecotServer::password);
      auto session = bm::mail::imap_connect(account);
      if (!session) throw std::runtime_error(session.error());
      for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        const std::string message = bytes.str();
        auto done = bm::mail::imap_command(*session, fmt::format("APPEND INBOX () {{{}+}}\r\n{}", message.size(), message));
        if (!done) throw std::runtime_error(done.error());
      }
    }
    bm::Json ready = {{"imapsPort", dovecot.imaps_port()},
                      {"smtpPort", postfix.smtp_port()},
                      {"caFile", dovecot.ca_file().string()},
                      {"maildir", dovecot.maildir().string()},
                      {"user", bm::testing::DovecotServer::user},
                      {"password", bm::testing::DovecotServer::password}};
    std::cout << ready.dump() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bm-mail-servers: %s\n", e.what());
    return 1;
  }
}
