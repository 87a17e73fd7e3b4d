/*
 * Carries one mail to an SMTP server, from picking apart single reply lines up to a whole
 * delivery. Commands pass through smtp_command, which writes a line and has smtp_read_reply take
 * the full answer, so the stream stands at the start of the next reply when the next command goes
 * out. smtp_send strings these steps together on one MailStream, and their order is the protocol's
 * own: greeting, encryption, sign-in, envelope, message. A failed step ends the session with its
 * error text, except for a first sign-in try that has a fallback and the closing QUIT.
 */
#include "mail/smtp.h"

#include <fmt/format.h>

#include "mail/headers.h"
#include "mail/outgoing_message.h"
#include "system/base64.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mail {
namespace {

std::string no_recipient_text() {
  return system::ui_is_korean() ? "받는 사람 이메일 주소를 입력하세요." : "Enter at least one recipient email address.";
}

std::string bad_address_text() {
  return system::ui_is_korean() ? "메일 주소에 쓸 수 없는 문자가 있습니다."
                                : "An email address holds characters it cannot.";
}

// Both words must stand on the same line, in any ASCII case: "250-auth login plain" counts, while
// "AUTH LOGIN" on one line and "PLAIN" on another do not.
bool offers_plain(const std::vector<std::string>& ehlo) {
  for (const std::string& line : ehlo) {
    std::string upper(line);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.find("AUTH") != std::string::npos && upper.find("PLAIN") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::uint16_t smtp_reply_code(std::string_view line) {
  if (line.size() < 3) return 0;
  // The first three bytes must end on a character boundary.
  if (line.size() > 3 && (static_cast<unsigned char>(line[3]) & 0xC0) == 0x80) return 0;
  std::string_view digits = line.substr(0, 3);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint16_t code = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    // At most three digits get here, so the value stays within 999 and fits 16 bits: "250" goes 2,
    // 25, 250.
    code = static_cast<std::uint16_t>(code * 10 + (c - '0'));
  }
  return code;
}

std::expected<std::vector<std::string>, std::string> smtp_read_reply(MailStream& stream, std::uint16_t expected,
                                                                     std::string_view label, const SmtpLimits& limits) {
  // A reply is a few short lines; the time and the bytes are checked inside each line.
  const std::size_t budget = std::min<std::size_t>(limits.max_lines * limits.max_line_bytes, 1048576);
  // The bound is made once, outside the loop, so time and bytes add up over the whole reply and a
  // server cannot stretch them by sending many small lines. The default limits give 512 * 65536 =
  // 33554432 bytes, which the cap brings down to 1048576.
  MailReadBound bound(stream, std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline), budget,
                      fmt::format("SMTP {} exceeded cumulative deadline", label),
                      fmt::format("SMTP {} exceeded {} bytes", label, budget));
  std::vector<std::string> lines;
  for (;;) {
    // Checked before reading: a reply of exactly max_lines lines still passes.
    if (lines.size() >= limits.max_lines)
      return std::unexpected(fmt::format("SMTP {} exceeded response line limit", label));
    auto line = mail_read_line(stream, limits.max_line_bytes);
    if (!line) return std::unexpected(line.error());
    lines.push_back(std::move(*line));
    const std::string& last = lines.back();
    // A hyphen in fourth place announces another line: "250-SIZE" reads on, "250 OK" or a bare
    // "250" ends the reply. Only the final line's code is judged.
    if (last.size() >= 4 && last[3] == '-') continue;
    std::uint16_t code = smtp_reply_code(last);
    if (code == expected || (expected == 250 && code == 251)) return lines;
    return std::unexpected(fmt::format("SMTP {} failed ({}): {}", label, code, last));
  }
}

// The label, not the command, names the step in reply errors, so the sign-in lines with their
// encoded credentials are not quoted there.
std::expected<std::vector<std::string>, std::string> smtp_command(MailStream& stream, std::string_view command,
                                                                  std::uint16_t expected, std::string_view label,
                                                                  const SmtpLimits& limits) {
  if (auto written = mail_write_all(stream, fmt::format("{}\r\n", command)); !written)
    return std::unexpected(written.error());
  return smtp_read_reply(stream, expected, label, limits);
}

// The part before the first NUL, the identity to act as, stays empty. User "a" with password "b"
// becomes the bytes NUL a NUL b, sent as "AGEAYg==".
std::expected<void, std::string> smtp_auth_plain(MailStream& stream, std::string_view user, std::string_view password) {
  std::string credential;
  credential += '\0';
  credential += user;
  credential += '\0';
  credential += password;
  auto reply = smtp_command(stream, "AUTH PLAIN " + system::base64_encode(credential), 235, "AUTH PLAIN");
  if (!reply) return std::unexpected(reply.error());
  return {};
}

// User name and password go out as separate Base64 lines, each only after a 334 has asked for it;
// 235 means signed in.
std::expected<void, std::string> smtp_auth_login(MailStream& stream, std::string_view user, std::string_view password) {
  if (auto r = smtp_command(stream, "AUTH LOGIN", 334, "AUTH LOGIN"); !r) return std::unexpected(r.error());
  if (auto r = smtp_command(stream, system::base64_encode(user), 334, "AUTH LOGIN username"); !r)
    return std::unexpected(r.error());
  if (auto r = smtp_command(stream, system::base64_encode(password), 235, "AUTH LOGIN password"); !r)
    return std::unexpected(r.error());
  return {};
}

std::string dot_stuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 2);
  bool line_start = true;
  for (char c : message) {
    // A line holding only a full stop ends DATA. Undoubled, such a line inside the mail would cut
    // it short, and the server would read the rest as commands.
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  return out;
}

