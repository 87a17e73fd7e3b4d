/*
 * Fetches a watched address, condenses the answer into an outcome, and turns outcomes into news
 * lines and the time of the next fetch. fetch_web_outcome does the network work and keeps the last
 * full answers in a table shared by the whole process, guarded by a lock. serialize_web_outcome
 * and read_web_outcome carry the outcome as JSON. evaluate_web_outcome then compares it with the
 * watcher's earlier state, using neither the network nor the table, and returns the new state with
 * the news. That state has to come back as the previous one next time, or everything counts as a
 * first look.
 */
#include "bot/web_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include "bot/watch_url.h"
#include "bot/outcome_fields.h"
#include "bot/web_fetch.h"
#include "system/expected.h"
#include "system/hash.h"
#include "system/json.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::bot {
namespace {

constexpr std::size_t kSeenIds = 200;
constexpr std::size_t kMemoryEntries = 256;
// Limits the stored text, in characters. The hash is taken over the full text, so a change beyond
// this point still shows in the hash.
constexpr std::size_t kMemoryText = 65536;

// The last full answer per (project, address), so a 304 still knows the page.
struct MemoryEntry {
  std::string text;
  std::vector<FeedItem> items;
  // Three neighbours of the same type, filled by position in fetch_web_outcome: swapping them
  // would still compile and mix up the values.
  std::optional<std::string> etag, last_modified, changed;
  std::string hash;
  // Number of the full answer that filled the entry; the lowest one is evicted first. A 304
  // doesn't renew it.
  std::uint64_t seq = 0;
  bool feed = false;
};
struct Memory {
  std::mutex lock;
  std::map<std::string, MemoryEntry> entries;
  std::atomic<std::uint64_t> seq{0};
};
Memory& memory() {
  static Memory table;
  return table;
}

std::string one_line(std::string_view text) {
  std::string squeezed = system::collapse_white_space(text);
  if (system::utf8_char_count(squeezed) <= 300) return squeezed;
  return std::string(system::utf8_first_chars(squeezed, 300)) + "\u2026";
}

// Removes the blank left at the end of a news line when its last part is empty.
std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Stops at the maximum, since wrapping to 0 would undo the longer waits built up by a long run.
std::uint32_t plus_one(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

std::string display_form(std::string_view address) { return normalize_watch_url(address); }

}  // namespace

// Optional fields without a value are left out, so a reader can tell "no items known" from an
// empty list. A new field also needs its key in read_web_outcome.
std::string serialize_web_outcome(const WebOutcome& outcome) {
  Json out = Json::object();
  out["ok"] = outcome.ok;
  if (outcome.error) out["error"] = *outcome.error;
  out["not_modified"] = outcome.not_modified;
  if (outcome.etag) out["etag"] = *outcome.etag;
  if (outcome.last_modified) out["last_modified"] = *outcome.last_modified;
  if (outcome.hash) out["hash"] = *outcome.hash;
  if (outcome.changed) out["changed"] = *outcome.changed;
  out["feed"] = outcome.feed;
  if (outcome.items) {
    Json items = Json::array();
    for (const auto& item : *outcome.items)
      items.push_back(Json{{"id", item.id}, {"title", item.title}, {"link", item.link}});
    out["items"] = std::move(items);
  }
  if (outcome.retry_after) out["retry_after"] = *outcome.retry_after;
  // The replace handler substitutes invalid UTF-8, for instance from a response header, where the
  // default handler would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<WebOutcome, std::string> read_web_outcome(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"ok",   "error",   "not_modified", "etag",  "last_modified",
                                               "hash", "changed", "feed",         "items", "retry_after"};
  static constexpr std::string_view kItemKeys[] = {"id", "title", "link"};
  auto fields = outcome_fields(text, kKeys, "WebOutcome");
  if (!fields) return std::unexpected(std::move(fields.error()));
  const OutcomeFields& f = *fields;
  WebOutcome out;
  BM_TRY(f.flag("ok", out.ok, true));
  BM_TRY(f.text("error", out.error));
  BM_TRY(f.flag("not_modified", out.not_modified));
  BM_TRY(f.text("etag", out.etag));
  BM_TRY(f.text("last_modified", out.last_modified));
  BM_TRY(f.text("hash", out.hash));
  BM_TRY(f.text("changed", out.changed));
  BM_TRY(f.flag("feed", out.feed));
  BM_TRY(f.count("retry_after", out.retry_after));
  auto items = f.list("items");
  if (!items) return std::unexpected(std::move(items.error()));
  // A missing list leaves the items unset, while an empty one gives an empty vector.
  if (*items) {
    out.items.emplace();
    for (const Json& element : **items) {
      auto item = outcome_fields(element, kItemKeys, "FeedItem");
      if (!item) return std::unexpected(std::move(item.error()));
      FeedItem found;
      std::optional<std::string> id, title, link;
      // The id is the one required text of an item, and the dereference of it below rests on that.
      BM_TRY(item->text("id", id, true));
      BM_TRY(item->text("title", title));
      BM_TRY(item->text("link", link));
      found.id = std::move(*id);
      found.title = title.value_or("");
      found.link = link.value_or("");
      out.items->push_back(std::move(found));
    }
  }
  return out;
}

