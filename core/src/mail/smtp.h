// The SMTP client: reading whole replies under firm limits, commands, the two sign-in
// methods and one delivery session on top of them.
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

// What one reply may take: time from its first line on, lines, bytes per line.
struct SmtpLimits {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(30);
  std::size_t max_lines = 512;
  std::size_t max_line_bytes = 65536;
};

// The reply code of a line: its first three characters as a number, 0 when they are none.
std::uint16_t smtp_reply_code(std::string_view line);
// Every line of one reply; fails unless the final code is the expected one (251 passes for 250).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> smtp_read_reply(MailStream& stream,
                                                                                   std::uint16_t expected,
                                                                                   std::string_view label,
                                                                                   const SmtpLimits& limits = {});
// Writes the command and CR LF, then reads its reply.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> smtp_command(MailStream& stream,
                                                                                std::string_view command,
                                                                                std::uint16_t expected,
                                                                                std::string_view label,
                                                                                const SmtpLimits& limits = {});
[[nodiscard]] std::expected<void, std::string> smtp_auth_plain(MailStream& stream, std::string_view user,
                                                               std::string_view password);
[[nodiscard]] std::expected<void, std::string> smtp_auth_login(MailStream& stream, std::string_view user,
                                                               std::string_view password);
// A full stop doubled at the start and after every line feed.
std::string dot_stuff(std::string_view message);
// One session: greeting, EHLO, STARTTLS when asked, sign-in, envelope, DATA, QUIT.
[[nodiscard]] std::expected<void, std::string> smtp_send(const MailAccount& account,
                                                         const std::vector<std::string>& recipients,
                                                         std::string_view message, const SmtpLimits& limits = {});

}  // namespace bm::mail
