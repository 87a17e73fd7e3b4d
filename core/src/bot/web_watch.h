// Watched web pages and feeds: one fetch of an address, described as a WebOutcome, and
// the news it gives a bot against what the bot saw last time (its MindWeb).
#pragma once
#include <expected>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_mind.h"
#include "bot/web_read.h"

namespace bm::bot {

// What the watch keeps of one address between looks (the mind's `web` entries).
using WebSeen = MindWeb;

struct WebOutcome {
  bool ok = false;
  std::optional<std::string> error;
  bool not_modified = false;
  std::optional<std::string> etag, last_modified, hash, changed;
  bool feed = false;
  std::optional<std::vector<FeedItem>> items;  // a feed's entries; unset for a page
  std::optional<std::uint64_t> retry_after;
  bool operator==(const WebOutcome&) const = default;
};

// Compact JSON: ok, error, not_modified, etag, last_modified, hash, changed, feed, items,
// retry_after; unset fields left out.
std::string serialize_web_outcome(const WebOutcome& outcome);
// The recorded text read back: an object (a key given twice refused, unknown keys
// ignored) or an array of the values in order; the error is the reader's.
[[nodiscard]] std::expected<WebOutcome, std::string> read_web_outcome(std::string_view text);
// None when the text is no WebOutcome.
std::optional<WebOutcome> parse_web_outcome(std::string_view text);

inline constexpr std::string_view kWebAccept =
    "text/html, application/rss+xml, application/atom+xml, application/xml;q=0.9, */*;q=0.5";

// Fetches the address for the project (conditionally, with the validators remembered of
// the last full answer, else those of `previous`) and never fails: a failure is `ok`
// false with an `error`. The last full answer per project and address is kept in memory,
// so a 304 still knows the page and a change can be told in words.
WebOutcome fetch_web_outcome(std::string_view project, std::string_view address, const std::optional<WebSeen>& previous);
// Forgets the remembered answers of projects not in the set (all of them for an empty
// set); gives how many were dropped.
std::size_t prune_web_memory(const std::set<std::string>& projects);

struct WebNews {
  std::vector<std::string> lines;
  MindWeb state;
};
// The news of one outcome and the address's next state: nothing on the first look, a
// feed item once, a page when its fingerprint moves; quiet and failing addresses are
// fetched less often.
WebNews evaluate_web_outcome(std::string_view bot, std::string_view address, const WebOutcome& outcome, double fetched_at,
                             double now, const std::optional<MindWeb>& previous, std::uint64_t interval);

}  // namespace bm::bot