std::optional<WebOutcome> parse_web_outcome(std::string_view text) {
  auto outcome = read_web_outcome(text);
  if (!outcome) return std::nullopt;
  return std::move(*outcome);
}

// Memory supplies what a 304 can't: the hash, the items and the last change. Failures and other
// HTTP statuses return early and leave the remembered answer as it was.
WebOutcome fetch_web_outcome(std::string_view project, std::string_view address, const std::optional<WebSeen>& previous) {
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  std::string key = fmt::format("{}\n{}", project, address);
  std::optional<MemoryEntry> remembered;
  {
    // The entry is copied so that the lock is free during the fetch, which can take seconds, and
    // so that another thread's eviction can't pull it away.
    std::lock_guard guard(memory().lock);
    if (auto it = memory().entries.find(key); it != memory().entries.end()) remembered = it->second;
  }
  std::optional<std::string> etag, last_modified;
  // The remembered validators win over the caller's, because a 304 to them refers to the very text
  // and items held in memory.
  if (remembered) etag = remembered->etag, last_modified = remembered->last_modified;
  else if (previous) etag = previous->etag, last_modified = previous->last_modified;
  std::string shown = display_form(address);
  WebOutcome out;
  FetchResult result = http_fetch(address, etag, last_modified, kWebAccept, {});

  if (auto* failed = std::get_if<FetchFailed>(&result)) {
    system::log_line("bot", fmt::format("web {} fetch failed after {}ms: {}", shown, elapsed(), failed->message));
    out.error = failed->message;
    return out;
  }
  if (auto* status = std::get_if<FetchStatus>(&result)) {
    system::log_line("bot", fmt::format("web {} HTTP {} after {}ms{}", shown, status->status, elapsed(),
                                        status->wait ? fmt::format(" (retry-after {}s)", *status->wait) : ""));
    out.error = fmt::format("HTTP {}", status->status);
    out.retry_after = status->wait;
    return out;
  }
  if (auto* same = std::get_if<FetchNotModified>(&result)) {
    system::log_line("bot", fmt::format("web {} not modified (304) after {}ms: body not read", shown, elapsed()));
    out.ok = out.not_modified = true;
    // A 304 may omit the validators; the ones sent are then still the right ones to keep.
    out.etag = same->etag ? same->etag : etag;
    out.last_modified = same->last_modified ? same->last_modified : last_modified;
    if (remembered) {
      out.hash = remembered->hash;
      out.changed = remembered->changed;
      out.feed = remembered->feed;
      if (remembered->feed) out.items = remembered->items;
    }
    return out;
  }
  auto& page = std::get<FetchPage>(result);
  std::string body = system::utf8_lossy(page.body);
  out.ok = true;
  out.etag = page.etag;
  out.last_modified = page.last_modified;
  out.feed = is_feed_document(page.content_type, body);
  std::string text, detail;
  if (out.feed) {
    out.items = feed_items(body);
    std::string ids;
    // Only ids enter a feed's hash, so an edited title doesn't change it, but a new, dropped or
    // reordered item does.
    for (std::size_t i = 0; i < out.items->size(); ++i) ids += (i ? "\n" : "") + (*out.items)[i].id;
    out.hash = system::fnv1a64_hex(ids);
    if (remembered) out.changed = remembered->changed;
    detail = fmt::format("feed of {} items", out.items->size());
  } else {
    text = html_to_text(body);
    out.hash = system::fnv1a64_hex(text);
    // With an equal hash the last change stays on record. With nothing remembered, the comparison
    // runs against an empty text and gives the first 300 characters of the page.
    if (remembered && remembered->hash == *out.hash) out.changed = remembered->changed;
    else out.changed = change_snippet(remembered ? remembered->text : "", text);
    detail = fmt::format("page of {} chars", system::utf8_char_count(text));
  }
  system::log_line("bot", fmt::format("web {} fetched {} bytes in {}ms: {}", shown, page.body.size(), elapsed(), detail));
  std::uint64_t seq = ++memory().seq;
  {
    std::lock_guard guard(memory().lock);
    auto& entries = memory().entries;
    // Only a new key can push out another entry; replacing an existing one doesn't make the table
    // grow.
    if (!entries.contains(key) && entries.size() >= kMemoryEntries)
      entries.erase(std::min_element(entries.begin(), entries.end(),
                                     [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; }));
    entries.insert_or_assign(key, MemoryEntry{std::string(system::utf8_first_chars(text, kMemoryText)), out.items.value_or(std::vector<FeedItem>{}), out.etag,
                                              out.last_modified, out.changed, *out.hash, seq, out.feed});
  }
  return out;
}

