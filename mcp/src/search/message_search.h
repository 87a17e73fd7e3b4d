#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/raw_match.h"
#include "search/top_hits.h"

namespace bm::mcp::search {

// What the search tool scores with: its words with their own reference forms, the
// reference form of the whole query, and the list the hits go into.
struct ScoringContext {
  QueryRef full_ref;
  std::vector<std::string> words;
  std::vector<QueryRef> word_refs;
  TopHits* hits = nullptr;
};

// What the message search needs besides the query: a plain search scores simple lines
// itself; `raw_unusable` marks a query whose words raw ASCII checks cannot judge.
struct MessageScope {
  bool raw_unusable = false;
  ScoringContext* scoring = nullptr;
};

using HitSink = std::function<void(const SearchHit&)>;

// The score of a message line against the query words, none when it does not match.
std::optional<std::int64_t> score_message(const ScoringContext& scoring, std::string_view title, std::string_view text,
                                          std::string_view channel, std::uint64_t id);

// Every channel of the hub, numbered from 1 in list order, read newest line first in
// 64 KiB windows; candidate lines go to `sink` or, scored raw, into the scoring list.
void search_channel_messages(const std::filesystem::path& hub, const SearchQuery& query, const MessageScope& scope,
                             const HitSink& sink);

}  // namespace bm::mcp::search
