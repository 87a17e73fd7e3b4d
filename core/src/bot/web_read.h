// Forgiving scanners for watched web answers: feeds told from pages, RSS and Atom items,
// HTML as plain text, and a few words on what changed. They never fail on bad markup.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::bot {

struct FeedItem {
  std::string id, title, link;
  bool operator==(const FeedItem&) const = default;
};

struct FoundTag {
  std::string attributes;  // between the element name and the first ">"
  std::string inner;       // as plain text
};

bool is_feed_document(std::string_view content_type, std::string_view body);
// At most 200, in document order; "item" elements, else "entry" ones.
std::vector<FeedItem> feed_items(std::string_view text);
std::optional<FoundTag> find_tag(std::string_view text, std::string_view name);
// The first match at or after `from`, the text's ASCII letters lowered; npos when none.
std::size_t find_ascii_ci(std::string_view text, std::string_view pattern, std::size_t from = 0);
std::string decode_entities(std::string_view text);
std::string html_to_text(std::string_view markup);
// At most 300 characters: the words added, else "removed" and the words gone.
std::string change_snippet(std::string_view old_text, std::string_view new_text);

}  // namespace bm::bot