std::expected<void, std::string> smtp_send(const MailAccount& account, const std::vector<std::string>& recipients,
                                           std::string_view message, const SmtpLimits& limits) {
  if (recipients.empty()) return std::unexpected(no_recipient_text());
  std::string sender(system::trim(account.email));
  // Addresses are pasted into command lines, where a line break would begin a new command. They
  // are checked trimmed, just as they are sent, and before any connection is made.
  bool clean = is_clean_address(sender);
  for (const std::string& r : recipients) clean = clean && is_clean_address(system::trim(r));
  if (!clean) {
    system::log_line("mail", "SMTP send refused: an address holds control characters, spaces or angle brackets");
    return std::unexpected(bad_address_text());
  }

  auto connected = mail_connect(account.smtp_host, account.smtp_port, account.smtp_tls);
  if (!connected) return std::unexpected(connected.error());
  MailStream stream = std::move(*connected);
  const std::string ehlo = fmt::format("EHLO {}", kLocalMailDomain);

  if (auto r = smtp_read_reply(stream, 220, "SMTP greeting", limits); !r) return std::unexpected(r.error());
  auto capabilities = smtp_command(stream, ehlo, 250, "EHLO", limits);
  if (!capabilities) return std::unexpected(capabilities.error());
  // Encryption comes before sign-in, so the password travels over the secured stream. EHLO is then
  // repeated because the earlier capabilities no longer count, and servers often offer AUTH only
  // now.
  if (account.smtp_tls == MailTls::start_tls) {
    if (auto r = smtp_command(stream, "STARTTLS", 220, "STARTTLS", limits); !r) return std::unexpected(r.error());
    auto secured = start_tls(std::move(stream), account.smtp_host);
    if (!secured) return std::unexpected(secured.error());
    stream = std::move(*secured);
    capabilities = smtp_command(stream, ehlo, 250, "EHLO after STARTTLS", limits);
    if (!capabilities) return std::unexpected(capabilities.error());
  }

  // When PLAIN is offered, its refusal is final. Otherwise PLAIN is tried anyway, and LOGIN
  // follows on the same stream if it fails.
  if (offers_plain(*capabilities)) {
    if (auto r = smtp_auth_plain(stream, account.username, account.password); !r) return std::unexpected(r.error());
  } else if (!smtp_auth_plain(stream, account.username, account.password)) {
    if (auto r = smtp_auth_login(stream, account.username, account.password); !r) return std::unexpected(r.error());
  }

  if (auto r = smtp_command(stream, fmt::format("MAIL FROM:<{}>", sender), 250, "MAIL FROM", limits); !r)
    return std::unexpected(r.error());
  // One refused recipient ends the session before DATA, so nobody receives the mail.
  for (const std::string& recipient : recipients)
    if (auto r = smtp_command(stream, fmt::format("RCPT TO:<{}>", system::trim(recipient)), 250, "RCPT TO", limits); !r)
      return std::unexpected(r.error());
  if (auto r = smtp_command(stream, "DATA", 354, "DATA", limits); !r) return std::unexpected(r.error());
  // The closing full stop is added after the doubling, or it would be doubled too. "Hi" ends as
  // "Hi", CR LF, ".", CR LF; a message already ending in CR LF gets no second one.
  std::string body = dot_stuff(message);
  if (!body.ends_with("\r\n")) body += "\r\n";
  body += ".\r\n";
  if (auto w = mail_write_all(stream, body); !w) return std::unexpected(w.error());
  // With this 250 the server has accepted the mail, so the result of QUIT is ignored: reporting a
  // failure now could lead to sending twice.
  if (auto r = smtp_read_reply(stream, 250, "DATA body", limits); !r) return std::unexpected(r.error());
  (void)smtp_command(stream, "QUIT", 221, "QUIT", limits);

  system::log_line("mail", fmt::format("SMTP sent message from {} to {} recipient(s) via {}", sender, recipients.size(),
                                       account.smtp_host));
  return {};
}

}  // namespace bm::mail
