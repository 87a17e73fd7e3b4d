/*
 * Builds the complete text of an outgoing mail, headers first and then the body, in one string.
 * The caller's values are cleaned or encoded before they enter a header, so that a line break in
 * them cannot begin a header of its own. Without attachments the message is a single text part;
 * with them the text and each file become parts between boundary lines. Body and files pass
 * through the same Base64 writer, whose line ends the boundary lines depend on. Clock and process
 * id supply the Message-ID and the boundary.
 */
#include "mail/outgoing_message.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <limits>

#include "mail/attachment_types.h"
#include "mail/headers.h"
#include "system/base64.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mail {
namespace {

bool is_control(char32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

// Drops control characters, DEL and the C1 controls; with quotes, double quotes too and
// with blanks, every Unicode white space. Bytes that are no UTF-8 stay as they are.
std::string drop_chars(std::string_view text, bool quotes, bool blanks) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto [cp, len] = system::code_point_at(text, i);
    if (len == 0) {
      // A byte that does not decode is judged alone and the scan moves on by one, so a valid
      // character right after it is still read whole.
      auto b = static_cast<unsigned char>(text[i]);
      if (b >= 32 && b != 127) out += text[i];
      ++i;
      continue;
    }
    bool drop = is_control(cp) || (quotes && cp == '"') || (blanks && system::is_unicode_space(cp));
    if (!drop) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// A header value that may not start a new line: CR and LF become blanks, then trimmed.
std::string one_line(std::string_view text) {
  std::string out(text);
  // CR LF turns into two blanks: "a\r\nCc: b" becomes "a  Cc: b" and stays part of the same header
  // value.
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return std::string(system::trim(out));
}

// Keeps what follows the last slash or backslash, so paths of either style work. Double quotes go
// because the result is placed between quotes in the part headers. A path such as "/tmp/" leaves
// nothing and gives "attachment".
std::string attachment_name(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string cleaned = drop_chars(name, true, false);
  return cleaned.empty() ? "attachment" : cleaned;
}

// Parameters are cut off, so "text/plain; charset=x" gives "text/plain". A value without a slash,
// the empty one included, is replaced by the type that belongs to the file name.
std::string attachment_type(std::string_view given, std::string_view name) {
  std::string type = drop_chars(given.substr(0, given.find(';')), true, true);
  if (type.find('/') == std::string::npos) return std::string(mime_type_for_name(name));
  return type;
}

// Ends with the blank line that closes a header block, so the Base64 text must follow directly.
void text_part_headers(std::string& out) {
  out += "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
}

}  // namespace

void push_base64_lines(std::string& out, std::string_view bytes) {
  if (bytes.empty()) return;
  // The bytes are encoded in one go and split afterwards, which keeps padding at the very end. For
  // example, 100 bytes give 136 characters, in lines of 76 and 60.
  std::string encoded = system::base64_encode(bytes);
  for (std::size_t at = 0; at < encoded.size(); at += 76) {
    out.append(encoded, at, 76);
    out += "\r\n";
  }
}

std::string rfc2822_utc(std::chrono::system_clock::time_point when) {
  // Mail dates need English names whatever the locale, hence fixed tables indexed by tm_wday
  // (Sunday is 0) and tm_mon (January is 0).
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{}, {} {} {:04} {:02}:{:02}:{:02} +0000", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

BuiltMessage build_outgoing_message(const OutgoingMail& mail) {
  return build_outgoing_message_at(mail, std::chrono::system_clock::now());
}

BuiltMessage build_outgoing_message_at(const OutgoingMail& mail, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::int64_t millis = duration_cast<milliseconds>(now.time_since_epoch()).count();
  const long pid = static_cast<long>(::getpid());

  std::string address = drop_chars(mail.address, false, false);
  auto at = address.rfind('@');
  std::string domain = at == std::string::npos ? std::string(kLocalMailDomain) : address.substr(at + 1);
  BuiltMessage built;
  built.message_id = fmt::format("<bm-{}.{}@{}>", millis, pid, domain);

  std::string name(system::trim(mail.display_name));
  std::string bare(system::trim(address));
  // A display name that only repeats the address, ignoring ASCII case, adds nothing, so the bare
  // address is written.
  std::string from = name.empty() || system::to_lower_ascii(name) == system::to_lower_ascii(bare)
                         ? bare
                         : fmt::format("{} <{}>", encode_header_word(name), bare);

  // An alias of built.raw: what is appended here is already in the returned message.
  std::string& out = built.raw;
  out += fmt::format("Date: {}\r\n", rfc2822_utc(now));
  out += fmt::format("From: {}\r\n", from);
  out += fmt::format("To: {}\r\n", one_line(mail.to));
  if (std::string cc = one_line(mail.cc); !cc.empty()) out += fmt::format("Cc: {}\r\n", cc);
  out += fmt::format("Subject: {}\r\n", encode_header_word(system::trim(mail.subject)));
  out += fmt::format("Message-ID: {}\r\n", built.message_id);
  // Both headers carry the ID of the answered message, by which mail programs group a thread.
  if (std::string reply = one_line(mail.in_reply_to); !reply.empty()) {
    out += fmt::format("In-Reply-To: {}\r\n", reply);
    out += fmt::format("References: {}\r\n", reply);
  }
  out += "MIME-Version: 1.0\r\n";

  if (mail.attachments.empty()) {
    text_part_headers(out);
    push_base64_lines(out, mail.body);
    return built;
  }

  // Nanoseconds overflow a signed 64-bit count only far beyond 2262; milliseconds then stand in.
  auto nanos = now.time_since_epoch();
  std::int64_t stamp = duration_cast<nanoseconds>(nanos).count();
  if (duration_cast<milliseconds>(nanos).count() > std::numeric_limits<std::int64_t>::max() / 1'000'000)
    stamp = millis * 1'000'000;
  // Standard Base64 has no hyphen, so no line of encoded content can be mistaken for this
  // boundary.
  std::string boundary = fmt::format("bm-mixed-{}-{}", stamp, pid);
  out += fmt::format("Content-Type: multipart/mixed; boundary=\"{}\"\r\n\r\n", boundary);
  out += fmt::format("--{}\r\n", boundary);
  text_part_headers(out);
  push_base64_lines(out, mail.body);
  for (const OutgoingPart& part : mail.attachments) {
    std::string file = attachment_name(part.name);
    std::string header_name = encode_header_word(file);
    // A boundary must begin on a new line. It does, because the Base64 writer ends each line with
    // CR LF and an empty part still ends with its header's blank line.
    out += fmt::format("--{}\r\n", boundary);
    out += fmt::format("Content-Type: {}; name=\"{}\"\r\n", attachment_type(part.content_type, file), header_name);
    out += fmt::format("Content-Disposition: attachment; filename=\"{}\"\r\n", header_name);
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    push_base64_lines(out, part.data);
  }
  // The two hyphens at the end mark the close of the container.
  out += fmt::format("--{}--\r\n", boundary);
  return built;
}

}  // namespace bm::mail
