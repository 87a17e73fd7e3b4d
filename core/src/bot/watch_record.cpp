/*
 * Turns a bot's watch settings from JSON into a BotWatch and back. parse_bot_watch is the strict
 * way in: it trims, lowercases, checks ranges and names, fills in sources that other fields imply,
 * and stops at the first error with a message for whoever wrote the settings. read_stored_watch is
 * the lenient way for saved settings: it checks only the kind of each value and keeps unknown keys
 * in `extra`, which bot_watch_json writes out again. bot_watch_of and watch_sources build on the
 * stored reader, so code behind them cannot count on ranges or spelling having been checked. Key
 * names must agree between the strict reader, the stored reader and the writer.
 */
#include "bot/watch_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "bot/watch_regex.h"
#include "bot/watch_url.h"
#include "hub/bot_names.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::bot {
namespace {

using Check = std::expected<void, std::string>;

constexpr std::string_view kExampleUrl = "https://example.com/pricing";

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& words) {
  std::string out;
  for (auto word : words) out += (out.empty() ? "" : ", ") + std::string(word);
  return out;
}

// The key's value, or none for a missing key or a null.
const Json* present(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Takes off leading hashes only: "##general" gives "general", and a text of nothing but hashes
// gives an empty one.
std::string strip_hashes(std::string_view text) {
  std::size_t at = text.find_first_not_of('#');
  return at == std::string_view::npos ? std::string() : std::string(text.substr(at));
}

// A list whose items must all be text: trimmed, blank ones dropped, nothing kept is absent.
std::expected<std::optional<std::vector<std::string>>, std::string> text_list(const Json& object, std::string_view key,
                                                                              std::string_view message,
                                                                              bool strip_hash = false) {
  const Json* value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->is_array()) return std::unexpected(std::string(message));
  std::vector<std::string> kept;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::unexpected(std::string(message));
    std::string text(system::trim(item.get_ref<const std::string&>()));
    // Hashes go before the blank test, so an item that is just "#" is dropped rather than kept as
    // an empty name.
    if (strip_hash) text = strip_hashes(text);
    if (!text.empty()) kept.push_back(std::move(text));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

// A text kept trimmed; an empty one is absent.
std::expected<std::optional<std::string>, std::string> trimmed_text(const Json& object, std::string_view key,
                                                                    std::string_view message) {
  const Json* value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) return std::unexpected(std::string(message));
  std::string text(system::trim(value->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

// Any JSON number within the bounds, kept as its integer part.
std::expected<std::optional<std::uint64_t>, std::string> range_number(const Json& object, std::string_view key,
                                                                      double low, double high, const std::string& message) {
  const Json* value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) return std::unexpected(message);
  double number = value->get<double>();
  // Written as a negated "within" test so that a NaN fails too. The bounds are checked before the
  // fraction is cut: with a low of 30, 29.9 is refused and 30.9 becomes 30. This also keeps the
  // cast below within what an unsigned integer can hold.
  if (!(number >= low && number <= high)) return std::unexpected(message);
  return static_cast<std::uint64_t>(std::trunc(number));
}

// For error messages: a text appears without JSON quotes, other values as their JSON.
std::string item_text(const Json& item) {
  return item.is_string() ? item.get<std::string>() : system::json_text(item);
}

bool contains(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

Check read_sources(const Json& object, BotWatch& watch) {
  auto it = object.find("sources");
  if (it == object.end()) return {};
  if (!it->is_array()) return std::unexpected(fmt::format("watch.sources is a list of: {}.", joined(WATCH_SOURCES)));
  for (const auto& item : *it) {
    // An item that is not text is looked up as an empty name, and the error then shows its JSON
    // through item_text.
    std::string name = system::to_lower(system::trim(item.is_string() ? item.get_ref<const std::string&>() : ""));
    if (!contains(WATCH_SOURCES, name))
      return std::unexpected(fmt::format("\"{}\" is not a source a bot can watch. Pick from: {}.", item_text(item),
                                         joined(WATCH_SOURCES)));
    // Compared after trimming and lowercasing, so "Merges" and " merges " leave one entry. The
    // first mention sets the order.
    if (!contains(watch.sources, name)) watch.sources.push_back(std::move(name));
  }
  return {};
}

Check read_keywords(const Json& object, BotWatch& watch) {
  auto it = object.find("keywords");
  if (it == object.end()) return {};
  if (!it->is_array()) return std::unexpected("watch.keywords is a list of words, such as [\"browser\", \"zor\"].");
  std::vector<std::string> kept;
  for (const auto& item : *it) {
    // Items that are not text are skipped here, while text_list refuses the whole list for one of
    // them.
    if (!item.is_string()) continue;
    std::string text(system::trim(item.get_ref<const std::string&>()));
    if (!text.empty()) kept.push_back(std::move(text));
  }
  if (!kept.empty()) watch.keywords = std::move(kept);
  return {};
}

Check read_states(const Json& object, BotWatch& watch) {
  const Json* value = present(object, "states");
  if (!value) return {};
  const std::string message =
      "watch.states is a list of lowercase states, such as [\"stalled\", \"blocked\"] or [\"review\", \"done\"].";
  if (!value->is_array()) return std::unexpected(message);
  std::vector<std::string> kept;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::unexpected(message);
    std::string word = system::to_lower(system::trim(item.get_ref<const std::string&>()));
    // Blank items are skipped before the lookup, so they raise no error. If nothing else remains,
    // `states` stays absent.
    if (word.empty()) continue;
    if (!contains(WATCH_STATES, word))
      return std::unexpected(
          fmt::format("\"{}\" is not a supported watch.states value. Pick from: {}.", word, joined(WATCH_STATES)));
    if (!contains(kept, word)) kept.push_back(std::move(word));
  }
  if (!kept.empty()) watch.states = std::move(kept);
  return {};
}

std::string urls_example() { return fmt::format("[\"{}\"].", kExampleUrl); }

// A list of texts under `key`: all texts (else `message`), blanks skipped, each checked
// and kept once, at most `most` of them.
template <typename CheckItem>
Check read_checked_list(const Json& object, std::string_view key, const std::string& message, CheckItem check,
                        std::size_t most, std::string_view noun, std::optional<std::vector<std::string>>& into) {
  const Json* value = present(object, key);
  if (!value) return {};
  if (!value->is_array()) return std::unexpected(message);
  // All items are checked for kind before one is looked at closely, so a list with both faults
  // reports the wrong kind rather than a bad address or branch.
  for (const auto& item : *value)
    if (!item.is_string()) return std::unexpected(message);
  std::vector<std::string> kept;
  for (const auto& item : *value) {
    std::string_view text = system::trim(item.get_ref<const std::string&>());
    if (text.empty()) continue;
    auto checked = check(text);
    if (!checked) return std::unexpected(checked.error());
    // `check` returns the form to keep, and duplicates are found on that form rather than on the
    // text as written.
    if (!contains(kept, *checked)) kept.push_back(std::move(*checked));
  }
  // Counted after blanks and duplicates are gone, so a list longer than the limit passes if few
  // enough distinct items remain.
  if (kept.size() > most)
    return std::unexpected(
        fmt::format("watch.{} holds {} {}; a bot watches at most {}.", key, kept.size(), noun, most));
  if (!kept.empty()) into = std::move(kept);
  return {};
}

Check read_urls(const Json& object, BotWatch& watch) {
  return read_checked_list(
      object, "urls", "watch.urls is a list of http:// or https:// addresses for the web source, such as " + urls_example(),
      [](std::string_view text) { return check_watch_url(text); }, kWatchMaxUrls, "addresses", watch.urls);
}

Check read_refs(const Json& object, BotWatch& watch) {
  return read_checked_list(
      object, "refs", "watch.refs is a list of git branches for the refs source, such as [\"main\", \"origin/main\"].",
      [](std::string_view text) { return check_ref_name(text); }, kWatchMaxRefs, "branches", watch.refs);
}

Check read_action(const Json& object, BotWatch& watch) {
  const Json* value = present(object, "action");
  if (!value) return {};
  std::string word = system::to_lower(system::trim(value->is_string() ? value->get_ref<const std::string&>() : ""));
  // "judge" is the default and is stored as no action at all, so later code sees the same thing as
  // when the key is missing.
  if (word == "judge") return {};
  static constexpr std::array<std::string_view, 6> kActions = {"mission", "workflow", "say", "alert", "issue", "emit"};
  if (!contains(kActions, word))
    return std::unexpected(fmt::format(
        "watch.action is \"judge\", \"mission\", \"workflow\", \"say\", \"alert\", \"issue\" or \"emit\", not {}.",
        system::json_text(*value)));
  watch.action = std::move(word);
  return {};
}

// Assigns the read value to the field or hands the error on.
#define BM_TAKE(field, expr)                                   \
  do {                                                         \
    auto taken = (expr);                                       \
    if (!taken) return std::unexpected(std::move(taken.error())); \
    watch.field = std::move(*taken);                           \
  } while (false)

}  // namespace

// Returns an error for bad input, none when the object asks for no watch, and otherwise the
// normalised watch. Keys it does not know are ignored and do not reach `extra`. The order of steps
// matters: the rules that tie fields together further down need sources, refs, urls and probe to
// have been read.
std::expected<std::optional<BotWatch>, std::string> parse_bot_watch(const Json& value) {
  if (!value.is_object())
    return std::unexpected("watch is an object, such as {\"sources\": [\"merges\"], \"action\": \"mission\"}.");
  BotWatch watch;
  if (auto read = read_sources(value, watch); !read) return std::unexpected(read.error());
  if (auto read = read_keywords(value, watch); !read) return std::unexpected(read.error());
  BM_TAKE(probe, trimmed_text(value, "probe",
                              "watch.probe is a shell command, such as \"git fetch -q && test -z \\\"$(git log "
                              "HEAD..@{u})\\\"\"."));
  BM_TAKE(paths, text_list(value, "paths", "watch.paths is a list of repository paths for the files source, such as [\"src/\", \"*.sql\"]."));
  BM_TAKE(topics, text_list(value, "topics", "watch.topics is a list of event topics for the events source, such as [\"deploy.*\", \"ci.failed\"]."));
  BM_TAKE(channels, text_list(value, "channels",
                              "watch.channels is a list of channel names for the channels source, such as [\"general\", \"alerts\"].",
                              true));
  BM_TAKE(exclude_keywords, text_list(value, "exclude_keywords", "watch.exclude_keywords is a list of words to ignore, such as [\"wip\", \"draft\"]."));
  BM_TAKE(match_all, text_list(value, "match_all", "watch.match_all is a list of words that must all appear, such as [\"error\", \"prod\"]."));
  BM_TAKE(regex, trimmed_text(value, "regex", "watch.regex is a regular expression string, such as \"(panic|fatal).*prod\"."));
  // The pattern is checked here, so one that check_watch_regex refuses is reported to the writer
  // of the settings and is not kept.
  if (watch.regex)
    if (auto checked = check_watch_regex(*watch.regex); !checked) return std::unexpected(checked.error());
  BM_TAKE(debounce, range_number(value, "debounce", 5, 3600,
                                 fmt::format("watch.debounce is a whole number of seconds from {} to {}.", 5, 3600)));
  BM_TAKE(every, range_number(value, "every", 60, 604800, fmt::format("watch.every is a whole number of seconds, at least {}.", 60)));
  if (auto read = read_states(value, watch); !read) return std::unexpected(read.error());
  {
    auto channel = trimmed_text(value, "target_channel",
                                "watch.target_channel is a channel name for action \"say\", such as \"general\" or \"alerts\".");
    if (!channel) return std::unexpected(channel.error());
    // `channel` is an optional inside an expected: the first test was for an error, this one is
    // for a value.
    if (*channel) {
      // Trimmed a second time because a space may follow the hash: "# alerts" gives "alerts".
      std::string name(system::trim(strip_hashes(**channel)));
      if (!name.empty()) watch.target_channel = std::move(name);
    }
  }
  {
    auto hours = trimmed_text(value, "active_hours",
                              "watch.active_hours is a local time window \"HH:MM-HH:MM\", such as \"09:00-18:00\" or \"22:00-06:00\".");
    if (!hours) return std::unexpected(hours.error());
    if (*hours) {
      auto window = parse_active_hours(**hours);
      if (!window)
        return std::unexpected(fmt::format(
            "watch.active_hours must be \"HH:MM-HH:MM\" with distinct start and end times (00:00..23:59), not \"{}\".", **hours));
      // Stored in one fixed spelling built from the parsed minutes, so "09:00 - 18:00" is kept as
      // "09:00-18:00".
      watch.active_hours = format_active_hours(window->first, window->second);
    }
  }
  if (const Json* matches = present(value, "min_matches")) {
    auto number = json_int64(matches);
    // A number with a fraction part in its JSON, even 2.0, is not an integer to the library and is
    // refused.
    if (!matches->is_number_integer() || !number || *number < 1 || *number > 50)
      return std::unexpected("watch.min_matches is a whole number from 1 to 50.");
    // 1 is valid but is left absent, so it reads the same as a missing key.
    if (*number > 1) watch.min_matches = static_cast<std::uint64_t>(*number);
  }
  {
    auto topic = trimmed_text(value, "emit_topic",
                              "watch.emit_topic is a single-word event topic, such as \"bot.triage\" or \"deploy.alert\".");
    if (!topic) return std::unexpected(topic.error());
    // The topic has been trimmed by now, so the token test sees exactly the text that will be
    // stored.
    if (*topic && !is_plain_token(**topic))
      return std::unexpected(fmt::format(
          "watch.emit_topic must be one word of at most {} letters, digits, '.', '_', '-', ':' or '/', not \"{}\".", 64, **topic));
    watch.emit_topic = std::move(*topic);
  }
  if (auto read = read_urls(value, watch); !read) return std::unexpected(read.error());
  BM_TAKE(web_every, range_number(value, "web_every", 300, 86400, "watch.web_every is a whole number of seconds from 300 to 86400."));
  if (auto read = read_refs(value, watch); !read) return std::unexpected(read.error());
  BM_TAKE(remote_every, range_number(value, "remote_every", 120, 86400, "watch.remote_every is a whole number of seconds from 120 to 86400."));

  // Captures `watch` by reference, so each call sees sources that the lines below have just filled
  // in.
  auto watches = [&](std::string_view source) { return contains(watch.sources, source); };
  // Without sources, the first of refs, urls and probe that is present names the only source.
  // Given both refs and urls, sources becomes just "refs", and the web rule below no longer
  // applies because the list is not empty.
  if (watch.refs && watch.sources.empty()) watch.sources = {"refs"};
  // The reverse rule: a source named without the list it reads is an error. The web source has the
  // same rule for urls.
  if (watches("refs") && !watch.refs)
    return std::unexpected("watch.refs names the git branches the refs source watches, such as [\"main\", \"origin/main\"].");
  if (watch.urls && watch.sources.empty()) watch.sources = {"web"};
  if (watches("web") && !watch.urls)
    return std::unexpected("watch.urls names the pages or feeds the web source fetches, such as " + urls_example());
  if (watch.probe && watch.sources.empty()) watch.sources = {"probe"};

  BM_TAKE(probe_every, range_number(value, "probe_every", 30, 604800, "watch.probe_every is a whole number, at least 30."));
  BM_TAKE(cooldown, range_number(value, "cooldown", 30, 604800, "watch.cooldown is a whole number, at least 30."));
  BM_TAKE(stall_minutes, range_number(value, "stall_minutes", 1, 604800, "watch.stall_minutes is a whole number, at least 1."));
  if (const Json* workflow = present(value, "workflow")) {
    auto number = json_int64(workflow);
    if (!workflow->is_number_integer() || !number || *number < 1)
      return std::unexpected("watch.workflow is the number of a saved workflow.");
    watch.workflow = static_cast<std::uint64_t>(*number);
  }
  if (auto read = read_action(value, watch); !read) return std::unexpected(read.error());
  // Must follow both reads above, since it compares the action with the workflow number.
  if (watch.action == "workflow" && !watch.workflow)
    return std::unexpected("watch.workflow is the number of a saved workflow when action is \"workflow\".");

  // One of these is enough to make a watch. {"action": "judge"} alone is not, because that action
  // was left absent.
  if (!watch.sources.empty() || watch.action || watch.probe || watch.every || watch.debounce || watch.match_all || watch.regex)
    return watch;
  // Tells an emptied watch from one with settings only. {"sources": [], "cooldown": 60} gives
  // none, while {"cooldown": 60} has no "sources" key and is returned as a watch.
  if (value.contains("sources") || watch == BotWatch{}) return std::nullopt;
  return watch;
}

#undef BM_TAKE

// Checks the kind of each value but no ranges, names or links between fields, and changes no
// spelling. One value of the wrong kind fails the whole watch.
std::expected<BotWatch, std::string> read_stored_watch(const Json& value) {
  if (!value.is_object()) return std::unexpected("The stored watch is not a JSON object.");
  BotWatch watch;
  std::string wrong;
  auto fail = [&](const std::string& key) {
    // Only the first wrong key is kept for the message, although the loop goes on through the
    // rest.
    if (wrong.empty()) wrong = fmt::format("The stored watch has a {} of the wrong kind.", key);
  };
  auto words = [&](const std::string& key, const Json& item) -> std::optional<std::vector<std::string>> {
    // The comma runs `fail` first and then returns none. The field stays absent, and the recorded
    // error makes the whole read fail after the loop.
    if (!item.is_array()) return fail(key), std::nullopt;
    std::vector<std::string> out;
    for (const auto& word : item) {
      if (!word.is_string()) return fail(key), std::nullopt;
      out.push_back(word.get<std::string>());
    }
    return out;
  };
  auto text = [&](const std::string& key, const Json& item) -> std::optional<std::string> {
    if (!item.is_string()) return fail(key), std::nullopt;
    return item.get<std::string>();
  };
  auto number = [&](const std::string& key, const Json& item) -> std::optional<std::uint64_t> {
    // The library keeps signed and unsigned integers apart, so a signed value is accepted when it
    // is not negative. Numbers with a fraction part, such as 60.0, are refused.
    if (!item.is_number_unsigned() && !(item.is_number_integer() && item.get<std::int64_t>() >= 0)) return fail(key), std::nullopt;
    return item.get<std::uint64_t>();
  };
  for (const auto& [key, item] : value.items()) {
    // A null means absent, and a null under an unknown key is dropped rather than put in `extra`.
    // A null "sources" goes on and fails as a wrong kind.
    if (item.is_null() && key != "sources") continue;
    if (key == "sources") {
      if (auto list = words(key, item)) watch.sources = std::move(*list);
    }
// Each use adds one more `else if` to the chain that began with "sources", and the member's name
// doubles as the JSON key. Renaming a member therefore changes which stored key is read. A key
// missing from this chain ends up in `extra` through the last `else`.
#define BM_FIELD(name, reader) else if (key == #name) watch.name = reader(key, item);
    BM_FIELD(keywords, words) BM_FIELD(probe, text) BM_FIELD(probe_every, number) BM_FIELD(cooldown, number)
    BM_FIELD(stall_minutes, number) BM_FIELD(action, text) BM_FIELD(workflow, number) BM_FIELD(paths, words)
    BM_FIELD(topics, words) BM_FIELD(channels, words) BM_FIELD(exclude_keywords, words) BM_FIELD(states, words)
    BM_FIELD(target_channel, text) BM_FIELD(active_hours, text) BM_FIELD(min_matches, number)
    BM_FIELD(emit_topic, text) BM_FIELD(urls, words) BM_FIELD(web_every, number) BM_FIELD(refs, words)
    BM_FIELD(remote_every, number) BM_FIELD(match_all, words) BM_FIELD(regex, text) BM_FIELD(debounce, number)
    BM_FIELD(every, number)
#undef BM_FIELD
    else watch.extra.set(key, item);
  }
  if (!wrong.empty()) return std::unexpected(wrong);
  return watch;
}

std::optional<BotWatch> bot_watch_of(const Bot& bot) {
  if (!bot.watch) return std::nullopt;
  auto watch = read_stored_watch(*bot.watch);
  if (!watch) {
    // The key joins the bot's name and the error, so different errors of one bot are told apart.
    // The caller gets none, the same as for a bot without a watch.
    system::log_once("bot", "watch|" + bot.name + "|" + watch.error(), fmt::format("{}: {}", bot.name, watch.error()));
    return std::nullopt;
  }
  return std::move(*watch);
}

Json bot_watch_json(const BotWatch& watch) {
  Json out = Json::object();
  auto put = [&](std::string_view key, const auto& field) {
    // Absent fields are left out rather than written as null, so reading the result back leaves
    // them absent too.
    if (field) out[std::string(key)] = *field;
  };
  if (!watch.sources.empty()) out["sources"] = watch.sources;
  put("keywords", watch.keywords);
  put("probe", watch.probe);
  put("probe_every", watch.probe_every);
  put("cooldown", watch.cooldown);
  put("stall_minutes", watch.stall_minutes);
  put("action", watch.action);
  put("workflow", watch.workflow);
  put("paths", watch.paths);
  put("topics", watch.topics);
  put("channels", watch.channels);
  put("exclude_keywords", watch.exclude_keywords);
  put("states", watch.states);
  put("target_channel", watch.target_channel);
  put("active_hours", watch.active_hours);
  put("min_matches", watch.min_matches);
  put("emit_topic", watch.emit_topic);
  put("urls", watch.urls);
  put("web_every", watch.web_every);
  put("refs", watch.refs);
  put("remote_every", watch.remote_every);
  put("match_all", watch.match_all);
  put("regex", watch.regex);
  put("debounce", watch.debounce);
  put("every", watch.every);
  // Written last, so an entry in `extra` replaces a field of the same name. A watch from
  // read_stored_watch has no such clash, as its known keys never go to `extra`.
  for (const auto& [key, item] : watch.extra) out[key] = item;
  return out;
}

std::expected<std::string, std::string> serialize_bot_watch(const BotWatch& watch) {
  return system::json_text_checked(bot_watch_json(watch));
}

std::expected<std::string, std::string> check_ref_name(std::string_view text) {
  std::string_view name = system::trim(text);
  if (name.empty()) return std::unexpected("watch.refs holds an empty branch name.");
  // Explicit ASCII ranges do not depend on the locale, and bytes of letters outside ASCII are
  // refused.
  bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '/' || c == '-';
  });
  // A leading dash is refused because git would take the name for an option. "feature/x-1" passes,
  // while "a..b", "a//b" and "main.lock" do not. The limit of 200 counts bytes.
  if (name.size() > 200 || name.starts_with('-') || name.starts_with('/') || name.ends_with('.') || name.ends_with('/') ||
      name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos || name.ends_with(".lock") || !plain)
    return std::unexpected(fmt::format(
        "\"{}\" is not a branch name watch.refs takes: use letters, digits and . _ / -, such as \"main\" or \"origin/main\".", name));
  return std::string(name);
}

