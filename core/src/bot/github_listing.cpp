/*
 * Asks GitHub for a repository's most recently updated issues and pull requests and turns the
 * answer into news lines for a bot. list_github_issues makes the request and keeps the last page
 * per project and repository; serialize_github_outcome and read_github_outcome carry a listing as
 * JSON text; evaluate_github_outcome compares it with the bot's remembered state. That function
 * returns the new state, which the caller has to hand back as previous next time, or changes
 * cannot be told from a first look. The token and the listings sit in two process-wide caches,
 * each with its own mutex, which is released before a request or a child process runs.
 */
#include "bot/github_listing.h"
#include "bot/outcome_fields.h"
#include "system/expected.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <limits>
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

// Bounds how long a listing can be held up by a gh that does not answer.
constexpr auto kTokenLookupLimit = 10s;
constexpr std::string_view kGithubAccept = "application/vnd.github+json";

// Not looked up, looked up without a token, or the token (held in memory only).
struct GithubTokenCache {
  std::mutex lock;
  // Tells "asked and found none" from "not asked yet", so a machine without a token does not start
  // gh for each listing.
  bool looked_up = false;
  std::optional<std::string> token;
};
// A function-local static is built on first use, and the language makes that first use
// thread-safe.
GithubTokenCache& github_token_cache() {
  static GithubTokenCache cache;
  return cache;
}

// The tag and the items belong together: a 304 for this tag is answered with these items, so they
// are replaced as one.
struct ListingEntry {
  std::optional<std::string> etag;
  std::vector<GithubItem> items;
};
struct ListingCache {
  std::mutex lock;
  // Keyed by project, a line break and the repository; project_part splits the key again.
  std::map<std::string, ListingEntry> entries;
};
ListingCache& listing_cache() {
  static ListingCache cache;
  return cache;
}

// A variable that is unset or not valid UTF-8 counts as absent.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !system::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Refuses empty output and output with blanks or line breaks, such as a message printed in place
// of a token.
bool is_single_token(std::string_view text) {
  return !text.empty() && text.find_first_of("\n\r ") == std::string_view::npos;
}

// Runs "gh auth token". A missing program, a failed start, a timeout, a failing exit or odd output
// all end in no token, and requests then go out without authorization.
std::optional<std::string> token_from_gh() {
  std::optional<std::string> token;
  if (auto program = mission::find_gh(std::nullopt)) {
    reliability::ChildCommand command;
    command.program = *program;
    command.args = {"auth", "token"};
    command.env_set = {{"AGY_CLI_DISABLE_AUTO_UPDATE", "true"}, {"PYTHONIOENCODING", "utf-8"}, {"GH_PROMPT_DISABLED", "1"}};
    // With no input to read, gh cannot sit waiting for an answer.
    command.stdin_mode = reliability::ChildCommand::Stdin::null;
    command.stderr_mode = reliability::ChildCommand::Output::null;
    auto ran = reliability::wait_with_timeout(command, kTokenLookupLimit, true);
    if (!ran) {
      system::log_line("bot", fmt::format("bot: github token lookup via gh ({}) failed to spawn: {}", *program, ran.error()));
    } else if (ran->timed_out) {
      system::log_line("bot", fmt::format("bot: github token lookup via gh ({}) timed out after {:.1f}s", *program,
                                          std::chrono::duration<double>(kTokenLookupLimit).count()));
    } else if (ran->success) {
      // Trimming removes the line end after the token, which is_single_token would otherwise
      // refuse.
      std::string text(system::trim(system::utf8_lossy(ran->stdout_bytes)));
      if (is_single_token(text)) token = std::move(text);
    }
  }
  system::log_line("bot", fmt::format("bot: github token from gh: {}",
                                      token ? "found (kept in memory, not logged)" : "none; public repositories only"));
  return token;
}

// A key without a line break comes back whole, as find then gives npos.
std::string project_part(const std::string& key) { return key.substr(0, key.find('\n')); }

