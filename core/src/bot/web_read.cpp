/*
 * Pulls feed items and readable text out of raw markup by plain searching, without building a
 * document tree. For a feed, feed_items cuts out one element at a time and find_tag reads the
 * fields inside it, passing their content through html_to_text; a web page goes through
 * html_to_text as a whole. That function strips tags first and decodes entities afterwards.
 * change_snippet stands apart and compares two finished texts. Nothing is shared between calls,
 * and searches for names rest on find_ascii_ci, which needs its pattern in lower case.
 */
#include "bot/web_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "system/text.h"
#include "system/text_scan.h"

namespace bm::bot {
namespace {

constexpr std::size_t kFeedItems = 200;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Only the text is lowered, so a pattern with a capital letter can't match. A start beyond the end
// of the text gives npos, and an empty pattern matches at the start position.
std::size_t find_ascii_ci(std::string_view text, std::string_view pattern, std::size_t from) {
  if (pattern.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + pattern.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < pattern.size() && lower(text[i + k]) == pattern[k]) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

namespace {

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The whole string must be digits of the base: trailing characters, overflow, surrogates and
// values above 0x10FFFF give nothing, and the caller then leaves the entity as it was written.
std::optional<std::uint32_t> entity_number(std::string_view digits, int base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
  return value;
}

}  // namespace

// Works in one pass and doesn't look at its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<". An entity that is unknown or malformed stays in the text, since only its "&" is copied and
// the scan goes on behind it.
std::string decode_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    // The semicolon must be among the 11 characters after the "&", which keeps a stray ampersand
    // from swallowing a long stretch of text.
    std::size_t semi = text.substr(i + 1, 11).find(';');
    if (semi == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    std::string_view name = text.substr(i + 1, semi);
    std::optional<std::string> gives;
    if (name == "lt") gives = "<";
    else if (name == "gt") gives = ">";
    else if (name == "amp") gives = "&";
    else if (name == "quot") gives = "\"";
    else if (name == "apos" || name == "#39") gives = "'";
    else if (name == "nbsp") gives = " ";
    else if (name.starts_with("#x") || name.starts_with("#X")) {
      if (auto cp = entity_number(name.substr(2), 16)) system::append_utf8(gives.emplace(), static_cast<char32_t>(*cp));
    } else if (name.starts_with('#')) {
      if (auto cp = entity_number(name.substr(1), 10)) system::append_utf8(gives.emplace(), static_cast<char32_t>(*cp));
    }
    if (!gives) {
      out += text[i++];
      continue;
    }
    out += *gives;
    // The position of the semicolon is counted from behind the "&". For "&lt;" it is 2, and adding
    // 2 steps over all four characters.
    i += semi + 2;
  }
  return out;
}

// Takes the first element of that name, given in lower case. The character behind the name must
// end it, so a search for "title" passes over "<titlebar>". Without a closing tag the content runs
// to the end of the text; without a ">" there is no result.
std::optional<FoundTag> find_tag(std::string_view text, std::string_view name) {
  std::string open = "<" + std::string(name);
  std::size_t at = 0;
  while (true) {
    at = find_ascii_ci(text, open, at);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t after = at + open.size();
    if (after < text.size() && (is_space_byte(text[after]) || text[after] == '/' || text[after] == '>')) break;
    at = after;
  }
  std::size_t close = text.find('>', at);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view attributes = text.substr(at + open.size(), close - at - open.size());
  std::string_view trimmed_end = attributes;
  while (!trimmed_end.empty() && is_space_byte(trimmed_end.back())) trimmed_end.remove_suffix(1);
  if (trimmed_end.ends_with('/')) return FoundTag{std::string(attributes), ""};
  std::size_t end = find_ascii_ci(text, "</" + std::string(name), close);
  std::string_view raw = text.substr(close + 1, end == std::string_view::npos ? std::string_view::npos : end - close - 1);
  std::string_view trimmed = system::trim(raw);
  // The CDATA wrapper must go before html_to_text sees the content, which would drop it as a tag.
  // "<![CDATA[Hi]]>" has 14 characters; skipping 9 and keeping 14 - 12 = 2 leaves "Hi".
  if (trimmed.size() > 11 && trimmed.starts_with("<![CDATA[") && trimmed.ends_with("]]>")) raw = trimmed.substr(9, trimmed.size() - 12);
  return FoundTag{std::string(attributes), html_to_text(raw)};
}

namespace {

// A quoted value runs to the same kind of quote and gives an empty string if that is missing; an
// unquoted one ends at the first white space.
std::string href_of(std::string_view attributes) {
  std::size_t at = find_ascii_ci(attributes, "href=");
  if (at == std::string_view::npos) return {};
  std::string_view rest = attributes.substr(at + 5);
  if (rest.empty()) return {};
  if (rest.front() == '"' || rest.front() == '\'') {
    std::size_t end = rest.find(rest.front(), 1);
    if (end == std::string_view::npos) return {};
    return decode_entities(rest.substr(1, end - 1));
  }
  auto words = system::white_space_words(rest);
  return words.empty() ? std::string() : std::string(words.front());
}

}  // namespace

// The content type decides first. Otherwise the first 2048 characters do, and "<html" there
// outweighs a feed element, so a page that shows feed markup near its top stays a page.
bool is_feed_document(std::string_view content_type, std::string_view body) {
  std::string type = system::to_lower_ascii(content_type);
  if (type.find("rss") != std::string::npos || type.find("atom") != std::string::npos) return true;
  std::string head = system::to_lower_ascii(system::utf8_first_chars(body, 2048));
  if (head.find("<html") != std::string::npos) return false;
  return head.find("<rss") != std::string::npos || head.find("<feed") != std::string::npos ||
         head.find("<rdf:rdf") != std::string::npos;
}

// Entries are tried only when no item was kept, so the two kinds don't mix. The check behind the
// name keeps "<items>" from being read as an item.
std::vector<FeedItem> feed_items(std::string_view text) {
  std::vector<FeedItem> out;
  for (std::string_view name : {"item", "entry"}) {
    std::string open = "<" + std::string(name), close = "</" + std::string(name) + ">";
    std::size_t at = 0;
    while (out.size() < kFeedItems) {
      at = find_ascii_ci(text, open, at);
      if (at == std::string_view::npos) break;
      std::size_t after = at + open.size();
      if (after >= text.size() || !(is_space_byte(text[after]) || text[after] == '>')) {
        at = after;
        continue;
      }
      std::size_t end = find_ascii_ci(text, close, at);
      std::string_view item = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      // The position moves on before the fields are read, because an element without any identity
      // is left by continue and would otherwise be found again forever.
      at = std::max(end == std::string_view::npos ? text.size() : end, at + 1);
      FeedItem found;
      if (auto title = find_tag(item, "title")) found.title = title->inner;
      // RSS puts the address between the link tags, Atom in the href attribute of a link that is
      // usually empty.
      if (auto link = find_tag(item, "link")) found.link = link->inner.empty() ? href_of(link->attributes) : link->inner;
      // The id tells old items from new ones, so the order runs from guid and id to the link and,
      // last, the title. An item with none of them is dropped.
      if (auto guid = find_tag(item, "guid"); guid && !guid->inner.empty()) found.id = guid->inner;
      else if (auto id = find_tag(item, "id"); id && !id->inner.empty()) found.id = id->inner;
      else if (!found.link.empty()) found.id = found.link;
      else if (!found.title.empty()) found.id = found.title;
      else continue;
      out.push_back(std::move(found));
    }
    if (!out.empty()) break;
  }
  return out;
}

// Each tag or comment leaves a space, so "one<br>two" doesn't run together as one word. Script and
// style elements go with their content. A tag, comment or script that isn't closed ends the text
// there, and what follows is dropped.
std::string html_to_text(std::string_view markup) {
  std::string collected;
  std::size_t i = 0;
  while (i < markup.size()) {
    if (markup[i] != '<') {
      collected += markup[i++];
      continue;
    }
    collected += ' ';
    std::string_view rest = markup.substr(i);
    std::size_t next = std::string_view::npos;
    if (rest.starts_with("<!--")) {
      if (auto end = rest.find("-->"); end != std::string_view::npos) next = i + end + 3;
    } else if (find_ascii_ci(rest.substr(0, 7), "<script") == 0 || find_ascii_ci(rest.substr(0, 6), "<style") == 0) {
      std::string closing = find_ascii_ci(rest.substr(0, 7), "<script") == 0 ? "</script" : "</style";
      if (auto end = find_ascii_ci(rest, closing); end != std::string_view::npos)
        if (auto gt = rest.find('>', end); gt != std::string_view::npos) next = i + gt + 1;
    } else if (auto gt = rest.find('>'); gt != std::string_view::npos) {
      next = i + gt + 1;
    }
    if (next == std::string_view::npos) break;
    i = next;
  }
  // Decoding comes after the tags are gone, so an escaped "&lt;b&gt;" stays visible as "<b>"
  // instead of being stripped.
  return system::collapse_white_space(decode_entities(collected));
}

// Cuts off the common start and end and reports what lies between. From "price 10 USD" to "price
// 12 USD" the common start is "price 1"; stepping back to the last space makes the result "12"
// rather than "2". From "a b c" to "a c" nothing was added, so the result is "removed b".
std::string change_snippet(std::string_view old_text, std::string_view new_text) {
  if (old_text.empty()) return std::string(system::utf8_first_chars(new_text, 300));
  // Character positions, so a cut never falls inside a UTF-8 sequence.
  auto chars = [](std::string_view text) {
    std::vector<std::pair<char32_t, std::size_t>> out;  // code point, byte offset
    for (std::size_t i = 0; i < text.size();) {
      auto [cp, length] = system::code_point_at(text, i);
      // A byte that doesn't decode counts as one replacement character and moves on by one, so the
      // loop ends on broken input too.
      out.emplace_back(length ? cp : 0xFFFD, i);
      i += length ? length : 1;
    }
    return out;
  };
  auto old_chars = chars(old_text), new_chars = chars(new_text);
  auto byte_at = [](const auto& list, std::string_view text, std::size_t index) {
    return index < list.size() ? list[index].second : text.size();
  };
  std::size_t p = 0;
  while (p < old_chars.size() && p < new_chars.size() && old_chars[p].first == new_chars[p].first) ++p;
  std::size_t o = old_chars.size(), n = new_chars.size();
  while (o > p && n > p && old_chars[o - 1].first == new_chars[n - 1].first) --o, --n;
  while (p > 0 && !system::is_unicode_space(new_chars[p - 1].first)) --p;
  std::size_t from = byte_at(new_chars, new_text, p), to = byte_at(new_chars, new_text, n);
  std::string_view added = system::trim(new_text.substr(from, to > from ? to - from : 0));
  if (!added.empty()) return std::string(system::utf8_first_chars(added, 300));
  std::size_t start = byte_at(old_chars, old_text, std::min(p, old_chars.size()));
  std::size_t end = byte_at(old_chars, old_text, std::min(std::max(p, o), old_chars.size()));
  std::string removed = fmt::format("removed {}", system::trim(old_text.substr(start, end - start)));
  return std::string(system::utf8_first_chars(removed, 300));
}

}  // namespace bm::bot
