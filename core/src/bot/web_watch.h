// Watched web pages and feeds: one fetch of an address, described as a WebOutcome, and
// the news it gives a bot against what the bot saw last time (its MindWeb).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_mind.h"

namespace bm::bot {

struct FeedItem {
  std::string id, title, link;
  bool operator==(const FeedItem&) const = default;
};

struct WebOutcome {
  bool ok = false;
  std::optional<std::string> error;
  bool not_modified = false;
  std::optional<std::string> etag, last_modified, hash, changed;
  bool feed = false;
  std::vector<FeedItem> items;
  std::optional<std::uint64_t> retry_after;
  bool operator==(const WebOutcome&) const = default;
};

std::string web_outcome_json(const WebOutcome& outcome);
// None when the text is no WebOutcome.
std::optional<WebOutcome> parse_web_outcome(std::string_view text);

// Fetches the address (conditionally, with the validators of `previous`) and never fails:
// a failure is `ok` false with an `error`. Only public addresses are fetched.
WebOutcome fetch_web_page(std::string_view hub_text, std::string_view address, const std::optional<MindWeb>& previous);

struct WebNews {
  std::vector<std::string> lines;
  MindWeb state;
};
// The news of one outcome and the address's next state: nothing on the first look, a
// feed item once, a page when its fingerprint moves; quiet and failing addresses are
// fetched less often.
WebNews evaluate_web_outcome(std::string_view bot, std::string_view address, const WebOutcome& outcome, double fetched_at,
                             double now, const std::optional<MindWeb>& previous, std::uint64_t interval);

// The readers the fetch uses.
bool is_feed_document(std::string_view content_type, std::string_view body);
std::vector<FeedItem> feed_items(std::string_view text);
std::string html_to_text(std::string_view markup);
std::string change_snippet(std::string_view old_text, std::string_view new_text);

// Lets fetches reach this machine's loopback addresses; only tests turn it on.
void allow_loopback_web_for_tests(bool allow);

}  // namespace bm::bot