// Stays at the maximum, since wrapping to 0 would undo the waits built up from the failure and
// quiet counts.
std::uint32_t saturating_plus(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

// "open 3" as (state, comment count); a count that does not read is 0.
std::pair<std::string, std::uint64_t> seen_state(std::string_view text) {
  std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {std::string(text), 0};
  // "merged 12" gives "merged" and 12.
  auto count = system::parse_plus_unsigned<std::uint64_t>(text.substr(blank + 1));
  return {std::string(text.substr(0, blank)), count.value_or(0)};
}

// A state other than "open" or "merged" reads as closed.
std::string kind_for_state(std::string_view state) {
  if (state == "open") return "opened";
  if (state == "merged") return "merged";
  return "closed";
}

// The letters are raised here as well, because an association read back by read_github_outcome is
// taken as written.
bool is_inside_author(std::string_view association) {
  std::string upper(association);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return upper == "OWNER" || upper == "MEMBER" || upper == "COLLABORATOR";
}

// White space is collapsed first, so a title cannot break its news line in two. The limit counts
// characters, not bytes, and a cut title ends in an ellipsis.
std::string news_title(std::string_view title) {
  std::string one = system::collapse_white_space(title);
  if (system::utf8_char_count(one) <= 200) return one;
  return std::string(system::utf8_first_chars(one, 200)) + "\u2026";
}

// Slows polling while nothing happens: quiet 0 to 2 keeps the interval, 3 to 5 doubles it, 6 and
// more makes it four times as long. With interval 60 and quiet 7 the next look is 240 seconds
// away. An interval of 0 counts as one second.
double next_after(double now, std::uint64_t interval, std::uint32_t quiet) {
  double base = interval == 0 ? 1.0 : static_cast<double>(interval);
  return now + base * static_cast<double>(1u << std::min<std::uint32_t>(quiet / 3, 2));
}

}  // namespace

// The flag is true for an endpoint set in the environment; github_authorization uses it to choose
// the source of the token. Slashes at the end are dropped because the request path starts with
// one.
std::pair<std::string, bool> github_endpoint() {
  auto value = env_text("BRINDLEMOR_GITHUB_API");
  if (!value || system::trim(*value).empty()) return {std::string(kGithubPublicApi), false};
  std::string base(system::trim(*value));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return {base, true};
}

// Gives the full header value, or nothing when the request should go out without one.
std::optional<std::string> github_authorization(bool custom) {
  if (custom) {
    // A custom endpoint never gets the user's CLI token.
    auto token = env_text("BRINDLEMOR_GITHUB_TOKEN");
    if (!token || system::trim(*token).empty()) return std::nullopt;
    return "Bearer " + std::string(system::trim(*token));
  }
  auto& cache = github_token_cache();
  {
    std::lock_guard guard(cache.lock);
    if (cache.looked_up) return cache.token ? std::optional<std::string>("Bearer " + *cache.token) : std::nullopt;
  }
  // Runs outside the lock because gh may take seconds. Two callers arriving together may both ask,
  // and the later result stays in the cache.
  auto token = token_from_gh();
  {
    std::lock_guard guard(cache.lock);
    cache.looked_up = true;
    cache.token = token;
  }
  return token ? std::optional<std::string>("Bearer " + *token) : std::nullopt;
}

// Makes the next authorization ask gh again, so a login changed while the program runs is picked
// up.
void forget_github_token() {
  auto& cache = github_token_cache();
  std::lock_guard guard(cache.lock);
  cache.looked_up = false;
  cache.token.reset();
}

// The number is the one required field; other fields that are missing or of the wrong type fall
// back to a default.
std::optional<GithubItem> github_item_from_json(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto number = element.find("number");
  // JSON integers may be stored signed or unsigned; a negative one has to go before the unsigned
  // read below.
  if (number == element.end() || !number->is_number_integer() ||
      (number->is_number_integer() && !number->is_number_unsigned() && number->get<std::int64_t>() < 0))
    return std::nullopt;
  GithubItem item;
  item.number = number->get<std::uint64_t>();
  auto pull = element.find("pull_request");
  // GitHub lists pull requests among the issues and marks them with this member.
  item.pull = pull != element.end() && !pull->is_null();
  // GitHub gives a merged pull request the state "closed", so merged_at is what sets it apart.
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
        // The login ends up in news lines, so it is cut to 64 characters from a small set; the
        // brackets keep names such as "name[bot]" whole.
        if (item.author.size() >= 64) break;
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                    c == '[' || c == ']';
        if (kept) item.author.push_back(c);
      }
  if (auto association = element.find("author_association"); association != element.end() && association->is_string())
    for (char c : association->get_ref<const std::string&>()) item.association.push_back(c >= 'a' && c <= 'z' ? c - 32 : c);
  return item;
}

// Elements that do not read are skipped, so one odd entry does not cost the whole page. An answer
// that is not an array is an error.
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

