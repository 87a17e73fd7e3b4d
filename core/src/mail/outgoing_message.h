// The bytes of one outgoing mail: plain UTF-8 text in Base64, with the files attached
// in a multipart/mixed container. Nothing here fails.
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mail {

// The name the system gives itself toward mail servers: the Message-ID domain of a
// sender without '@' and the SMTP client's EHLO name.
inline constexpr std::string_view kLocalMailDomain = "brindlemor.local";

// One file as the builder takes it: a name (or a whole path), a content type that may
// be empty, and its bytes.
struct OutgoingPart {
  std::string name;
  std::string content_type;
  std::string data;
};

struct BuiltMessage {
  std::string message_id;  // angle brackets included
  std::string raw;         // every line ended by CR LF
};

struct OutgoingMail {
  std::string display_name;
  std::string address;
  std::string to;
  std::string cc;
  std::string subject;
  std::string body;
  std::string in_reply_to;
  std::vector<OutgoingPart> attachments;
};

BuiltMessage build_outgoing_message(const OutgoingMail& mail);
// The same at a given instant (the Date header, the Message-ID and the boundary).
BuiltMessage build_outgoing_message_at(const OutgoingMail& mail, std::chrono::system_clock::time_point now);
// Appends the bytes as standard Base64 in lines of 76 characters, each ended by CR LF;
// nothing at all for no bytes.
void push_base64_lines(std::string& out, std::string_view bytes);
// "Sat, 5 Dec 2026 09:04:00 +0000".
std::string rfc2822_utc(std::chrono::system_clock::time_point when);

}  // namespace bm::mail
