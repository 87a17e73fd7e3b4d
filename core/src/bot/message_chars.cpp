/*
 * Cleans message text through small passes that each take a text and return a new one.
 * sanitize_message_text chains several of them in a fixed order, links first and spacing last, and
 * records which kinds of pass changed something. The helpers for code fences, list markers, step
 * numbers and leading separators are not part of that chain and work on their own. Passes that
 * test characters beyond ASCII decode to UTF-32 first, so that an index means one code point, and
 * no state is kept between calls.
 */
#include "bot/message_chars.h"

#include <algorithm>

#include "system/text.h"
#include "system/text_polish.h"

namespace bm::bot {
namespace {

using system::is_unicode_space;
using system::to_utf32;
using system::to_utf8;

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> heads) {
  return std::any_of(heads.begin(), heads.end(), [&](std::string_view h) { return text.starts_with(h); });
}

// The scheme is matched in lower case only. A bracket pair with any other target, such as a
// relative path, is no link to strip_links and keeps its brackets.
bool is_link_target(std::string_view target) {
  return starts_with_any(system::trim(target), {"http://", "https://", "file://", "mailto:"});
}

std::string strip_links(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t open = text.find('[', at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, open - at));
    std::size_t middle = text.find("](", open + 1);
    // The missing "](" is passed on as npos, so that no offset is computed from it. The target
    // ends at the first ")".
    std::size_t close = middle == std::string_view::npos ? middle : text.find(')', middle + 2);
    if (close != std::string_view::npos && is_link_target(text.substr(middle + 2, close - middle - 2))) {
      out.append(system::trim(text.substr(open + 1, middle - open - 1)));
      at = close + 1;
    } else {
      // No link here: only the bracket itself is emitted and the search resumes right after it, so
      // a later "[" still gets its own test.
      out.push_back('[');
      at = open + 1;
    }
  }
}

// Besides the pictures this takes the invisible joiner, the keycap sign and the variation
// selector, which would otherwise stay behind as stray characters. A keycap digit thus leaves its
// plain digit.
bool is_emoji(char32_t c) {
  return c == 0x200D || c == 0x20E3 || c == 0xFE0F || (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F300 && c <= 0x1FAFF) ||
         (c >= 0x2600 && c <= 0x27BF);
}

bool is_dash(char32_t c) { return c == 0x2013 || c == 0x2014 || c == 0x2015; }

std::string_view dash_separator(std::string_view language) {
  if (language == "ja") return "、";
  if (language == "zh-Hans" || language == "zh-Hant" || language == "zh-HK") return "，";
  return ", ";
}

std::u32string korean_typography(std::u32string in) {
  std::u32string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == 0x300C || c == 0x300D) {
      out.push_back(U'\'');
    } else if (c == 0x00B7) {
      // "A·B" becomes "A, B", while a dot at the edge or beside a space becomes a space only.
      // Doubled spaces from this are folded later by normalize_spacing_and_marks.
      bool both = i > 0 && i + 1 < in.size() && !is_unicode_space(in[i - 1]) && !is_unicode_space(in[i + 1]);
      out += both ? U", " : U" ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::u32string japanese_typography(std::u32string in) {
  std::u32string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == 0x301C || c == 0xFF5E) {
      // A wave dash is dropped as a drawn-out ending only, at the end of the text or before a
      // space or closing mark; between others, as in "3～5", it stays. The end must be tested
      // first, because the next line reads one character ahead.
      if (i + 1 == in.size()) continue;
      char32_t next = in[i + 1];
      if (next == U' ' || next == U'!' || next == U',' || next == U'?' || next == 0x3001 || next == 0x3002 ||
          next == 0xFF01 || next == 0xFF1F)
        continue;
    }
    out.push_back(c);
  }
  return out;
}

bool is_mark(char32_t c) { return c == U'!' || c == U'?' || c == 0xFF01 || c == 0xFF1F; }

bool closes_before_space(char32_t c) {
  return c == U'!' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?' || c == 0xFF01 || c == 0xFF0C ||
         c == 0xFF1F || c == 0x3001 || c == 0x3002;
}

// Several passes report "markdown", but the list names each rule once, in the order first
// reported.
void note(std::vector<std::string>& rules, std::string_view rule) {
  if (std::find(rules.begin(), rules.end(), rule) == rules.end()) rules.emplace_back(rule);
}

// Gives text.size() when only white space is left, which is still a valid start for substr.
std::size_t skip_white(std::u32string_view text, std::size_t at) {
  while (at < text.size() && is_unicode_space(text[at])) ++at;
  return at;
}

