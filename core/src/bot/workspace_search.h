#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::bot {

// One record that holds every word of a workspace search.
struct SearchHit {
  std::string kind;  // issue, doc, channel, mission, workflow, bot, event, crm, mail
  std::string id;
  std::optional<std::string> project;  // only on records of a project's hub
  std::string title;
  std::string subtitle;
  std::int64_t score = 0;
  bool operator==(const SearchHit&) const = default;
};

// The lower-cased words of a query, split on Unicode white space.
std::vector<std::string> search_terms(std::string_view query);

// The score of a record for the words, or nothing when a word is in neither its title
// nor its text. Both texts come lower-cased.
std::optional<std::int64_t> search_score(const std::vector<std::string>& terms, std::string_view title_lower,
                                         std::string_view text_lower);

// Finds the records of the project's hub (when a project is given) and of the shared
// calendar and CRM stores that hold every word, best first, at most `limit` (held to
// 1..100). A store that cannot be read adds nothing; it never fails.
std::vector<SearchHit> search_workspace(const std::filesystem::path& data, const std::optional<std::string>& project,
                                        std::string_view query, std::uint64_t limit);

}  // namespace bm::bot
