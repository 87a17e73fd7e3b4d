/*
 * Cuts text into sentences in one forward scan over code points. `start` marks the beginning of
 * the open sentence and `pos` the place being read; a line break or an accepted end mark pushes
 * the piece between them and moves `start` on.
 */
#include "system/sentences.h"

#include <utf8proc.h>

#include "system/text.h"

namespace bm::system {
namespace {

struct CodePoint {
  char32_t value = 0;
  std::size_t size = 1;
};

// Bytes that are not valid UTF-8 come back as U+FFFD with size 1, so the scan moves on past them.
CodePoint at(std::string_view text, std::size_t pos) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

bool latin_mark(char32_t c) { return c == '.' || c == '!' || c == '?' || c == U'…'; }

bool script_mark(char32_t c) {
  switch (c) {
    case 0x037E: case 0x0589: case 0x061F: case 0x06D4: case 0x0964: case 0x0965:
    case 0x3002: case 0xFF01: case 0xFF1F: case 0xFF61:
      return true;
    default:
      return false;
  }
}

// The marks "!", "?" and "." are included so that "?!" or "..." is taken as one ending.
bool closer(char32_t c) {
  switch (c) {
    case '"': case '\'': case ')': case ']': case '}': case U'”': case U'’': case U'»': case U'›':
    case U'」': case U'』': case U'）': case U'】': case U'》': case U'〉':
    case '!': case '?': case '.':
      return true;
    default:
      return false;
  }
}

// A line feed is not counted here; split_sentences tests for it separately.
bool white(char32_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == 0xA0 ||
         utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  auto push = [&](std::size_t from, std::size_t to) {
    std::string_view piece = trim(text.substr(from, to - from));
    if (!piece.empty()) out.emplace_back(piece);
  };
  std::size_t start = 0, pos = 0;
  while (pos < text.size()) {
    CodePoint c = at(text, pos);
    if (c.value == '\n') {
      push(start, pos);
      pos += c.size;
      start = pos;
      continue;
    }
    if (!latin_mark(c.value) && !script_mark(c.value)) {
      pos += c.size;
      continue;
    }
    std::size_t end = pos + c.size;
    while (end < text.size()) {
      CodePoint next = at(text, end);
      if (!closer(next.value)) break;
      end += next.size;
    }
    // A mark from script_mark cuts even with text right after it, while a Latin one needs white
    // space or an end, so "3.14" stays whole.
    bool cut = script_mark(c.value) || end >= text.size() || white(at(text, end).value) || at(text, end).value == '\n';
    if (cut) {
      push(start, end);
      start = end;
    }
    // Without a cut only `pos` moves past the mark, and the sentence stays open from `start`.
    pos = end;
  }
  // The rest after the last cut, which may have no end mark.
  push(start, text.size());
  return out;
}

}  // namespace bm::system
