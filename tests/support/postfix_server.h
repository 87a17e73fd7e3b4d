#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reliability/process.h"
#include "support/dovecot_server.h"
#include "support/temp_dir.h"

namespace bm::testing {

// A real Postfix on 127.0.0.1, in a temporary folder of its own, that delivers mail for
// "<user>@localhost" into the maildirs the given Dovecot serves and signs users in
// through that Dovecot. Three listeners: plain with STARTTLS (AUTH PLAIN offered),
// implicit TLS, and plain offering AUTH LOGIN alone. Mail for any other domain is
// refused; nothing leaves the machine. Needs root (Postfix's master does); throws when
// Postfix cannot be started.
class PostfixServer {
 public:
  // Mail for the Dovecot users named (its first user always) is delivered.
  explicit PostfixServer(const DovecotServer& dovecot, const std::vector<std::string>& users = {});
  ~PostfixServer();
  PostfixServer(const PostfixServer&) = delete;
  PostfixServer& operator=(const PostfixServer&) = delete;

  std::uint16_t smtp_port() const { return m_smtp_port; }
  std::uint16_t smtps_port() const { return m_smtps_port; }
  std::uint16_t login_only_port() const { return m_login_port; }
  static constexpr std::string_view domain = "localhost";
  std::string log_text() const;

 private:
  void add_mailbox(std::string_view user);

  const DovecotServer& m_dovecot;
  TempDir m_dir{"bm-postfix"};
  std::uint16_t m_smtp_port = 0;
  std::uint16_t m_smtps_port = 0;
  std::uint16_t m_login_port = 0;
  std::string m_mailboxes;
  std::optional<reliability::RunningChild> m_child;
  pid_t m_pid = -1;
};

}  // namespace bm::testing