// The lines of a text split at line feeds, a carriage return before one belonging to it.
std::vector<std::string_view> split_lines(std::string_view text) {
  // There is one line more than there are line feeds: an empty text gives one empty line, and a
  // final line feed gives an empty last line.
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (true) {
    std::size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) return lines;
    at = lf + 1;
  }
}

}  // namespace

bool is_korean_code(std::string_view language) { return language == "ko" || language.starts_with("ko-"); }
bool is_japanese_code(std::string_view language) { return language == "ja"; }
bool joins_without_space(std::string_view language) {
  return language.starts_with("zh") || is_japanese_code(language);
}

SanitizedText sanitize_message_text(std::string_view input, std::string_view language) {
  SanitizedText result;
  auto& rules = result.rules;
  // Links go before bare addresses: strip_bare_urls would otherwise cut the address with its
  // brackets and leave "[label]" behind.
  std::string text = strip_links(input);
  if (text != input) note(rules, "markdown");

  std::string before = text;
  std::erase(text, '`');
  if (text != before) note(rules, "markdown");

  before = text;
  text = system::strip_emphasis_markers(text);
  if (text != before) note(rules, "markdown");

  before = text;
  // Follows the emphasis pass, because a plain "*" made from "\*" could otherwise be taken for a
  // marker.
  text = unescape_markdown(text);
  if (text != before) note(rules, "markdown");

  // An address that is the whole message stays.
  std::string plain = strip_bare_urls(text);
  if (plain != text && !system::trim(plain).empty()) {
    text = std::move(plain);
    note(rules, "jargon");
  }

  std::u32string chars = to_utf32(text);
  std::size_t count = chars.size();
  std::erase_if(chars, is_emoji);
  // Erasing can only shorten, so comparing the lengths is enough to see a change.
  if (chars.size() != count) note(rules, "emoji");

  if (std::any_of(chars.begin(), chars.end(), is_dash)) {
    note(rules, "dash");
    chars = to_utf32(system::replace_dashes(to_utf8(chars), dash_separator(language)));
  }

  if (is_korean_code(language) || is_japanese_code(language)) {
    std::u32string typed = is_korean_code(language) ? korean_typography(chars) : japanese_typography(chars);
    if (typed != chars) {
      note(rules, "typography");
      chars = std::move(typed);
    }
  }

  // Comes last because the removals above leave gaps: an emoji taken from between two words leaves
  // two spaces. Changes made here are not recorded as a rule.
  result.text = std::string(system::trim(normalize_spacing_and_marks(to_utf8(chars))));
  return result;
}

std::string strip_bare_urls(std::string_view text) {
  std::u32string chars = to_utf32(text);
  std::u32string_view rest = chars;
  std::u32string kept;
  while (true) {
    std::size_t plain = rest.find(U"http://");
    std::size_t secure = rest.find(U"https://");
    // npos is the largest value, so the minimum is the nearer of the two hits, and npos only if
    // both searches failed.
    std::size_t at = std::min(plain, secure);
    if (at == std::u32string_view::npos) {
      kept.append(rest);
      break;
    }
    std::size_t keep = at;
    std::size_t dropped = 0;
    // Brackets around an address go with it, so "see (address) now" leaves no empty pair, only two
    // spaces.
    while (keep > 0 && rest[keep - 1] == U'(') {
      --keep;
      ++dropped;
    }
    kept.append(rest.substr(0, keep));
    std::size_t end = at;
    // A full stop or comma right after the address counts as part of it and is dropped too. The
    // scheme holds none of the stop characters, so `end` always passes `at` and the loop advances.
    while (end < rest.size() && !is_unicode_space(rest[end]) && rest[end] != U')' && rest[end] != U'>' &&
           rest[end] != U']')
      ++end;
    if (dropped > 0 && end < rest.size() && rest[end] == U')') ++end;
    rest.remove_prefix(end);
  }
  return to_utf8(kept);
}

