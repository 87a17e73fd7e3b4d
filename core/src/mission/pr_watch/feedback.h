// Which review feedback on a pull request counts: requested-changes reviews and
// unresolved comments by the repository's team, neither bots nor the pull request's own
// author, each with a stable key.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::mission {

struct FeedbackItem {
  std::optional<std::uint64_t> line;  // inline comments
  std::string key;                    // "pr:<n>:review:<id>" or "pr:<n>:comment:<id>"
  std::string id;
  std::string author;
  std::string kind;  // "CHANGES_REQUESTED" or "COMMENT"
  std::string body;
  std::optional<std::string> path;  // inline comments
  bool operator==(const FeedbackItem&) const = default;
};

// The login of whoever wrote a pull request, review or comment; empty when none.
std::string pr_author_login(const Json& object);
bool is_bot_or_self(std::string_view login, std::string_view self_login);
// Owner, member or collaborator of the repository.
bool is_teammate(const Json& object);
std::optional<std::string> feedback_id(const Json& object);

std::vector<FeedbackItem> review_items(std::uint64_t pr_number, std::string_view self_login, const Json& reviews);
std::vector<FeedbackItem> comment_items(std::uint64_t pr_number, std::string_view self_login, const Json& comments);

}  // namespace bm::mission
