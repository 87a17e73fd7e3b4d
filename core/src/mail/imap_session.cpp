/*
 * Opens and signs in an IMAP connection and runs tagged commands on it. A command takes the next
 * tag from the session's counter, is written as one line, and its reply is read until a line
 * starts with that tag; the lines before it are the result. Connecting checks the greeting,
 * switches to TLS if the account asks for STARTTLS and then logs in, in that order, under one time
 * limit for the whole sign-in.
 */
#include "mail/imap_session.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "system/language.h"
#include "system/log.h"

namespace bm::mail {
namespace {

constexpr std::size_t kLineCap = 65536;
// A SEARCH reply puts its numbers on a single line, which in a large mailbox outgrows the normal
// cap.
constexpr std::size_t kSearchLineCap = 4194304;
// The greeting comes within one read's time; the whole sign-in within one command's.
constexpr auto kGreetingTime = std::chrono::seconds(20);
constexpr auto kSignInTime = std::chrono::seconds(60);

std::string sign_in_failed_text() {
  if (system::ui_is_korean()) return "메일 로그인에 실패했습니다. 이메일, 앱 비밀번호, IMAP 설정을 확인하세요.";
  return "Mail sign-in failed. Check your email, app password, and IMAP settings.";
}

}  // namespace

std::string imap_quote(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    // A line break would end the command in the middle of the string.
    if (c == '\r' || c == '\n') continue;
    // Quotes and backslashes get a backslash in front, so a"b\c goes out as "a\"b\\c".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Moves the counter on before the command is sent, so a failed command doesn't give its tag to the
// next one. Numbers above 9999 simply grow wider: A10000.
std::string imap_next_tag(ImapSession& session) {
  std::uint32_t value = session.tag_counter();
  session.set_tag_counter(value + 1);
  return fmt::format("A{:04}", value);
}

std::string_view imap_after_tag(std::string_view line, std::string_view tag) {
  // The smaller of the two sizes keeps the cut inside a line shorter than the tag.
  line.remove_prefix(std::min(tag.size(), line.size()));
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// NO and BAD both count as failure. The test is case-sensitive and expects the rest as
// imap_after_tag returns it: "OK done" from "A0001 OK done".
bool imap_reply_ok(std::string_view rest) { return rest.starts_with("OK"); }

std::expected<std::vector<std::string>, std::string> imap_command(ImapSession& session, std::string_view command,
                                                                  const ImapLimits& limits) {
  std::string tag = imap_next_tag(session);
  if (auto wrote = mail_write_all(session.stream(), fmt::format("{} {}\r\n", tag, command)); !wrote)
    return std::unexpected(wrote.error());
  std::size_t cap = command.starts_with("UID SEARCH") ? kSearchLineCap : kLineCap;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.deadline).count();
  MailReadBound bound(session.stream(), limits.deadline, limits.max_bytes,
                      fmt::format("IMAP command timed out after {}s.", seconds),
                      fmt::format("IMAP response exceeded {} bytes.", limits.max_bytes));
  std::vector<std::string> lines;
  for (;;) {
    auto line = mail_read_line(session.stream(), cap);
    if (!line) return std::unexpected(line.error());
    if (line->starts_with(tag)) {
      std::string_view rest = imap_after_tag(*line, tag);
      // Untagged lines are returned only on OK; after a refusal they are dropped and the server's
      // text becomes the error.
      if (imap_reply_ok(rest)) return lines;
      return std::unexpected(fmt::format("IMAP command failed: {}", rest));
    }
    // Tested after the tag, so a reply with exactly max_lines untagged lines still succeeds.
    if (lines.size() >= limits.max_lines)
      return std::unexpected(fmt::format("IMAP response exceeded {} lines.", limits.max_lines));
    lines.push_back(std::move(*line));
  }
}

std::expected<ImapSession, std::string> imap_connect(const MailAccount& account) {
  auto stream = mail_connect(account.imap_host, account.imap_port, account.imap_tls);
  if (!stream) return std::unexpected(stream.error());
  ImapSession session(std::move(*stream));
  // An optional, so that the bound can be ended by hand before the return instead of at the end of
  // the scope.
  std::optional<MailReadBound> sign_in;
  sign_in.emplace(session.stream(), kSignInTime, 1048576, "IMAP sign-in timed out after 60s.",
                  "IMAP sign-in exceeded 1048576 bytes.");
  std::expected<std::string, std::string> greeting;
  {
    // This shorter bound lives only in its own block and ends with the greeting. SIZE_MAX means it
    // adds no byte limit, so its byte message stays empty.
    MailReadBound bound(session.stream(), kGreetingTime, SIZE_MAX, "IMAP greeting timed out after 20s.", "");
    greeting = mail_read_line(session.stream(), kLineCap);
  }
  if (!greeting) return std::unexpected(greeting.error());
  // Other greetings, such as * BYE from a server that turns the connection away, end the attempt
  // with the line in the error.
  if (!greeting->starts_with("* OK") && !greeting->starts_with("* PREAUTH"))
    return std::unexpected(fmt::format("Unexpected IMAP greeting: {}", *greeting));
  session.set_tag_counter(1);
  if (account.imap_tls == MailTls::start_tls) {
    if (auto accepted = imap_command(session, "STARTTLS"); !accepted) return std::unexpected(accepted.error());
    // The handshake may start only after the server accepted STARTTLS. The old stream is moved
    // into the upgrade, so the session has none to use until the new one is put in its place.
    auto upgraded = start_tls(std::move(session.stream()), account.imap_host);
    if (!upgraded) return std::unexpected(upgraded.error());
    session.replace_stream(std::move(*upgraded));
  }
  // The password goes only inside LOGIN, over the stream the account chose.
  auto login = imap_command(session, fmt::format("LOGIN {} {}", imap_quote(account.username), imap_quote(account.password)));
  if (!login) {
    // The log gets the actual error, while the caller gets one general text in the user's
    // language, whatever made the LOGIN fail.
    system::log_line("mail", fmt::format("IMAP login failed for {} on {}: {}", account.email, account.imap_host, login.error()));
    return std::unexpected(sign_in_failed_text());
  }
  system::log_line("mail", fmt::format("IMAP connected for {} on {}", account.email, account.imap_host));
  sign_in.reset();  // before the session moves out, so its commands get their own bounds only
  return session;
}

// Takes the session by value, so its stream is destroyed on return, even when the LOGOUT failed.
void imap_logout(ImapSession session) { (void)imap_command(session, "LOGOUT"); }

}  // namespace bm::mail
