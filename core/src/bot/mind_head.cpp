/*
 * Turns the JSON text of a bot's mind into a MindHead and works out from it, together with the
 * bot's watch, when that watch is next due. Parsing is all or nothing: the small readers return
 * false on a value of the wrong kind, and one false drops the whole head. watch_next_due gathers
 * candidate times from the timed sources, takes the earliest and holds it behind the cooldown
 * since the last look. That arithmetic is in mind seconds; mind_time_to_ms shifts the result to
 * Unix milliseconds as the last step.
 */
#include "bot/mind_head.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "bot/watch_pass.h"
#include "bot/watch_poll.h"
#include "bot/watch_record.h"
#include "bot/watch_refs.h"
#include "system/json.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::bot {
namespace {

// Each reader gives false for a value of the wrong kind; null counts as absent.
bool read_time(const Json& v, std::optional<double>& out) {
  if (v.is_null()) return true;
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool read_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_i64(const Json& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) return true;
  auto n = json_int64(&v);
  if (!n) return false;
  out = *n;
  return true;
}

// Takes integers only, so 5.0 is refused, and checks the range before narrowing: for a 32-bit U,
// 4294967296 gives false instead of wrapping to 0. Signed and unsigned storage are read apart
// because a negative number must be caught before the cast.
template <typename U>
bool read_unsigned(const Json& v, std::optional<U>& out) {
  if (v.is_null()) return true;
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) return false;
    out = static_cast<U>(n);
    return true;
  }
  auto n = v.get<std::int64_t>();
  if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max()) return false;
  out = static_cast<U>(n);
  return true;
}

bool read_i64_list(const Json& v, std::optional<std::vector<std::int64_t>>& out) {
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  std::vector<std::int64_t> list;
  for (const auto& item : v) {
    auto n = json_int64(&item);
    if (!n) return false;
    list.push_back(*n);
  }
  out = std::move(list);
  return true;
}

bool read_text_list(const Json& v) {
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  return std::all_of(v.begin(), v.end(), [](const Json& item) { return item.is_string(); });
}

// A web or GitHub entry: its typed keys checked, `at` and `next` kept.
bool read_poll(const Json& v, bool github, std::optional<MindHeadPoll>& out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  MindHeadPoll poll;
  for (const auto& [key, value] : v.items()) {
    // These receive values that are only checked for their kind and then dropped.
    std::optional<std::string> text;
    std::optional<std::uint32_t> small;
    std::optional<std::uint64_t> big;
    bool ok = true;
    if (key == "at")
      ok = read_time(value, poll.at);
    else if (key == "next")
      ok = read_time(value, poll.next);
    else if (key == "etag")
      ok = read_text(value, text);
    else if (key == "fails" || key == "quiet")
      ok = read_unsigned(value, small);
    else if (!github && (key == "last_modified" || key == "hash"))
      ok = read_text(value, text);
    else if (!github && key == "seen")
      ok = read_text_list(value);
    else if (github && key == "repo")
      ok = read_text(value, text);
    else if (github && key == "newest")
      ok = read_unsigned(value, big);
    else if (github && key == "items") {
      if (!value.is_null()) {
        if (!value.is_object()) return false;
        // Keys must be plain digits and titles strings: "12" with a text passes, "#12" or an empty
        // key refuses the entry, and so does a null title, although null counts as absent
        // elsewhere.
        for (const auto& [number, title] : value.items()) {
          if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
          if (!title.is_string()) return false;
        }
      }
    }
    if (!ok) return false;
  }
  out = poll;
  return true;
}

// Must name the same keys as the branches of parse_mind_head: a key read there but left out here
// could stand twice in the object without the head being refused.
const std::set<std::string>& listed_keys() {
  static const std::set<std::string> keys = {"looked",         "last",
                                             "last_trigger",   "last_took_ms",
                                             "judged_ms",      "judged_on",
                                             "prev_judged_on", "prev_judged_avg_ms",
                                             "probed_at",      "remote_at",
                                             "remote_next",    "web",
                                             "github",         "passes",
                                             "debounce_until", "every_at",
                                             "filtered_count", "saved_judgments",
                                             "skipped_ticks"};
  return keys;
}

// A set value is lifted to the floor, an unset one takes the default: with floor 30 and default
// 180, both 10 and 0 give 30, and unset gives 180.
double raised(std::optional<std::uint64_t> value, double floor, double otherwise) {
  return value ? std::max(static_cast<double>(*value), floor) : otherwise;
}

}  // namespace

