#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "mail/connection.h"
#include "mail/mail_account.h"

namespace bm::mail {

// How long a command's whole reply may take, how many bytes and how many untagged lines
// it may have. Time and bytes are checked inside each line as it arrives.
struct ImapLimits {
  std::chrono::milliseconds deadline{std::chrono::seconds(60)};
  std::size_t max_lines = 50000;
  std::size_t max_bytes = 16777216;
};

// One signed-in IMAP connection of one account, used for one command at a time.
class ImapSession {
 public:
  explicit ImapSession(MailStream stream) : m_stream(std::move(stream)) {}

  MailStream& stream() { return m_stream; }
  void replace_stream(MailStream stream) { m_stream = std::move(stream); }
  std::uint32_t tag_counter() const { return m_tag; }
  void set_tag_counter(std::uint32_t value) { m_tag = value; }

 private:
  MailStream m_stream;
  std::uint32_t m_tag = 1;
};

// Connects, checks the greeting, upgrades with STARTTLS when the account asks, signs in.
std::expected<ImapSession, std::string> imap_connect(const MailAccount& account);
// Sends one tagged command; gives every line before the tagged reply.
std::expected<std::vector<std::string>, std::string> imap_command(ImapSession& session, std::string_view command,
                                                                  const ImapLimits& limits = {});
// LOGOUT whatever comes of it, then the connection is closed.
void imap_logout(ImapSession session);
// An IMAP quoted string; line breaks are left out.
std::string imap_quote(std::string_view text);
// The tag of the next command ("A0001", ...), counted on.
std::string imap_next_tag(ImapSession& session);
// Whether a tagged line's rest (after the tag and blanks) says OK.
bool imap_reply_ok(std::string_view rest);
// The rest of a line that begins with the tag, blanks after the tag removed.
std::string_view imap_after_tag(std::string_view line, std::string_view tag);

}  // namespace bm::mail
