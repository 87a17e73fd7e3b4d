#include "browser/display_text.h"

#include <limits>
#include <vector>

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::browser {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The next character and its length; a byte that starts no valid sequence reads as U+FFFD.
std::pair<char32_t, std::size_t> next_char(std::string_view text, std::size_t at) {
  auto [cp, n] = system::code_point_at(text, at);
  if (n == 0) return {U'\uFFFD', 1};
  return {cp, n};
}

}  // namespace

std::string clean_display_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size() && chars < max_chars;) {
    auto [c, n] = next_char(text, at);
    at += n;
    if (c == U'\t' || c == U'\n' || c == U'\r') {
      out.push_back(' ');
    } else if (is_control(c)) {
      continue;
    } else {
      system::append_utf8(out, c);
    }
    ++chars;
  }
  return std::string(system::trim(out));
}

std::string normalize_page_text(std::string_view text) {
  std::vector<std::string> kept;
  auto take_line = [&](std::string_view line) {
    std::string clean;
    for (std::size_t at = 0; at < line.size();) {
      auto [c, n] = next_char(line, at);
      at += n;
      if (c == U'\t') {
        clean.push_back(' ');
      } else if (!is_control(c)) {
        system::append_utf8(clean, c);
      }
    }
    std::string trimmed(system::trim(clean));
    if (!trimmed.empty() || (!kept.empty() && !kept.back().empty())) kept.push_back(std::move(trimmed));
  };
  // A carriage return, alone or before a line feed, ends a line as a line feed does.
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size()) {
      take_line(text.substr(start));
      break;
    }
    if (text[at] == '\n' || text[at] == '\r') {
      take_line(text.substr(start, at - start));
      if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
      start = at + 1;
    }
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += kept[i];
  }
  return out;
}

TextPage text_page(std::string_view text, std::uint64_t offset, bool max_chars_given, std::uint64_t max_chars) {
  TextPage page;
  page.offset = offset;
  std::uint64_t size = max_chars_given && max_chars != 0 ? std::min<std::uint64_t>(max_chars, 32'000) : 8'000;
  // One pass: count every character, and note where the piece starts and ends.
  std::uint64_t index = 0;
  std::size_t begin = text.size(), end = text.size();
  for (std::size_t at = 0; at < text.size();) {
    if (index == offset) begin = at;
    if (offset < std::numeric_limits<std::uint64_t>::max() - size && index == offset + size) end = at;
    at += next_char(text, at).second;
    ++index;
  }
  page.total = index;
  if (offset >= page.total) return page;
  page.text = std::string(text.substr(begin, end - begin));
  page.returned = std::min(size, page.total - offset);
  std::uint64_t next = offset > std::numeric_limits<std::uint64_t>::max() - page.returned
                           ? std::numeric_limits<std::uint64_t>::max()
                           : offset + page.returned;
  if (next < page.total) {
    page.next_offset = next;
    page.truncated = true;
  }
  return page;
}

}  // namespace bm::browser
