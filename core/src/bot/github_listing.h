// A project's GitHub repository as the bot watch reads it: the endpoint and credential
// every call uses, and one conditional listing of the most recently updated issues and
// pull requests, remembered per project and repository so an unchanged answer (304)
// costs no rate limit and still hands the items back.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <functional>

#include "bot/bot_mind.h"
#include "system/json.h"

namespace bm::bot {

inline constexpr std::string_view kGithubPublicApi = "https://api.github.com";
inline constexpr std::size_t kGithubListingPage = 50;

struct GithubItem {
  std::string title;
  std::string state;  // "open", "closed" or "merged"
  std::string author;
  std::string association;
  std::uint64_t number = 0;
  std::uint64_t comments = 0;
  bool pull = false;
  bool operator==(const GithubItem&) const = default;
};

struct GithubListing {
  std::optional<std::uint64_t> retry_after;
  std::optional<std::string> error;
  std::optional<std::string> etag;
  std::optional<std::vector<GithubItem>> items;
  bool ok = false;
  bool not_modified = false;
  bool operator==(const GithubListing&) const = default;
};

// The API base without a trailing slash, and whether it came from BRINDLEMOR_GITHUB_API.
std::pair<std::string, bool> github_endpoint();
// "Bearer <token>": BRINDLEMOR_GITHUB_TOKEN for a custom base; for the public base the
// token `gh auth token` gives, looked up once and kept in memory only.
std::optional<std::string> github_authorization(bool custom);
// The next call for the public base asks gh again.
void forget_github_token();

// One listed element: an object with a non-negative integer "number", else none.
std::optional<GithubItem> github_item_from_json(const Json& element);
[[nodiscard]] std::expected<std::vector<GithubItem>, std::string> parse_github_issue_list(std::string_view body);
std::vector<GithubItem> clone_github_items(const std::vector<GithubItem>& items);
// Compact JSON: ok, error, not_modified, etag, items, retry_after; unset fields left out,
// an item's author and association only when not empty.
std::string serialize_github_outcome(const GithubListing& listing);

// One request for the repository's newest-updated issues and pull requests; never fails,
// a failure is `ok` false with its `error`.
GithubListing list_github_issues(std::string_view project, std::string_view repo,
                                 const std::optional<std::string>& etag_hint);
// The watch probe's fetch: the listing of the repository for the hub folder's project.
GithubListing fetch_github_watch(std::string_view hub_text, std::string_view repo,
                                 const std::optional<std::string>& etag);
// The listing a probe recorded, read back: an object (a key given twice refused, unknown
// keys ignored) or an array of the values in order; the error is the reader's.
[[nodiscard]] std::expected<GithubListing, std::string> read_github_outcome(std::string_view text);
// None for text that is no listing.
std::optional<GithubListing> parse_github_outcome(std::string_view text);

// Whether the bot wants an event of this kind ("opened", "closed", "merged",
// "commented") on an item in this state.
using GithubEventFilter = std::function<bool(std::string_view kind, std::string_view state)>;
struct GithubNews {
  std::vector<std::string> lines;  // "[gh:#12] opened: Checkout breaks"
  MindGithub state;
};
// One poll compared with what the bot saw: the news lines its filter lets through and
// the next state. The first look only learns; failures and quiet polls wait longer.
GithubNews evaluate_github_outcome(std::string_view bot, std::string_view repo, const GithubListing& listing,
                                   double poll_time, double now, const std::optional<MindGithub>& previous,
                                   std::uint64_t interval, const GithubEventFilter& wants);

// Forgets the listings of projects not in the set; gives how many went.
std::size_t prune_github_listing_cache(const std::set<std::string>& projects);

}  // namespace bm::bot