std::string serialize_github_outcome(const GithubListing& listing) {
  Json out = Json::object();
  out["ok"] = listing.ok;
  if (listing.error) out["error"] = *listing.error;
  out["not_modified"] = listing.not_modified;
  if (listing.etag) out["etag"] = *listing.etag;
  // An absent list and an empty one stay different: the first means nothing to compare, the second
  // a page without entries.
  if (listing.items) {
    Json items = Json::array();
    for (const auto& item : *listing.items) {
      Json entry{{"number", item.number}, {"title", item.title}, {"state", item.state}, {"comments", item.comments},
                 {"pull", item.pull}};
      if (!item.author.empty()) entry["author"] = item.author;
      if (!item.association.empty()) entry["association"] = item.association;
      items.push_back(std::move(entry));
    }
    out["items"] = std::move(items);
  }
  if (listing.retry_after) out["retry_after"] = *listing.retry_after;
  // Invalid UTF-8 is replaced, because the default handler would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Sends a conditional request when a tag is known and returns failures in the listing's error
// instead of throwing them away.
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
      // The cached tag replaces the caller's hint, even when it is empty, since a 304 can be
      // answered with cached items only if the tag sent was theirs.
      tag = it->second.etag;
      cached = clone_github_items(it->second.items);
    }
  }
  auto [base, custom] = github_endpoint();
  // Sorted by last update with the newest first; evaluate_github_outcome relies on this when it
  // walks the page backwards.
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
    // A 304 may come without a tag, and the one just sent is then still current.
    out.etag = same->etag ? same->etag : tag;
    // Without a cache entry the hint alone can bring a 304, and items stays unset.
    out.items = std::move(cached);
  } else if (auto* status = std::get_if<FetchStatus>(&answer)) {
    // The token from gh may have expired or been withdrawn, so it is looked up anew next time. A
    // custom endpoint does not use that cache.
    if ((status->status == 401 || status->status == 403) && !custom) forget_github_token();
    system::log_line("bot", fmt::format("bot: github {} HTTP {} after {}ms{}", repo, status->status, elapsed(),
                                        status->wait ? fmt::format(" (retry-after {}s)", *status->wait) : std::string()));
    out.error = fmt::format("HTTP {}", status->status);
    out.retry_after = status->wait;
  } else {
    const auto& page = std::get<FetchPage>(answer);
    // A page that does not parse returns before the cache is touched, so the earlier tag and items
    // stay.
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

// The hub's text takes the project's place in the cache key, so prune_github_listing_cache must be
// given the same text to keep the entry.
GithubListing fetch_github_watch(std::string_view hub_text, std::string_view repo, const std::optional<std::string>& etag) {
  return list_github_issues(hub_text, repo, etag);
}

// Reads back the form written by serialize_github_outcome and, unlike the parser for GitHub's own
// answers, fails as a whole when one item is wrong.
std::expected<GithubListing, std::string> read_github_outcome(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"ok", "error", "not_modified", "etag", "items", "retry_after"};
  static constexpr std::string_view kItemKeys[] = {"number", "title", "state", "comments",
                                                   "pull",   "author", "association"};
  auto fields = outcome_fields(text, kKeys, "Outcome");
  if (!fields) return std::unexpected(std::move(fields.error()));
  const OutcomeFields& f = *fields;
  GithubListing out;
  BM_TRY(f.flag("ok", out.ok, true));
  BM_TRY(f.text("error", out.error));
  BM_TRY(f.flag("not_modified", out.not_modified));
  BM_TRY(f.text("etag", out.etag));
  BM_TRY(f.count("retry_after", out.retry_after));
  auto items = f.list("items");
  if (!items) return std::unexpected(std::move(items.error()));
  if (*items) {
    // Set before the loop, so that an empty list arrives as present and empty.
    out.items.emplace();
    for (const Json& element : **items) {
      auto item = outcome_fields(element, kItemKeys, "Item");
      if (!item) return std::unexpected(std::move(item.error()));
      std::optional<std::uint64_t> number, comments;
      std::optional<std::string> title, state, author, association;
      GithubItem found;
      BM_TRY(item->count("number", number, true));
      BM_TRY(item->text("title", title));
      BM_TRY(item->text("state", state));
      BM_TRY(item->count("comments", comments));
      BM_TRY(item->flag("pull", found.pull));
      BM_TRY(item->text("author", author));
      BM_TRY(item->text("association", association));
      // Relies on the count call above, which asks for number as required, having filled it.
      found.number = *number;
      found.title = title.value_or("");
      // A missing state becomes empty here, not "open" as in github_item_from_json.
      found.state = state.value_or("");
      found.comments = comments.value_or(0);
      found.author = author.value_or("");
      found.association = association.value_or("");
      out.items->push_back(std::move(found));
    }
  }
  return out;
}

// For callers that need no reason: the error text is dropped.
std::optional<GithubListing> parse_github_outcome(std::string_view text) {
  auto outcome = read_github_outcome(text);
  if (!outcome) return std::nullopt;
  return std::move(*outcome);
}

