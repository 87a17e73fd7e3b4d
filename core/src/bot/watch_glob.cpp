#include "bot/watch_glob.h"

#include <vector>

#include "system/text_scan.h"

namespace bm::bot {
namespace {

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, length] = system::code_point_at(text, at);
    out.push_back(length == 0 ? char32_t{0xFFFD} : cp);
    at += length == 0 ? 1 : length;
  }
  return out;
}

// The usual one-star-remembered walk: linear in practice, never exponential.
bool whole_match(const std::vector<char32_t>& pattern, const std::vector<char32_t>& text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool watch_glob_match(std::string_view pattern, std::string_view text) {
  auto glob = decode(pattern);
  if (whole_match(glob, decode(text))) return true;
  if (pattern.find('/') != std::string_view::npos) return false;
  std::size_t slash = text.rfind('/');
  return whole_match(glob, decode(slash == std::string_view::npos ? text : text.substr(slash + 1)));
}

}  // namespace bm::bot
