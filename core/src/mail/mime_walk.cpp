/*
 * Takes a message apart: walk_mime_parts splits multipart bodies, calls itself on each piece with
 * the depth raised by one, and undoes the transfer encoding of the leaves. Results go into one
 * MimeSink passed down by reference, so they keep the order of the message and the inline image
 * budget counts across the whole tree. The two optional lists in the sink are filled only if the
 * caller has set them beforehand, as extract_attachments does for the bytes. The JSON functions
 * write and read the attachment records.
 */
#include "mail/mime_walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "mail/charsets.h"
#include "mail/invite_summary.h"
#include "system/json_writer.h"
#include "system/text.h"

namespace bm::mail {
namespace {

std::string header_or(const HeaderMap& headers, const std::string& name, std::string_view fallback) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string(fallback) : it->second;
}

std::string_view param_or_empty(const ParamMap& params, const std::string& name) {
  auto it = params.find(name);
  return it == params.end() ? std::string_view() : std::string_view(it->second);
}

bool is_inline_image_type(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kTypes = {"image/png", "image/jpg",  "image/jpeg", "image/gif",
                                                             "image/bmp", "image/webp", "image/x-icon"};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

// The parts between the delimiters of a multipart body; the preamble and the
// epilogue are ignored, and a closing delimiter ends the list.
std::vector<std::string_view> split_multipart(std::string_view body, const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  std::vector<std::size_t> matches;
  std::size_t from = 0;
  while (from <= body.size()) {
    std::size_t hit = body.find(delimiter, from);
    if (hit == std::string_view::npos) break;
    // A delimiter counts only at the start of a line; a hit in mid-line is stepped over by one
    // byte and the search goes on.
    if (hit == 0 || body[hit - 1] == '\n') {
      matches.push_back(hit);
      from = hit + delimiter.size();
    } else {
      from = hit + 1;
    }
  }
  std::vector<std::string_view> parts;
  // With boundary "b", the body "--b\r\n\r\nHi\r\n--b--" has matches at 0 and 11: the first part
  // runs from 5 to 9, giving "\r\nHi", and the "--" after the second match ends the list. Without
  // a closing delimiter the last part runs to the end of the body.
  for (std::size_t k = 0; k < matches.size(); ++k) {
    std::size_t start = matches[k] + delimiter.size();
    if (body.substr(start).starts_with("--")) break;
    while (start < body.size() && (body[start] == ' ' || body[start] == '\t')) ++start;
    if (body.substr(start).starts_with("\r\n"))
      start += 2;
    else if (body.substr(start).starts_with("\n"))
      start += 1;
    std::size_t end = body.size();
    if (k + 1 < matches.size()) {
      end = matches[k + 1];
      if (end >= 2 && body.substr(end - 2, 2) == "\r\n")
        end -= 2;
      else if (end >= 1 && body[end - 1] == '\n')
        end -= 1;
    }
    // Two delimiters on successive lines can leave end below start; the test drops such a part
    // before the unsigned subtraction wraps.
    if (end > start) parts.push_back(body.substr(start, end - start));
  }
  return parts;
}

// Looks in the first 4096 bytes for "charset", an equals sign and a quoted or bare value, and
// tries the next hit when one does not fit. Positions found in lower are used in head, which works
// because ASCII lowering keeps the length. The result is empty when no hit gives a label of 1 to
// 40 bytes.
std::string sniff_html_charset(std::string_view bytes) {
  const std::string head = system::utf8_lossy(bytes.substr(0, 4096));
  const std::string lower = system::to_lower_ascii(head);
  std::size_t from = 0;
  while (true) {
    std::size_t hit = lower.find("charset", from);
    if (hit == std::string::npos) return {};
    from = hit + 7;
    std::size_t i = from;
    auto space = [&](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (i < head.size() && space(head[i])) ++i;
    if (i >= head.size() || head[i] != '=') continue;
    ++i;
    while (i < head.size() && space(head[i])) ++i;
    std::string value;
    if (i < head.size() && (head[i] == '"' || head[i] == '\'')) {
      char quote = head[i++];
      std::size_t close = head.find(quote, i);
      value = head.substr(i, close == std::string::npos ? std::string::npos : close - i);
    } else {
      std::size_t end = i;
      while (end < head.size() && std::string_view("\t\n\f\r \"'/;>").find(head[end]) == std::string_view::npos) ++end;
      value = head.substr(i, end - i);
    }
    std::string label = normalize_charset_label(value);
    if (!label.empty() && label.size() <= 40) return label;
  }
}

// The header's charset wins, with one exception: a UTF-8 or ASCII label on bytes that are not
// valid UTF-8 is doubted, and a label found inside the HTML then takes its place.
std::string decode_html_part(std::string_view bytes, const ParamMap& type_params) {
  const std::string header_charset = normalize_charset_label(param_or_empty(type_params, "charset"));
  const bool unicode_label = header_charset == "utf-8" || header_charset == "utf8" || header_charset == "us-ascii" ||
                             header_charset == "ascii";
  if (!header_charset.empty() && (!unicode_label || system::is_valid_utf8(bytes)))
    return decode_charset(bytes, header_charset);
  std::string found = sniff_html_charset(bytes);
  return decode_charset(bytes, found.empty() ? header_charset : found);
}

// The first text is stored as it is, even when blank; later ones are added after the separator
// unless they hold only white space.
void join_into(std::string& field, std::string text, std::string_view separator) {
  if (field.empty()) {
    field = std::move(text);
    return;
  }
  if (system::trim(text).empty()) return;
  field += separator;
  field += text;
}

}  // namespace

void to_json(Json& j, const AttachmentInfo& a) {
  j = Json{{"filename", a.filename}, {"contentType", a.content_type}, {"size", a.size}};
}

std::string encode_attachment_list(const std::vector<AttachmentInfo>& list) {
  system::JsonWriter out;
  out.begin_array();
  for (const AttachmentInfo& a : list) {
    out.begin_object();
    out.key("filename");
    out.string(a.filename);
    out.key("contentType");
    out.string(a.content_type);
    out.key("size");
    out.raw(fmt::format("{}", a.size));  // all 64 bits, unsigned
    out.end_object();
  }
  out.end_array();
  if (out.failed()) return "[]";
  return out.take();
}

// Starts from the defaults and takes over only fields of the expected JSON type: a size of -1 or
// 1.5 is not an unsigned number and stays 0. The keys must match those written above.
void from_json(const Json& j, AttachmentInfo& a) {
  a = AttachmentInfo{};
  if (!j.is_object()) return;
  if (auto it = j.find("filename"); it != j.end() && it->is_string()) a.filename = it->get<std::string>();
  if (auto it = j.find("contentType"); it != j.end() && it->is_string()) a.content_type = it->get<std::string>();
  if (auto it = j.find("size"); it != j.end() && it->is_number_unsigned()) a.size = it->get<std::uint64_t>();
}

// A walk begun at depth 0 reads levels 0 to 12 and drops deeper parts without an error, which
// bounds the recursion.
void walk_mime_parts(const HeaderMap& headers, std::string_view body, MimeSink& sink, int depth) {
  if (depth > kMaxMimeDepth) return;
  HeaderParams type = parse_header_params(header_or(headers, "content-type", "text/plain; charset=utf-8"));
  // A type without its subtype is no type: bare "text" reads as text/plain, any other
  // as opaque bytes, so a named part stays an attachment.
  if (auto slash = type.value.find('/');
      slash == std::string::npos || slash == 0 || slash + 1 == type.value.size() ||
      type.value.find('/', slash + 1) != std::string::npos)
    type.value = type.value == "text" || type.value.empty() ? "text/plain" : "application/octet-stream";
  const HeaderParams disposition = parse_header_params(header_or(headers, "content-disposition", ""));

  if (type.value.starts_with("multipart/")) {
    // The plain parameter as written; else its RFC 2231 forms (boundary*=, boundary*0=).
    std::optional<std::string> boundary;
    if (auto plain = type.params.find("boundary"); plain != type.params.end())
      boundary = plain->second;
    else
      boundary = header_param(type.params, "boundary");
    // A multipart without a usable boundary falls through and is handled as a leaf; unless it is
    // named or marked as an attachment, nothing of it is kept.
    if (boundary && !boundary->empty()) {
      for (std::string_view part : split_multipart(body, *boundary)) {
        SplitEntity entity = split_headers(part);
        walk_mime_parts(entity.headers, entity.body, sink, depth + 1);
      }
      return;
    }
  }

  const std::string encoding = system::to_lower_ascii(system::trim(header_or(headers, "content-transfer-encoding", "")));
  std::string data;
  if (encoding == "quoted-printable") {
    data = decode_quoted_printable(body, false);
  } else if (encoding == "base64") {
    // Where decoding gives no result the body is kept as it came, and the sizes and limits below
    // then apply to that text.
    auto decoded = decode_base64_body(body);
    data = decoded ? std::move(*decoded) : std::string(body);
  } else {
    data = std::string(body);
  }

  if (sink.inline_images) {
    if (auto cid_header = headers.find("content-id"); cid_header != headers.end()) {
      std::string_view cid = system::trim(cid_header->second);
      while (!cid.empty() && cid.front() == '<') cid.remove_prefix(1);
      while (!cid.empty() && cid.back() == '>') cid.remove_suffix(1);
      // An image past either limit is skipped without touching the total, so a smaller one later
      // can still fit; four images of 524288 bytes fill the 2097152 exactly. The bytes are copied,
      // since the same part can also become an attachment below.
      if (!cid.empty() && !data.empty() && data.size() <= kMaxInlineImageBytes && is_inline_image_type(type.value) &&
          sink.inline_bytes_total + data.size() <= kMaxInlineBytesTotal) {
        sink.inline_images->push_back(
            {std::string(cid), type.value == "image/jpg" ? std::string("image/jpeg") : type.value, data});
        sink.inline_bytes_total += data.size();
      }
    }
  }

  // The disposition's filename goes before the type's name parameter. Since named is set after the
  // stripping, a name left empty counts as none.
  std::optional<std::string> filename = header_param(disposition.params, "filename");
  if (!filename) filename = header_param(type.params, "name");
  if (filename) filename = system::without_hidden_controls(*filename);
  const bool named = filename && !filename->empty();

  // An invite can come twice, as a calendar part and as an .ics attachment; equal summaries are
  // kept once. The part is not used up here and still goes through the choice between body and
  // attachment below.
  if ((type.value == "text/calendar" || type.value == "application/ics" ||
       (filename && system::to_lower_ascii(*filename).ends_with(".ics"))) &&
      data.size() <= kMaxInvitePartBytes) {
    auto charset = type.params.find("charset");
    std::string text = decode_charset(data, charset == type.params.end() ? std::string_view("utf-8") : charset->second);
    if (auto summary = summarize_calendar_invite(text))
      if (std::find(sink.invites.begin(), sink.invites.end(), *summary) == sink.invites.end())
        sink.invites.push_back(std::move(*summary));
  }

  // Adds to both lists in one go, so the same index means the same attachment; extract_attachments
  // relies on that.
  auto attach = [&](std::string name) {
    sink.attachments.push_back({std::move(name), type.value, data.size()});
    if (sink.attachment_bytes) sink.attachment_bytes->push_back(data);
  };
  // A part marked as attachment is listed in any case, even plain text. Otherwise plain text and
  // HTML go to a body even when named, other named types are attached, and other unnamed ones are
  // left out of both.
  if (disposition.value == "attachment") {
    attach(named ? *filename : std::string("attachment"));
  } else if (!named || type.value == "text/html" || type.value == "text/plain") {
    if (type.value == "text/html")
      join_into(sink.body_html, decode_html_part(data, type.params), "\n");
    else if (type.value == "text/plain")
      join_into(sink.body_text, decode_charset(data, param_or_empty(type.params, "charset")), "\n\n");
  } else {
    attach(*filename);
  }
}

std::vector<std::pair<AttachmentInfo, std::string>> extract_attachments(std::string_view raw) {
  SplitEntity entity = split_headers(raw);
  MimeSink sink;
  // Setting the list turns on the collection of bytes; inline_images stays unset, so the walk
  // skips the image step.
  sink.attachment_bytes.emplace();
  walk_mime_parts(entity.headers, entity.body, sink, 0);
  std::vector<std::pair<AttachmentInfo, std::string>> out;
  std::size_t n = std::min(sink.attachments.size(), sink.attachment_bytes->size());
  for (std::size_t k = 0; k < n; ++k) out.emplace_back(std::move(sink.attachments[k]), std::move((*sink.attachment_bytes)[k]));
  return out;
}

}  // namespace bm::mail
