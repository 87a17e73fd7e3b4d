/*
 * Keeps the best hits of a search in a sorted list of fixed capacity and turns them into printable
 * lines. Both insert functions count the hit, find its place by binary search and drop it when
 * that place lies beyond the capacity. Ordinary hits get their snippet on entry, while message
 * hits keep their raw line until top_hits_finish parses it. The snippet functions cut a short
 * piece of text around a word of the query, without splitting UTF-8 characters.
 */
#include "search/top_hits.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "search/message_line.h"
#include "search/raw_match.h"
#include "system/text.h"

namespace bm::mcp::search {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Whether an entry already kept stands before a new hit of this score, key and date.
bool stands_before(const TopEntry& e, std::int64_t score, const std::optional<OrderKey>& key, double date) {
  // The higher score goes first, then the later date, provided that neither date is NaN.
  if (e.score != score) return e.score > score;
  if (!std::isnan(e.date) && !std::isnan(date) && e.date != date) return e.date > date;
  // Within one container the lower number goes first. In every other tie the entry already kept
  // stays ahead, so equal hits keep their order of arrival.
  if (e.order_key && key && e.order_key->container == key->container && e.order_key->number > key->number)
    return false;
  return true;
}

void place(TopHits& list, std::size_t at, TopEntry entry) {
  list.entries.insert(list.entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  if (list.entries.size() > list.capacity) list.entries.resize(list.capacity);
}

std::size_t char_boundary_back(std::string_view t, std::size_t at) {
  while (at > 0 && at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
  return at;
}

bool all_ascii(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The byte offset of character `n` of UTF-8 text (its size when shorter).
std::size_t byte_of_char(std::string_view t, std::size_t n) {
  std::size_t i = 0;
  // In "né!" character 2 starts at byte 3, because the second letter takes two bytes.
  for (; i < t.size() && n > 0; --n) {
    ++i;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::string short_snippet(std::string_view text, const std::vector<std::string>& words) {
  std::string collapsed = one_line(text, kNoLimit);
  if (collapsed.empty()) return {};
  std::string lower = system::to_lower(collapsed);
  std::size_t chars = system::utf8_char_count(collapsed);
  // The capital I with dot is the one character whose full lower case is two.
  bool longer = collapsed.find("\xC4\xB0") != std::string::npos;
  // The match is found in the lowered text but cut from the original, which needs both to agree
  // character by character. Otherwise the snippet is simply the start of the text.
  if (longer || system::utf8_char_count(lower) != chars) return one_line(collapsed, 140);
  std::optional<std::size_t> at;
  // The first word of the query that occurs decides, even if another one stands earlier in the
  // text.
  for (const auto& w : words) {
    auto p = lower.find(w);
    if (p != std::string::npos) {
      at = p;
      break;
    }
  }
  if (!at) return one_line(collapsed, 140);
  // Lowering can change the byte length of a character, so the offset is carried over as a number
  // of characters.
  std::size_t c = system::utf8_char_count(std::string_view(lower).substr(0, *at));
  // Up to 50 characters lead in to the match. With the match at character 80 of 200, the snippet
  // starts at 30 and has an ellipsis on both sides, as 170 characters remain and 140 fit.
  std::size_t start = c > 50 ? c - 50 : 0;
  std::string_view from = std::string_view(collapsed).substr(byte_of_char(collapsed, start));
  std::string out = c > 50 ? std::string(kEllipsis) : std::string();
  std::size_t rest = chars - start;
  out += std::string(system::utf8_first_chars(from, 140));
  if (rest > 140) out += kEllipsis;
  return out;
}

}  // namespace

TopHits top_hits_new(std::size_t limit, std::vector<std::string> words) {
  TopHits list;
  list.capacity = limit == 0 ? 1 : std::min<std::size_t>(limit, 200);
  list.entries.reserve(std::min<std::size_t>(list.capacity, 64));
  list.words = std::move(words);
  return list;
}

std::size_t top_hits_position(const std::vector<TopEntry>& entries, std::int64_t score,
                              const std::optional<OrderKey>& key, double date) {
  std::size_t lo = 0, hi = entries.size();
  // Needs the entries in the order of stands_before. The result is the number of entries that stay
  // ahead of the new hit, so a result equal to the capacity means it has no place.
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (stands_before(entries[mid], score, key, date)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void top_hits_insert(TopHits& list, const SearchHit& hit, std::int64_t score) {
  // Counted before the check for a place, so `count` covers matches that are not kept.
  ++list.count;
  std::size_t at = top_hits_position(list.entries, score, hit.order_key, hit.date);
  if (at >= list.capacity) return;
  TopEntry e;
  e.order_key = hit.order_key;
  e.score = score;
  e.date = hit.date;
  e.hit = {hit.ref, one_line(hit.title, 80), make_snippet(hit.text, list.words), std::string(hit.kind), hit.date,
           score};
  place(list, at, std::move(e));
}

void insert_message_hit(TopHits& list, std::int64_t score, OrderKey key, std::string_view channel,
                        std::string_view line, std::uint64_t id, double date) {
  ++list.count;
  std::size_t at = top_hits_position(list.entries, score, key, date);
  if (at >= list.capacity) return;
  TopEntry e;
  e.order_key = key;
  e.score = score;
  e.date = date;
  // Marks an entry whose line is still unparsed. Messages pushed out of the list later are thus
  // never parsed.
  e.raw = true;
  e.channel = std::string(channel);
  e.id = id;
  e.line = std::string(line);
  place(list, at, std::move(e));
}

std::vector<FoundHit> top_hits_finish(TopHits& list) {
  std::vector<FoundHit> out;
  for (TopEntry& e : list.entries) {
    if (!e.raw) {
      out.push_back(std::move(e.hit));
      continue;
    }
    auto line = read_message_line(e.line);
    if (!line) {
      // A line that cannot be read is no hit after all, so its earlier count is taken back.
      if (list.count > 0) --list.count;
      continue;
    }
    out.push_back({fmt::format("msg:#{}/{}", e.channel, e.id), one_line(fmt::format("#{} {}", e.channel, line->author), 80),
                   make_snippet(line->text, list.words), "message", e.date, e.score});
  }
  // The hits were moved out, so a second call would return nothing.
  list.entries.clear();
  return out;
}

std::string make_snippet(std::string_view text, const std::vector<std::string>& words) {
  // In a long text just a window around the match is lowered and counted. A match at byte 5000
  // gives the bytes from 4400 to 6200, moved back to character starts. The search folds ASCII
  // letters alone, hence the condition on the words.
  if (text.size() > 4096 && !words.empty() &&
      std::all_of(words.begin(), words.end(), [](const std::string& w) { return !w.empty() && all_ascii(w); })) {
    for (const auto& w : words) {
      auto p = find_ascii_nocase(text, w);
      if (!p) continue;
      std::size_t from = char_boundary_back(text, *p > 600 ? *p - 600 : 0);
      std::size_t to = char_boundary_back(text, std::min(*p + 1200, text.size()));
      std::string inner = short_snippet(text.substr(from, to - from), words);
      std::string out;
      // The window hides text that short_snippet cannot know of, so the ellipsis is added here
      // unless it already put one there.
      if (from > 0 && !inner.starts_with(kEllipsis)) out += kEllipsis;
      out += inner;
      if (to < text.size() && !inner.ends_with(kEllipsis)) out += kEllipsis;
      return out;
    }
  }
  return short_snippet(text, words);
}

std::string one_line(std::string_view text, std::size_t n) {
  std::string joined = system::collapse_white_space(text);
  // The limit counts characters, not bytes, and the ellipsis comes on top: a limit of 80 can give
  // 81.
  if (n == kNoLimit || system::utf8_char_count(joined) <= n) return joined;
  std::string out(system::utf8_first_chars(joined, n));
  out += kEllipsis;
  return out;
}

std::optional<std::size_t> find_ascii_nocase(std::string_view text, std::string_view needle) {
  if (needle.empty() || needle.size() > text.size()) return std::nullopt;
  return find_ignore_ascii_case(text, needle);
}

std::string hit_line(const FoundHit& hit) {
  std::string out = fmt::format("{} {} \"{}\"", hit.ref, hit.kind, hit.title);
  if (!hit.snippet.empty()) out += ": " + hit.snippet;
  return out;
}

}  // namespace bm::mcp::search
