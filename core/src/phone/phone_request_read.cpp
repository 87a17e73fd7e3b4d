/*
 * Builds one PhoneHttpRequest from a connection's bytes, however the receives split them.
 * take_phone_request_bytes gathers bytes until the blank line, has parse_head read the request
 * line and headers, then moves what followed into the body and appends later receives to it until
 * Content-Length is met. head_end doubles as the state, npos meaning the head is still arriving;
 * phone_request_wanted reads it to size the next receive.
 */
#include "phone/phone_request_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "system/text.h"

namespace bm::phone {

namespace {

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
    // byte such as 0x80 matches no case and gives 0.
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Unreadable or overflowing values come back as UINT64_MAX, which is above kPhoneBodyLimit, so the
// caller's size check refuses them too.
std::uint64_t content_length(std::string_view value) {
  constexpr std::uint64_t kBad = UINT64_MAX;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return kBad;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return kBad;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently and a huge length
    // could pass as a small one.
    if (n > (kBad - digit) / 10) return kBad;
    n = n * 10 + digit;
  }
  return n;
}

// The request line and headers of a head (everything before its blank line).
std::expected<PhoneHttpRequest, std::string> parse_head(std::string_view head) {
  if (!valid_utf8(head)) return std::unexpected("headers not UTF-8");
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = head.find("\r\n", start);
    lines.push_back(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t space = lines[0].find(' ', start);
    pieces.push_back(lines[0].substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (pieces.size() < 3 || pieces[2].size() < 7 || !pieces[2].starts_with("HTTP/1."))
    return std::unexpected(fmt::format("request line '{}'", lines[0]));
  PhoneHttpRequest request;
  for (char c : pieces[0]) request.method += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  request.path = std::string(pieces[1].substr(0, pieces[1].find('?')));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Lines without a colon are skipped, and a repeated name keeps its last value.
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(system::trim(lines[i].substr(0, colon)));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    request.headers[name] = std::string(system::trim(lines[i].substr(colon + 1)));
  }
  return request;
}

}  // namespace

std::size_t phone_request_wanted(const PhoneRequestReader& reader, std::size_t room) {
  if (reader.head_end == std::string::npos) return room;
  // Both sides are unsigned, so a body already longer than the length must give 0 here instead of
  // wrapping to a huge count.
  std::uint64_t left = reader.length > reader.request.body.size() ? reader.length - reader.request.body.size() : 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
}

std::expected<bool, std::string> take_phone_request_bytes(PhoneRequestReader& c, std::string_view got) {
  if (c.head_end != std::string::npos) {
    c.request.body.append(got);
  } else if (!got.empty()) {
    // The blank line may be split across receives, with at most 3 of its 4 bytes already held, so
    // the search steps back that far: with 100 bytes held it starts at 97.
    std::size_t from = c.bytes.size() < 3 ? 0 : c.bytes.size() - 3;
    c.bytes.append(got);
    std::size_t end = c.bytes.size() >= 4 ? c.bytes.find("\r\n\r\n", from) : std::string::npos;
    // The head with its blank line may be at most the limit, to the byte.
    bool over = end == std::string::npos ? c.bytes.size() >= kPhoneHeadLimit : end + 4 > kPhoneHeadLimit;
    if (over) return std::unexpected(fmt::format("headers over {} bytes", kPhoneHeadLimit));
    if (end == std::string::npos) return false;
    auto request = parse_head(std::string_view(c.bytes).substr(0, end));
    if (!request) return std::unexpected(request.error());
    c.request = std::move(*request);
    // Without this header length stays 0, and the request is whole as soon as its head is.
    if (auto it = c.request.headers.find("content-length"); it != c.request.headers.end())
      c.length = content_length(it->second);
    if (c.length > kPhoneBodyLimit) return std::unexpected(fmt::format("body of {} bytes", c.length));
    c.head_end = end;
    c.request.body = c.bytes.substr(end + 4);
    std::string().swap(c.bytes);
  }
  if (c.head_end == std::string::npos || c.request.body.size() < c.length) return false;
  // Cuts what arrived past Content-Length: with a length of 5 and 8 bytes after the blank line, 5
  // are kept.
  c.request.body.resize(static_cast<std::size_t>(c.length));
  return true;
}

}  // namespace bm::phone
