#include "bot/github_listing.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <variant>

#include "bot/web_fetch.h"
#include "mission/publish/pull_request.h"
#include "reliability/process.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

using namespace std::chrono_literals;

constexpr auto kTokenLookupLimit = 10s;
constexpr std::string_view kGithubAccept = "application/vnd.github+json";

// Not looked up, looked up without a token, or the token (held in memory only).
struct TokenCache {
  std::mutex lock;
  bool looked_up = false;
  std::optional<std::string> token;
};
TokenCache& token_cache() {
  static TokenCache cache;
  return cache;
}

struct ListingEntry {
  std::optional<std::string> etag;
  std::vector<GithubItem> items;
};
struct ListingCache {
  std::mutex lock;
  std::map<std::string, ListingEntry> entries;
};
ListingCache& listing_cache() {
  static ListingCache cache;
  return cache;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !system::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_single_token(std::string_view text) {
  return !text.empty() && text.find_first_of("\n\r ") == std::string_view::npos;
}

std::optional<std::string> token_from_gh() {
  std::optional<std::string> token;
  if (auto program = mission::find_gh(std::nullopt)) {
    reliability::ChildCommand command;
    command.program = *program;
    command.args = {"auth", "token"};
    command.env_set = {{"AGY_CLI_DISABLE_AUTO_UPDATE", "true"}, {"PYTHONIOENCODING", "utf-8"}, {"GH_PROMPT_DISABLED", "1"}};
    command.stdin_mode = reliability::ChildCommand::Stdin::null;
    command.stderr_mode = reliability::ChildCommand::Output::null;
    auto ran = reliability::wait_with_timeout(command, kTokenLookupLimit, true);
    if (!ran) {
      system::log_line("bot", fmt::format("bot: github token lookup via gh ({}) failed to spawn: {}", *program, ran.error()));
    } else if (ran->timed_out) {
      system::log_line("bot", fmt::format("bot: github token lookup via gh ({}) timed out after {:.1f}s", *program,
                                          std::chrono::duration<double>(kTokenLookupLimit).count()));
    } else if (ran->success) {
      std::string text(system::trim(system::utf8_lossy(ran->stdout_bytes)));
      if (is_single_token(text)) token = std::move(text);
    }
  }
  system::log_line("bot", fmt::format("bot: github token from gh: {}",
                                      token ? "found (kept in memory, not logged)" : "none; public repositories only"));
  return token;
}

std::string project_part(const std::string& key) { return key.substr(0, key.find('\n')); }

}  // namespace

std::pair<std::string, bool> github_endpoint() {
  auto value = env_text("BRINDLEMOR_GITHUB_API");
  if (!value || system::trim(*value).empty()) return {std::string(kGithubPublicApi), false};
  std::string base(system::trim(*value));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return {base, true};
}

std::optional<std::string> github_authorization(bool custom) {
  if (custom) {
    // A custom endpoint never gets the user's CLI token.
    auto token = env_text("BRINDLEMOR_GITHUB_TOKEN");
    if (!token || system::trim(*token).empty()) return std::nullopt;
    return "Bearer " + std::string(system::trim(*token));
  }
  auto& cache = token_cache();
  {
    std::lock_guard guard(cache.lock);
    if (cache.looked_up) return cache.token ? std::optional<std::string>("Bearer " + *cache.token) : std::nullopt;
  }
  auto token = token_from_gh();
  {
    std::lock_guard guard(cache.lock);
    cache.looked_up = true;
    cache.token = token;
  }
  return token ? std::optional<std::string>("Bearer " + *token) : std::nullopt;
}

void forget_github_token() {
  auto& cache = token_cache();
  std::lock_guard guard(cache.lock);
  cache.looked_up = false;
  cache.token.reset();
}

std::optional<GithubItem> github_item_from_json(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto number = element.find("number");
  if (number == element.end() || !number->is_number_integer() ||
      (number->is_number_integer() && !number->is_number_unsigned() && number->get<std::int64_t>() < 0))
    return std::nullopt;
  GithubItem item;
  item.number = number->get<std::uint64_t>();
  auto pull = element.find("pull_request");
  item.pull = pull != element.end() && !pull->is_null();
  bool merged = false;
  if (item.pull && pull->is_object())
    if (auto at = pull->find("merged_at"); at != pull->end() && !at->is_null()) merged = true;
  auto state = element.find("state");
  item.state = merged ? "merged" : state != element.end() && state->is_string() ? state->get<std::string>() : "open";
  if (auto title = element.find("title"); title != element.end() && title->is_string()) item.title = title->get<std::string>();
  if (auto comments = element.find("comments"); comments != element.end() && comments->is_number_unsigned())
    item.comments = comments->get<std::uint64_t>();
  if (auto user = element.find("user"); user != element.end() && user->is_object())
    if (auto login = user->find("login"); login != user->end() && login->is_string())
      for (char c : login->get_ref<const std::string&>()) {
        if (item.author.size() >= 64) break;
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                    c == '[' || c == ']';
        if (kept) item.author.push_back(c);
      }
  if (auto association = element.find("author_association"); association != element.end() && association->is_string())
    for (char c : association->get_ref<const std::string&>()) item.association.push_back(c >= 'a' && c <= 'z' ? c - 32 : c);
  return item;
}