std::optional<MindHead> parse_mind_head(std::string_view text) {
  std::vector<JsonDuplicateKey> duplicates;
  auto parsed = parse_json(text, &duplicates);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // Only a listed key repeated at the top level refuses the head; a repeat inside `web`, or of an
  // unlisted key, passes.
  for (const auto& d : duplicates)
    if (d.path.empty() && listed_keys().contains(d.key)) return std::nullopt;
  MindHead head;
  for (const auto& [key, v] : parsed->items()) {
    bool ok = true;
    if (key == "looked")
      ok = read_time(v, head.looked);
    else if (key == "last")
      ok = read_text(v, head.last);
    else if (key == "last_trigger")
      ok = read_text(v, head.last_trigger);
    else if (key == "last_took_ms")
      ok = read_i64(v, head.last_took_ms);
    else if (key == "judged_ms")
      ok = read_i64_list(v, head.judged_ms);
    else if (key == "judged_on")
      ok = read_text(v, head.judged_on);
    else if (key == "prev_judged_on")
      ok = read_text(v, head.prev_judged_on);
    else if (key == "prev_judged_avg_ms")
      ok = read_i64(v, head.prev_judged_avg_ms);
    else if (key == "probed_at")
      ok = read_time(v, head.probed_at);
    else if (key == "remote_at")
      ok = read_time(v, head.remote_at);
    else if (key == "remote_next")
      ok = read_time(v, head.remote_next);
    else if (key == "passes")
      ok = read_unsigned(v, head.passes);
    else if (key == "debounce_until")
      ok = read_time(v, head.debounce_until);
    else if (key == "every_at")
      ok = read_time(v, head.every_at);
    else if (key == "filtered_count")
      ok = read_unsigned(v, head.filtered_count);
    else if (key == "saved_judgments")
      ok = read_unsigned(v, head.saved_judgments);
    else if (key == "skipped_ticks")
      ok = read_unsigned(v, head.skipped_ticks);
    else if (key == "github")
      ok = read_poll(v, true, head.github);
    else if (key == "web") {
      // Null leaves head.web unset while an empty object sets an empty map, and watch_next_due
      // tells them apart: unset falls back to the last look, empty offers no web time.
      if (!v.is_null()) {
        if (!v.is_object()) return std::nullopt;
        std::map<std::string, MindHeadPoll> web;
        for (const auto& [address, entry] : v.items()) {
          std::optional<MindHeadPoll> poll;
          if (!read_poll(entry, false, poll)) return std::nullopt;
          if (poll) web.insert_or_assign(address, *poll);
        }
        head.web = std::move(web);
      }
    }
    if (!ok) return std::nullopt;
  }
  return head;
}

std::optional<MindHead> read_mind_head(const std::filesystem::path& hub, std::string_view name) {
  auto text = system::posix::read_file(hub / "minds" / (std::string(name) + ".json"));
  if (!text) return std::nullopt;
  return parse_mind_head(*text);
}

std::int64_t mind_time_to_ms(double t) {
  if (std::isnan(t)) return 0;
  // The offset moves the mind's zero to the Unix epoch: t = 0 gives 978307200000 and t = 1.5 gives
  // 978307201500.
  double ms = std::round((t + MIND_EPOCH_OFFSET) * 1000.0);
  // The limits are tested before the cast, since casting a double outside the range is undefined.
  // The constant is stored as 2^63, one past the largest value, hence >= here.
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// Collects candidates through offer, then applies the cooldown. With looked = 1000, no cooldown
// set and every = 60, the candidate is 1060 and the floor 1180, so the due time is 1180 before
// conversion. With a look but no candidate, the floor itself is the answer.
std::optional<std::int64_t> watch_next_due(const Bot& bot, const MindHead& head) {
  if (!bot_is_autonomous(bot)) return std::nullopt;
  auto watch = bot_watch_of(bot);
  if (!watch) return std::nullopt;
  const std::optional<double> looked = head.looked;
  std::optional<double> floor;
  // Set exactly when `looked` is, which the dereferences of floor at the end rely on.
  if (looked) floor = *looked + raised(watch->cooldown, 30, 180);

  std::optional<double> smallest;
  // Keeps the smallest time; NaN stays only until a real number comes and never replaces one.
  auto offer = [&](double candidate) {
    if (!smallest || std::isnan(*smallest))
      smallest = candidate;
    else if (!std::isnan(candidate) && candidate < *smallest)
      smallest = candidate;
  };

  if (watch->probe) {
    std::string probe(system::trim(*watch->probe));
    if (!probe.empty() && probe != WATCH_PROBE_PLACEHOLDER) {
      auto base = head.probed_at ? head.probed_at : looked;
      if (base) offer(*base + raised(watch->probe_every, 30, 300));
    }
  }
  if (auto urls = watch_urls_for_timing(*watch); !urls.empty()) {
    const double every = raised(watch->web_every, 300, 3600);
    // Once poll records exist, an address without one offers nothing; the last look stands in only
    // when there are no records at all. A recorded `next` wins over `at` plus the interval.
    if (head.web) {
      for (const auto& address : urls) {
        auto it = head.web->find(address);
        if (it == head.web->end()) continue;
        if (it->second.next)
          offer(*it->second.next);
        else if (it->second.at)
          offer(*it->second.at + every);
      }
    } else if (looked) {
      offer(*looked + every);
    }
  }
  auto refs = watch_refs(*watch);
  if (std::any_of(refs.begin(), refs.end(), [](const std::string& r) { return r.starts_with("origin/"); })) {
    if (head.remote_next)
      offer(*head.remote_next);
    else if (auto base = head.remote_at ? head.remote_at : looked)
      offer(*base + raised(watch->remote_every, 120, 600));
  }
  if (watch_sources_include_github(*watch)) {
    // The same setting as for web pages but with another default: unset means 300 seconds here and
    // 3600 there.
    const double every = raised(watch->web_every, 300, 300);
    if (head.github && head.github->next)
      offer(*head.github->next);
    else if (head.github && head.github->at)
      offer(*head.github->at + every);
    else if (looked)
      offer(*looked + every);
  }
  // A recorded debounce_until counts only while the watch still sets a debounce.
  if (watch->debounce.value_or(0) != 0 && head.debounce_until) offer(*head.debounce_until);
  if (watch->every.value_or(0) != 0) {
    auto base = head.every_at ? head.every_at : looked;
    if (base) offer(*base + std::max(static_cast<double>(*watch->every), 60.0));
  }

  // A floor that is NaN holds nothing back; the smallest candidate then stands alone.
  double due;
  if (smallest && looked)
    due = std::isnan(*floor) ? *smallest : std::max(*smallest, *floor);
  else if (smallest)
    due = *smallest;
  else if (looked)
    due = *floor;
  else
    return std::nullopt;
  return mind_time_to_ms(due);
}

}  // namespace bm::bot
