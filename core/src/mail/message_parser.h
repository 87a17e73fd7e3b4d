// Turns the raw bytes of a fetched message into the record the mail cache stores:
// one field per column of the `messages` table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mime_walk.h"

namespace bm::mail {

struct ParsedMail {
  std::string message_id;
  std::string in_reply_to;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string to_addrs;
  std::string cc_addrs;
  std::string reply_to;
  std::string snippet;
  std::string body_text;
  std::string body_html;
  std::vector<AttachmentInfo> attachments;
  std::int64_t date_ms = 0;
  bool auth_verified = false;
};

inline constexpr std::size_t kMaxFoldedHtmlBytes = 4194304;
inline constexpr std::size_t kMaxFoldedAddedBytes = 3145728;
inline constexpr int kMaxCidReplacementsPerImage = 32;

// Never fails: what cannot be read is left empty, and the date falls back to now.
ParsedMail parse_mail(std::string_view raw);

}  // namespace bm::mail
