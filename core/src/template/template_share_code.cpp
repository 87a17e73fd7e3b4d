/*
 * Turns a template into a one-line share code and back. On the way out the compact JSON is checked
 * for size, deflated and Base64-encoded behind the prefix; on the way in those steps run in
 * reverse and the JSON goes to the payload parser. Pasted text that opens with a brace skips the
 * unpacking and goes to the parser directly. Packing and unpacking hold the JSON to the same
 * kTemplateMaxBytes, so a code made here is not refused for its size when read back.
 */
#include "template/template_share_code.h"

#include <optional>
#include <zlib.h>

#include <array>

#include "mission/setup/add_project.h"
#include "system/base64.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::templates {
using mission::pick_text;

namespace {

std::optional<std::string> deflate_level6(std::string_view bytes) {
  // compressBound gives the worst case, so the buffer is large enough even for text that does not
  // shrink. compress2 takes size as the capacity and overwrites it with the bytes written, which
  // is why out is cut to it afterwards.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                     static_cast<uLong>(bytes.size()), 6);
  if (rc != Z_OK) return std::nullopt;
  out.resize(size);
  return out;
}

// Never more than the template limit, however small the input.
std::optional<std::string> inflate_bounded(std::string_view bytes) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  std::array<char, 65536> chunk{};
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    std::size_t produced = chunk.size() - stream.avail_out;
    // Tested before the append, so out never grows past the limit and at most one 64 KiB chunk is
    // unpacked beyond it.
    if (out.size() + produced > kTemplateMaxBytes) {
      rc = Z_DATA_ERROR;
      break;
    }
    out.append(chunk.data(), produced);
    if (rc == Z_OK && produced == 0 && stream.avail_in == 0) {
      rc = Z_BUF_ERROR;  // the stream ends before its trailer
      break;
    }
  }
  inflateEnd(&stream);
  // Each early exit from the loop leaves rc at some other value, so this one test covers corrupt,
  // oversized and truncated input, and it runs after inflateEnd has released the stream.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    auto [cp, length] = system::code_point_at(text, at);
    // With no code point to step over, the single byte is kept and passed, so the loop still moves
    // on.
    if (length == 0) {
      out.push_back(text[at++]);
      continue;
    }
    if (!system::is_unicode_space(cp)) out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> make_share_code(const SystemTemplate& tmpl) {
  auto json = template_compact_json(tmpl);
  if (!json) return std::unexpected(json.error());
  if (json->size() > kTemplateMaxBytes)
    return std::unexpected(
        pick_text("템플릿 크기가 4MB 제한을 넘었습니다.", "The template exceeds the 4 MB size limit."));
  auto packed = deflate_level6(*json);
  if (!packed) return std::unexpected(pick_text("공유 코드를 만들지 못했습니다.", "Could not compress the template."));
  return std::string(kShareCodePrefix) + system::base64url_encode(*packed);
}

std::expected<SystemTemplate, std::string> parse_share_code(std::string_view pasted) {
  std::string_view trimmed = system::trim(pasted);
  if (trimmed.empty())
    return std::unexpected(
        pick_text("공유 코드나 템플릿 JSON을 붙여 넣어 주세요.", "Paste a share code or template JSON."));
  // The prefix starts with a letter, so a brace can't begin a code. This must come before white
  // space is dropped, because spaces inside JSON strings belong to the template.
  if (trimmed.front() == '{') return parse_template_payload(trimmed);
  std::string code = without_white_space(trimmed);
  if (code.size() < kShareCodePrefix.size() || !code.starts_with(kShareCodePrefix))
    return std::unexpected(pick_text("올바른 Brindlemor 템플릿 공유 코드가 아닙니다 (brindlemor-tpl:v2:...).",
                                     "Invalid Brindlemor template share code (expected brindlemor-tpl:v2:...)."));
  auto packed =
      system::base64url_decode(std::string_view(code).substr(kShareCodePrefix.size()), system::Base64urlRead::strict);
  if (!packed)
    return std::unexpected(
        pick_text("공유 코드가 손상되었거나 일부가 빠졌습니다.", "The share code is corrupted or incomplete."));
  auto json = inflate_bounded(*packed);
  if (!json)
    return std::unexpected(pick_text("공유 코드 압축을 풀지 못했습니다.", "Could not decompress the share code."));
  return parse_template_payload(*json);
}

}  // namespace bm::templates