std::string unescape_markdown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the backslash is skipped; the character after it is copied on the next turn, so "a\_b"
    // gives "a_b". A backslash before any other character, or at the end, stays.
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == '[' || next == ']' || next == '_' || next == '`' || next == '~' || next == '(' || next == ')' ||
          next == '*')
        continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string normalize_spacing_and_marks(std::string_view text) {
  std::u32string in = to_utf32(text);
  std::u32string marks;
  for (std::size_t i = 0; i < in.size(); ++i)
    if (!(is_mark(in[i]) && i > 0 && is_mark(in[i - 1]))) marks.push_back(in[i]);
  std::u32string spaced;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    // A line feed is white space too and becomes a space, so text whose lines matter must be split
    // beforehand.
    if (is_unicode_space(marks[i])) {
      if (i > 0 && is_unicode_space(marks[i - 1])) continue;
      spaced.push_back(U' ');
    } else {
      spaced.push_back(marks[i]);
    }
  }
  std::u32string out;
  for (std::size_t i = 0; i < spaced.size(); ++i) {
    // Looks just one character ahead, which suffices because the pass above left single spaces: "a
    // ," is "a ," by now and ends as "a,".
    if (spaced[i] == U' ' && i + 1 < spaced.size() && closes_before_space(spaced[i + 1])) continue;
    out.push_back(spaced[i]);
  }
  return to_utf8(out);
}

std::string drop_code_fences(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    std::u32string chars = to_utf32(line);
    if (std::u32string_view(chars).substr(skip_white(chars, 0)).starts_with(U"```")) continue;
    // A flag is used instead of out.empty(), so that a kept but empty first line still gets its
    // line break.
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
  }
  return out;
}

std::string strip_list_marker(std::string_view line) {
  std::u32string chars = to_utf32(line);
  std::size_t marker = 0;
  if (!chars.empty() && (chars[0] == U'*' || chars[0] == U'+' || chars[0] == U'-' || chars[0] == 0x2022)) {
    marker = 1;
  } else {
    std::size_t digits = 0;
    while (digits < chars.size() && chars[digits] >= U'0' && chars[digits] <= U'9') ++digits;
    if (digits > 0 && digits < chars.size() && (chars[digits] == U'.' || chars[digits] == U')')) marker = digits + 1;
  }
  // White space must follow the marker: "- tea" gives "tea", but "-5" and "3.5 kg" stay as they
  // are. An indented line is returned unchanged, since the marker is sought at the first character
  // only.
  if (marker == 0 || marker >= chars.size() || !is_unicode_space(chars[marker])) return std::string(line);
  return to_utf8(std::u32string_view(chars).substr(skip_white(chars, marker)));
}

bool is_numbered_item(std::string_view line) {
  std::u32string chars = to_utf32(line);
  std::size_t at = skip_white(chars, 0);
  std::size_t digits = 0;
  while (at + digits < chars.size() && chars[at + digits] >= U'0' && chars[at + digits] <= U'9') ++digits;
  // At most three digits, so a line opening with a year such as "2024. " is no item.
  if (digits < 1 || digits > 3) return false;
  at += digits;
  return at + 1 < chars.size() && (chars[at] == U'.' || chars[at] == U')') && is_unicode_space(chars[at + 1]);
}

std::pair<std::string, bool> strip_step_numbers(std::string_view line) {
  std::u32string chars = to_utf32(line);
  std::vector<std::u32string> tokens;
  for (std::size_t at = skip_white(chars, 0); at < chars.size();) {
    std::size_t end = at;
    while (end < chars.size() && !is_unicode_space(chars[end])) ++end;
    tokens.emplace_back(chars.substr(at, end - at));
    at = skip_white(chars, end);
  }
  // Takes one to three digits and a closing "." or ")", hence two to four bytes.
  auto is_step = [](const std::u32string& token) {
    std::string bytes = to_utf8(token);
    if (bytes.size() < 2 || bytes.size() > 4) return false;
    if (bytes.back() != '.' && bytes.back() != ')') return false;
    return std::all_of(bytes.begin(), bytes.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
  };
  // A single such token may be an ordinary list number, so the line goes back untouched. With two,
  // "1. open 2. save" becomes "open save", and its white space is reduced to single spaces.
  if (std::count_if(tokens.begin(), tokens.end(), is_step) < 2) return {std::string(line), false};
  std::string out;
  for (const auto& token : tokens) {
    if (is_step(token)) continue;
    if (!out.empty()) out.push_back(' ');
    out += to_utf8(token);
  }
  return {out, true};
}

// Clears what a removed beginning leaves: ", : then go" gives "then go". A text of nothing but
// separators comes out empty.
std::string strip_leading_separators(std::string_view text) {
  std::u32string chars = to_utf32(text);
  std::size_t at = 0;
  while (at < chars.size()) {
    char32_t c = chars[at];
    if (c == U',' || c == U'.' || c == U':' || c == U';' || c == 0x3000 || c == 0x3001 || c == 0x3002 ||
        c == 0xFF0C || is_unicode_space(c))
      ++at;
    else
      break;
  }
  return std::string(system::trim(to_utf8(std::u32string_view(chars).substr(at))));
}

}  // namespace bm::bot