// Drops the entries of projects that aren't in the set and returns how many went. An empty set
// clears the table. The project is the part of the key before its first newline, so the key format
// in fetch_web_outcome has to match.
std::size_t prune_web_memory(const std::set<std::string>& projects) {
  std::lock_guard guard(memory().lock);
  std::size_t removed = 0;
  for (auto it = memory().entries.begin(); it != memory().entries.end();) {
    std::size_t feed = it->first.find('\n');
    bool gone = projects.empty() || feed == std::string::npos || !projects.contains(it->first.substr(0, feed));
    if (gone) {
      it = memory().entries.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

// Starts from a copy of the previous state and overwrites only what the outcome supplies. A
// failure therefore keeps the hash, the seen ids and the validators, and the next good answer is
// compared with the last good one.
WebNews evaluate_web_outcome(std::string_view bot, std::string_view address, const WebOutcome& outcome, double fetched_at,
                             double now, const std::optional<MindWeb>& previous, std::uint64_t interval) {
  std::string shown = display_form(address);
  WebNews news;
  MindWeb& state = news.state;
  if (previous) state = *previous;
  state.at = fetched_at;
  // Earlier failures leave neither a hash nor seen ids, so the first success after them is still a
  // first look.
  bool first_look = !previous || (!previous->hash && previous->seen.empty());
  // At least 1, because doubling an interval of 0 would never lengthen the wait.
  const double base = static_cast<double>(std::max<std::uint64_t>(interval, 1));
  if (!outcome.ok) {
    state.fails = plus_one(state.fails);
    double wait = base;
    // Doubles once per failure in a row. With an interval of 300 the waits are 600, 1200, 2400 and
    // so on; the eighth is 76,800 and the ninth stops at 86,400. Twenty rounds are enough, as even
    // an interval of 1 reaches the cap at the seventeenth failure.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(state.fails, 20); ++i) {
      if (wait > 43199) {
        // An interval longer than a day stands as it is, so a failing address isn't tried more
        // often than a working one.
        wait = interval >= 86401 ? static_cast<double>(interval) : 86400;
        break;
      }
      wait *= 2;
    }
    // The server's request can only lengthen the wait, not shorten it.
    if (outcome.retry_after && static_cast<double>(*outcome.retry_after) >= wait) wait = static_cast<double>(*outcome.retry_after);
    state.next = now + wait;
    system::log_line("bot", fmt::format("{} web {} failed {} time(s) in a row: {}; next try in {}s", bot, shown, state.fails,
                                        outcome.error.value_or("unknown error"), static_cast<std::uint64_t>(wait)));
    return news;
  }
  // A 304 without remembered content gives nothing to compare against. Hash and seen ids stay
  // empty, so the next full answer still counts as the first look and becomes the baseline
  // silently.
  if (first_look && outcome.not_modified && !outcome.hash && (!outcome.items || outcome.items->empty())) {
    state.fails = 0;
    state.next = now + static_cast<double>(interval);
    return news;
  }
  state.fails = 0;
  if (outcome.etag) state.etag = outcome.etag;
  if (outcome.last_modified) state.last_modified = outcome.last_modified;
  if (outcome.feed) {
    std::vector<const FeedItem*> fresh;
    // Static because the list below holds pointers to the items rather than copies, so whatever is
    // iterated has to outlive the loop.
    static const std::vector<FeedItem> kNoItems;
    for (const auto& item : outcome.items ? *outcome.items : kNoItems)
      if (std::find(state.seen.begin(), state.seen.end(), item.id) == state.seen.end()) fresh.push_back(&item);
    std::vector<std::string> before_ids;
    for (const FeedItem* item : fresh) {
      if (!first_look)
        news.lines.push_back(trim_end(
            fmt::format("[web:{}] new: {} {}", shown, one_line(item->title), item->link.empty() ? item->id : item->link)));
      before_ids.push_back(item->id);
    }
    // Ids are recorded on the first look as well, which is what keeps the items already there from
    // being announced next time.
    for (auto& id : before_ids) state.seen.push_back(std::move(id));
    if (state.seen.size() > kSeenIds) state.seen.erase(state.seen.begin(), state.seen.end() - kSeenIds);
  } else if (!first_look && outcome.hash && state.hash != outcome.hash) {
    news.lines.push_back(trim_end(fmt::format("[web:{}] changed: {}", shown, one_line(outcome.changed.value_or("")))));
  }
  if (outcome.hash) state.hash = outcome.hash;
  state.quiet = (first_look || !news.lines.empty()) ? 0 : plus_one(state.quiet);
  // Three quiet looks in a row double the delay and six make it fourfold: an interval of 600 gives
  // 600, then 1200, then 2400. News resets the count and with it the delay.
  double delay = std::min(base * static_cast<double>(1u << std::min<std::uint32_t>(state.quiet / 3, 2)), 4 * base);
  state.next = now + delay;
  // Logs only at every third quiet look, so a page that rests for long doesn't fill the log.
  if (state.quiet % 3 == 0 && delay > static_cast<double>(interval))
    system::log_line("bot", fmt::format("{} web {}: unchanged {} times in a row, next fetch in {}s (every {}s)", bot, shown,
                                        state.quiet, static_cast<std::uint64_t>(delay), interval));
  if (first_look)
    system::log_line("bot", fmt::format("{} started watching web {}: nothing fires on the first look", bot, shown));
  else if (!news.lines.empty())
    system::log_line("bot", fmt::format("{} web {}: {} news line(s)", bot, shown, news.lines.size()));
  return news;
}

}  // namespace bm::bot