// Works out the news lines, the state to remember and the time of the next poll. poll_time is
// recorded as the time of the last good look, while waits are counted from now.
GithubNews evaluate_github_outcome(std::string_view bot, std::string_view repo, const GithubListing& listing,
                                   double poll_time, double now, const std::optional<MindGithub>& previous,
                                   std::uint64_t interval, const GithubEventFilter& wants) {
  GithubNews out;
  MindGithub& state = out.state;
  // State kept for another repository is dropped, since its numbers mean nothing here and the new
  // one needs a first look.
  if (previous && previous->repo && *previous->repo == repo) state = *previous;
  state.repo = std::string(repo);
  if (!listing.ok) {
    state.fails = saturating_plus(state.fails);
    std::uint64_t delay = interval == 0 ? 1 : interval;
    // Doubles the wait per failure in a row: interval 60 gives 120 seconds after one, 240 after
    // two and 61440 after ten. From the eleventh it is 86400, or the interval if that is longer.
    // Checking before doubling also keeps the value from overflowing.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(state.fails, 20); ++i) {
      if (delay > 43199) {
        delay = interval > 86400 ? interval : 86400;
        break;
      }
      delay *= 2;
    }
    // The server's wait can lengthen the delay but not shorten it.
    if (listing.retry_after) delay = std::max(delay, *listing.retry_after);
    state.next = now + static_cast<double>(delay);
    system::log_line("bot", fmt::format("bot: {} github {} failed {} time(s) in a row: {}; next try in {}s", bot, repo,
                                        state.fails, listing.error.value_or("unknown error"), delay));
    // The tag, items and newest number stay as they were, so changes made during the outage are
    // still found at the next good answer.
    return out;
  }
  state.fails = 0;
  state.at = poll_time;
  if (listing.etag) state.etag = listing.etag;
  // Nothing to compare, as after a 304 without cached items: it counts as a quiet look.
  if (!listing.items) {
    state.quiet = saturating_plus(state.quiet);
    state.next = next_after(now, interval, state.quiet);
    return out;
  }
  const auto& items = *listing.items;
  // With nothing remembered the whole page would look new, so this round records the items without
  // reporting them.
  const bool first_look = !state.newest && state.items.empty();
  // The page has the latest update first; going backwards puts the news lines in the order things
  // happened.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const GithubItem& item = *it;
    auto seen = state.items.find(item.number);
    if (!first_look) {
      std::optional<std::string> kind;
      if (seen != state.items.end()) {
        auto [prev_state, prev_count] = seen_state(seen->second);
        // With "open 3" remembered, open with 5 comments gives "commented", and closed with 5
        // gives just "closed". A falling count is no news.
        if (prev_state == item.state) {
          if (item.comments > prev_count) kind = "commented";
        } else {
          kind = kind_for_state(item.state);
        }
      } else if (!state.newest || item.number > *state.newest) {
        // Above the highest number seen, the item is new; if it is already merged or closed, that
        // is reported in place of "opened".
        kind = kind_for_state(item.state);
      } else if (item.state == "open") {
        // An older number with no record: why it surfaced is unknown, so an open item is reported
        // as commented if it has comments and passed over if not.
        if (item.comments >= 1) kind = "commented";
      } else {
        kind = kind_for_state(item.state);
      }
      if (kind && wants(*kind, item.state)) {
        std::string note;
        // An empty association also counts as outside.
        if (!is_inside_author(item.association))
          note = item.author.empty() ? " (outside author)" : fmt::format(" (outside author @{})", item.author);
        out.lines.push_back(fmt::format("[gh:#{}] {}{}: {}", item.number, *kind, note, news_title(item.title)));
      }
    }
    // Recorded even when wants refused the event, so it does not come up again at the next look.
    state.items.insert_or_assign(item.number, fmt::format("{} {}", item.state, item.comments));
  }
  // Raised after the loop on purpose: if 12 were handled and counted first, a new 11 on the same
  // page would no longer look new.
  for (const auto& item : items)
    if (!state.newest || item.number > *state.newest) state.newest = item.number;
  while (state.items.size() > 300) state.items.erase(state.items.begin());
  // News or a first look brings polling back to the plain interval.
  state.quiet = first_look || !out.lines.empty() ? 0 : saturating_plus(state.quiet);
  state.next = next_after(now, interval, state.quiet);
  if (first_look)
    system::log_line("bot", fmt::format("bot: {} started watching github {} ({} items): nothing fires on the first look",
                                        bot, repo, items.size()));
  else if (!out.lines.empty())
    system::log_line("bot", fmt::format("bot: {} github {}: {} news line(s)", bot, repo, out.lines.size()));
  return out;
}

// Drops the listings of projects not in the set and returns how many went. A key without a line
// break belongs to no project and goes too.
std::size_t prune_github_listing_cache(const std::set<std::string>& projects) {
  auto& cache = listing_cache();
  std::lock_guard guard(cache.lock);
  std::size_t removed = 0;
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    bool keyed = it->first.find('\n') != std::string::npos;
    if (!keyed || !projects.contains(project_part(it->first))) {
      // erase returns the following entry, so the iterator stays valid.
      it = cache.entries.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace bm::bot