// Gives both ends as minutes since midnight. The start may be the larger one for a window past
// midnight: "22:00-06:00" gives 1320 and 360. Equal ends are refused.
std::optional<std::pair<int, int>> parse_active_hours(std::string_view text) {
  std::string_view window = system::trim(text);
  // Splits at the first dash. A second dash stays in the right side, which is then too long and
  // fails.
  std::size_t dash = window.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto minute_of = [](std::string_view side) -> std::optional<int> {
    side = system::trim(side);
    // Both parts need two characters, so "9:00" is refused and "09:00" gives 540.
    if (side.size() != 5 || side.find(':') != 2) return std::nullopt;
    auto hours = system::parse_plus_unsigned<unsigned>(side.substr(0, 2));
    auto minutes = system::parse_plus_unsigned<unsigned>(side.substr(3, 2));
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    return static_cast<int>(*hours * 60 + *minutes);
  };
  auto start = minute_of(window.substr(0, dash));
  auto end = minute_of(window.substr(dash + 1));
  if (!start || !end || *start == *end) return std::nullopt;
  return std::pair{*start, *end};
}

// The inverse of parse_active_hours for minutes from 0 to 1439: 1320 and 360 give "22:00-06:00".
std::string format_active_hours(int start_minute, int end_minute) {
  return fmt::format("{:02}:{:02}-{:02}:{:02}", start_minute / 60, start_minute % 60, end_minute / 60, end_minute % 60);
}

bool is_plain_token(std::string_view text) { return hub::is_plain_token(system::trim(text)); }

std::vector<std::string> known_hub_areas(const BotWatch& watch) {
  std::vector<std::string> named;
  // Stored sources may still have capitals or spaces around them, so they are normalised here
  // before the comparison.
  for (const auto& source : watch.sources) named.push_back(system::to_lower_ascii(system::trim(source)));
  std::vector<std::string> out;
  // Walking the known list rather than the named one gives its fixed order, drops unknown names
  // and lists a repeated source once.
  for (auto source : WATCH_SOURCES)
    if (contains(named, source)) out.emplace_back(source);
  // Also reached when sources were named but none of them is known.
  if (out.empty()) out = {"channels", "issues", "merges", "workflows", "docs"};
  return out;
}

std::vector<std::string> watch_sources(const std::optional<Json>& stored) {
  BotWatch watch;
  if (stored)
    if (auto read = read_stored_watch(*stored)) watch = std::move(*read);
  return known_hub_areas(watch);
}

}  // namespace bm::bot
