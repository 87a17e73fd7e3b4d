// Walks the MIME tree of a message and sorts each leaf into body text, HTML body,
// attachments, calendar-invite summaries and inline images.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/headers.h"
#include "system/json.h"

namespace bm::mail {

// One attachment as the mail cache keeps it in `attachments_json`.
struct AttachmentInfo {
  std::string filename;
  std::string content_type;  // without parameters, ASCII lower case
  std::uint64_t size = 0;    // after transfer decoding
  bool operator==(const AttachmentInfo&) const = default;
};
void to_json(Json& j, const AttachmentInfo& a);
void from_json(const Json& j, AttachmentInfo& a);
// The stored form of `attachments_json`: a compact array of {filename, contentType, size}
// in the message's order, "[]" for none; "[]" as well when the list cannot be written.
std::string encode_attachment_list(const std::vector<AttachmentInfo>& list);

struct InlineImage {
  std::string cid;  // without angle brackets
  std::string mime;
  std::string data;
};

// What one walk over one message collects; the caller owns it.
struct MimeSink {
  std::string body_text;
  std::string body_html;
  std::vector<AttachmentInfo> attachments;
  std::vector<std::string> invites;
  std::optional<std::vector<std::string>> attachment_bytes;
  std::optional<std::vector<InlineImage>> inline_images;
  std::uint64_t inline_bytes_total = 0;
};

inline constexpr int kMaxMimeDepth = 12;
inline constexpr std::size_t kMaxInlineImageBytes = 524288;
inline constexpr std::uint64_t kMaxInlineBytesTotal = 2097152;
inline constexpr std::size_t kMaxInvitePartBytes = 65536;

void walk_mime_parts(const HeaderMap& headers, std::string_view body, MimeSink& sink, int depth);
// Every attachment of the raw message with its decoded bytes, in message order.
std::vector<std::pair<AttachmentInfo, std::string>> extract_attachments(std::string_view raw);

}  // namespace bm::mail
