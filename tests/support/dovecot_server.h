#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "reliability/process.h"
#include "support/temp_dir.h"

namespace bm::testing {

// A real Dovecot IMAP server on 127.0.0.1, in a temporary folder of its own: users in a
// passwd file, maildirs beside it, a plain (STARTTLS-capable) and an implicit-TLS
// listener on free ports, and a certificate for "localhost" and 127.0.0.1 signed by a
// CA made for this server alone (point SSL_CERT_FILE at ca_file() to trust it). The
// special-use folders Sent, Drafts, Trash, Junk and Archive exist for every user.
// Throws when Dovecot cannot be started.
class DovecotServer {
 public:
  DovecotServer();
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  std::uint16_t imap_port() const { return m_imap_port; }
  std::uint16_t imaps_port() const { return m_imaps_port; }
  const std::filesystem::path& ca_file() const { return m_ca; }
  // The server's certificate and key, for a test's own TLS peer.
  std::filesystem::path cert_file() const { return m_dir.path() / "cert.pem"; }
  std::filesystem::path key_file() const { return m_dir.path() / "key.pem"; }
  // The user every server starts with.
  static constexpr std::string_view user = "alice";
  static constexpr std::string_view password = "correct horse";
  // Adds a user; Dovecot reads the passwd file again when it changes.
  void add_user(std::string_view name, std::string_view password);
  std::filesystem::path maildir(std::string_view name = user) const;
  std::string log_text() const;
  // Waits, woken by each change of the log file, until the log past `from` bytes holds the
  // text; true when it came within the time.
  bool wait_for_log(std::size_t from, std::string_view text, std::chrono::milliseconds within) const;
  // Ends every signed-in IMAP session of this server at once, as a server that drops its
  // connections would; waits until those processes are gone and gives how many there were.
  std::size_t drop_imap_sessions();
  // The sign-in socket an SMTP server of the test asks for its users' passwords.
  std::filesystem::path auth_socket() const { return m_dir.path() / "run" / "smtp-auth"; }

 private:
  void write_passwd();

  TempDir m_dir{"bm-dovecot"};
  std::filesystem::path m_ca;
  std::uint16_t m_imap_port = 0;
  std::uint16_t m_imaps_port = 0;
  std::string m_passwd_lines;
  unsigned m_uid = 0;
  unsigned m_gid = 0;
  std::optional<reliability::RunningChild> m_child;
  pid_t m_pid = -1;
};

}  // namespace bm::testing