std::expected<std::vector<GithubItem>, std::string> parse_github_issue_list(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected(std::string("the answer is not a list"));
  std::vector<GithubItem> items;
  for (const auto& element : *parsed)
    if (auto item = github_item_from_json(element)) items.push_back(std::move(*item));
  return items;
}

std::vector<GithubItem> clone_github_items(const std::vector<GithubItem>& items) {
  std::vector<GithubItem> copy;
  copy.reserve(items.size());
  for (const auto& item : items) copy.push_back(item);
  return copy;
}

std::string serialize_github_listing(const GithubListing& listing) {
  Json out = Json::object();
  out["ok"] = listing.ok;
  if (listing.error) out["error"] = *listing.error;
  out["not_modified"] = listing.not_modified;
  if (listing.etag) out["etag"] = *listing.etag;
  if (listing.items) {
    Json items = Json::array();
    for (const auto& item : *listing.items)
      items.push_back(Json{{"number", item.number}, {"title", item.title}, {"state", item.state},
                           {"comments", item.comments}, {"pull", item.pull}, {"author", item.author},
                           {"association", item.association}});
    out["items"] = std::move(items);
  }
  if (listing.retry_after) out["retry_after"] = *listing.retry_after;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

GithubListing list_github_issues(std::string_view project, std::string_view repo,
                                 const std::optional<std::string>& etag_hint) {
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  const std::string key = fmt::format("{}\n{}", project, repo);
  std::optional<std::string> tag = etag_hint;
  std::optional<std::vector<GithubItem>> cached;
  {
    auto& cache = listing_cache();
    std::lock_guard guard(cache.lock);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
      tag = it->second.etag;
      cached = clone_github_items(it->second.items);
    }
  }
  auto [base, custom] = github_endpoint();
  std::string address = fmt::format("{}/repos/{}/issues?state=all&sort=updated&direction=desc&per_page={}", base, repo,
                                    kGithubListingPage);
  FetchHeaders headers{{"X-GitHub-Api-Version", "2022-11-28"}};
  if (auto authorization = github_authorization(custom)) headers.emplace_back("Authorization", *authorization);
  FetchResult answer = http_fetch(address, tag, std::nullopt, kGithubAccept, headers);

  GithubListing out;
  if (auto* failed = std::get_if<FetchFailed>(&answer)) {
    system::log_line("bot", fmt::format("bot: github {} request failed after {}ms: {}", repo, elapsed(), failed->message));
    out.error = failed->message;
  } else if (auto* same = std::get_if<FetchNotModified>(&answer)) {
    system::log_line("bot", fmt::format("bot: github {} not modified (304) after {}ms: no rate limit spent", repo, elapsed()));
    out.ok = true;
    out.not_modified = true;
    out.etag = same->etag ? same->etag : tag;
    out.items = std::move(cached);
  } else if (auto* status = std::get_if<FetchStatus>(&answer)) {
    if ((status->status == 401 || status->status == 403) && !custom) forget_github_token();
    system::log_line("bot", fmt::format("bot: github {} HTTP {} after {}ms{}", repo, status->status, elapsed(),
                                        status->wait ? fmt::format(" (retry-after {}s)", *status->wait) : std::string()));
    out.error = fmt::format("HTTP {}", status->status);
    out.retry_after = status->wait;
  } else {
    const auto& page = std::get<FetchPage>(answer);
    auto items = parse_github_issue_list(page.body);
    if (!items) {
      system::log_line("bot", fmt::format("bot: github {}: {}", repo, items.error()));
      out.error = items.error();
      return out;
    }
    system::log_line("bot", fmt::format("bot: github {} listed {} issues and pull requests ({} bytes) in {}ms", repo,
                                        items->size(), page.body.size(), elapsed()));
    {
      auto& cache = listing_cache();
      std::lock_guard guard(cache.lock);
      cache.entries.insert_or_assign(key, ListingEntry{page.etag, clone_github_items(*items)});
    }
    out.ok = true;
    out.etag = page.etag;
    out.items = std::move(*items);
  }
  return out;
}

GithubListing fetch_github_watch(std::string_view hub_text, std::string_view repo, const std::optional<std::string>& etag) {
  return list_github_issues(hub_text, repo, etag);
}

std::size_t prune_github_listing_cache(const std::set<std::string>& projects) {
  auto& cache = listing_cache();
  std::lock_guard guard(cache.lock);
  std::size_t removed = 0;
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    bool keyed = it->first.find('\n') != std::string::npos;
    if (!keyed || !projects.contains(project_part(it->first))) {
      it = cache.entries.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace bm::bot
