/*
 * Turns the JSON of a watch request into a checked WatchSpec and back, and tests whether a spec
 * would only repeat a workflow that already exists. Reading stops at the first problem and returns
 * one sentence about it, so a WatchSpec that comes out has a name, a prompt, a repeating routine
 * and checked addresses and sources. The duplicate test reduces both sides to sets of normalised
 * addresses, commands, words and file names and looks for overlap, which works only while both
 * sides go through the same key functions. Nothing is kept between calls.
 */
#include "bot/watch_spec.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "bot/watch_record.h"
#include "bot/watch_url.h"
#include "bot/workflow_trigger.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "workflow/scheduled.h"

namespace bm::bot {
namespace {

constexpr std::string_view kNotObject = R"(watch must be an object: {"name": ..., "prompt": ..., "routine": {...}}.)";
constexpr std::string_view kNoName =
    "watch needs a name: a short workflow name in the user's language, such as '경쟁사 가격 관찰'.";
constexpr std::string_view kNoPrompt =
    "watch needs a prompt: what each run observes, what it updates when something changed, and where.";
constexpr std::string_view kRoutineRepeats =
    R"(watch routine must repeat: {"kind":"daily","hour":9,"minute":0}, {"kind":"weekly","weekdays":[2],"hour":9,"minute":0} (1 is Sunday) or {"kind":"every","minutes":360}.)";

// The paragraphs a watch routine's prompt gets after the agent's own text begin so.
constexpr std::string_view kRoutineMarker = "\n\nThis routine keeps watching";
// prompt_heads searches for both markers literally. If the appended paragraph began differently,
// its words would count as part of the workflow's own purpose and make unrelated workflows look
// alike.
constexpr std::string_view kTriggerMarker = "\n\nThis workflow keeps the result";

// Words too common to say anything about a topic. topic_words compares them after lower-casing, so
// an entry with a capital letter would never match. The size is fixed in the type: a further word
// needs a higher number, and too high a number leaves empty entries.
constexpr std::array<std::string_view, 84> kStopWords = {
    "the", "and", "for", "with", "from", "that", "this", "into", "when", "only", "each", "run", "runs", "watch",
    "watches", "watching", "observe", "observing", "monitor", "monitoring", "check", "checks", "checking", "update",
    "updates", "updating", "track", "tracking", "workflow", "routine", "daily", "weekly", "every", "keep", "current",
    "changed", "change", "changes", "nothing", "new", "result", "line", "end", "one", "what", "found", "page", "pages",
    "list", "file", "auto", "regular", "periodic", "then", "also", "our", "its", "관찰", "모니터링", "추적", "업데이트",
    "갱신", "워크플로우", "루틴", "정기", "정기적", "정기적으로", "점검", "확인", "자동", "결과", "변경", "변화", "감시",
    "실행", "매일", "매주", "매시간", "최신", "유지", "반영", "기록", "보고", "목록"};

// Compared with the end of a lower-cased word, so "Plan.MD" counts as a file name. The order does
// not matter, because the whole word is kept whichever ending fits.
constexpr std::array<std::string_view, 15> kFileEndings = {".txt", ".md",  ".json", ".sh",   ".rs",  ".py",   ".ts",  ".tsx",
                                                           ".js",  ".csv", ".tsv",  ".yml", ".yaml", ".toml", ".html"};

std::string cut_chars(std::string_view text, std::size_t count) {
  return std::string(system::utf8_first_chars(text, count));
}

// A missing key, a value that is not a string and a blank string all give none. A numeric "probe"
// is therefore ignored, while text_list refuses a wrong type with a message.
std::optional<std::string> nonblank_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string value(system::trim(it->get_ref<const std::string&>()));
  if (value.empty()) return std::nullopt;
  return value;
}

// A lone string counts as a list of one, and a missing or null key as an empty list. Blank entries
// are dropped, but one entry of another type refuses the whole list: ["a", " "] gives ["a"], while
// ["a", 5] is an error.
std::expected<std::vector<std::string>, std::string> text_list(const Json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return out;
  auto refused = [&] { return std::unexpected(fmt::format("watch.{} is a list of strings.", key)); };
  if (it->is_string()) {
    std::string value(system::trim(it->get_ref<const std::string&>()));
    if (!value.empty()) out.push_back(std::move(value));
    return out;
  }
  if (!it->is_array()) return refused();
  for (const auto& element : *it) {
    if (!element.is_string()) return refused();
    std::string value(system::trim(element.get_ref<const std::string&>()));
    if (!value.empty()) out.push_back(std::move(value));
  }
  return out;
}

// The routine parser works on a JsonReader, so the value is written out as text and read again.
// expect_end makes sure that nothing is left over after the routine.
std::optional<workflow::Routine> routine_of(const Json& value) {
  const std::string text = value.dump();
  system::JsonReader reader(text);
  auto routine = workflow::read_routine(reader);
  if (!routine || !reader.expect_end()) return std::nullopt;
  return *routine;
}

Json routine_json(const workflow::Routine& routine) {
  system::JsonWriter out;
  workflow::write_routine(routine, out);
  return Json::parse(out.text());
}

bool splits_words(char32_t cp) {
  return (cp >= 9 && cp <= 13) || cp == 32 || system::is_unicode_space(cp) || cp == '"' || cp == '\'' || cp == '<' ||
         cp == '>' || cp == '`';
}

// The text cut at white space and the quoting characters.
std::vector<std::string_view> quoted_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0, at = 0;
  while (at < text.size()) {
    auto [cp, length] = system::code_point_at(text, at);
    // A length of 0 would leave the position unchanged and the loop would never end, so one byte
    // is stepped over instead.
    if (length == 0) length = 1;
    if (splits_words(cp)) {
      // Two separators in a row leave nothing between them, and this test keeps empty words out of
      // the list.
      if (at > start) words.push_back(text.substr(start, at - start));
      start = at + length;
    }
    at += length;
  }
  if (start < text.size()) words.push_back(text.substr(start));
  return words;
}

// Drops trailing punctuation that closes a sentence around an address.
std::string_view without_trailing_marks(std::string_view word) {
  // The marks are strings, not characters, because the last two, the ideographic comma and full
  // stop, take three bytes each in UTF-8.
  static constexpr std::string_view kMarks[] = {",", ".", ")", "]", "}", "!", ":", ";", "?", "\u3001", "\u3002"};
  bool cut = true;
  while (cut && !word.empty()) {
    cut = false;
    for (auto mark : kMarks)
      if (word.ends_with(mark)) {
        word.remove_suffix(mark.size());
        cut = true;
        break;
      }
  }
  return word;
}

// Searches the list instead of using a set, so that the values stay in the order in which they
// first appeared.
template <typename T>
void add_unique(std::vector<T>& list, T value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// Joins what stands before the marker in each step's prompt, one step per line. Steps without a
// prompt add nothing, not even an empty line.
std::string prompt_heads(const workflow::Workflow& definition) {
  std::string heads;
  bool first = true;
  for (const auto& step : definition.steps) {
    if (!step.prompt) continue;
    std::string_view prompt = *step.prompt;
    std::size_t cut = prompt.find(kRoutineMarker);
    // When neither marker is found, the cut stays npos and substr takes the whole prompt.
    if (cut == std::string_view::npos) cut = prompt.find(kTriggerMarker);
    if (!first) heads += "\n";
    heads += prompt.substr(0, cut);
    first = false;
  }
  return heads;
}

std::size_t shared(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::size_t n = 0;
  for (const auto& word : a) n += b.contains(word);
  return n;
}

}  // namespace

// The checks run in the order name, prompt, routine, urls, sources, keywords, and a request with
// several mistakes hears only of the first. A wrong type for "probe" or "unless" is no mistake
// here; the field just stays empty.
std::expected<WatchSpec, std::string> read_watch_spec(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string(kNotObject));
  auto name = nonblank_text(value, "name");
  if (!name) return std::unexpected(std::string(kNoName));
  auto prompt = nonblank_text(value, "prompt");
  if (!prompt) return std::unexpected(std::string(kNoPrompt));
  WatchSpec spec;
  // Without a routine, or with a null one, the watch runs daily at 9:00.
  if (auto routine = value.find("routine"); routine == value.end() || routine->is_null()) {
    spec.routine.kind = "daily";
    spec.routine.hour = 9;
    spec.routine.minute = 0;
  } else {
    auto read = routine_of(*routine);
    // The kind "none" needs its own test, since a watch has to repeat.
    if (!read || !workflow::schedule_is_valid(*read) || read->kind == "none")
      return std::unexpected(std::string(kRoutineRepeats));
    spec.routine = std::move(*read);
  }
  auto urls = text_list(value, "urls");
  if (!urls) return std::unexpected(urls.error());
  for (const auto& address : *urls) {
    auto kept = check_watch_url(address);
    if (!kept) return std::unexpected(kept.error());
    add_unique(spec.urls, std::move(*kept));
  }
  // Counted after repeats were merged, so 25 entries with 20 different addresses pass.
  if (spec.urls.size() > kWatchSpecUrls)
    return std::unexpected(fmt::format("watch.urls holds at most {} addresses.", kWatchSpecUrls));
  auto sources = text_list(value, "sources");
  if (!sources) return std::unexpected(sources.error());
  for (const auto& source : *sources) {
    // The lower-case form is compared and stored, while the error message quotes the source as it
    // was written.
    std::string word = system::to_lower(source);
    if (std::find(WATCH_SOURCES.begin(), WATCH_SOURCES.end(), word) == WATCH_SOURCES.end())
      return std::unexpected(fmt::format("\"{}\" is not a source a bot can watch. Pick from: {}.", source,
                                         fmt::join(WATCH_SOURCES, ", ")));
    add_unique(spec.sources, std::move(word));
  }
  auto keywords = text_list(value, "keywords");
  if (!keywords) return std::unexpected(keywords.error());
  spec.keywords = std::move(*keywords);
  spec.probe = nonblank_text(value, "probe");
  spec.prompt = cut_chars(*prompt, kWatchPromptChars);
  // Addresses in the prompt count only when the request names nothing else to watch. The search
  // runs on the shortened prompt, so an address that starts after the first 4000 characters is not
  // found.
  if (spec.urls.empty() && !spec.probe && spec.sources.empty()) spec.urls = web_addresses_in(spec.prompt);
  spec.name = cut_chars(*name, kWatchNameChars);
  spec.unless = nonblank_text(value, "unless");
  return spec;
}

std::vector<std::string> web_addresses_in(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view word : quoted_words(text)) {
    if (out.size() >= kWatchSpecUrls) break;
    std::size_t at = word.find("http://");
    if (at == std::string_view::npos) at = word.find("https://");
    if (at == std::string_view::npos) continue;
    auto kept = check_watch_url(without_trailing_marks(word.substr(at)));
    // An address that fails the check is skipped silently here, whereas the same address in "urls"
    // refuses the whole request.
    if (kept) add_unique(out, std::move(*kept));
  }
  return out;
}

// Empty lists and absent texts are left out. read_watch_spec reads a missing key as empty, so
// nothing is lost by that.
Json watch_spec_json(const WatchSpec& spec) {
  Json out = Json::object();
  out["name"] = spec.name;
  out["prompt"] = spec.prompt;
  out["routine"] = routine_json(spec.routine);
  if (!spec.urls.empty()) out["urls"] = spec.urls;
  if (!spec.sources.empty()) out["sources"] = spec.sources;
  if (!spec.keywords.empty()) out["keywords"] = spec.keywords;
  if (spec.probe) out["probe"] = *spec.probe;
  if (spec.unless) out["unless"] = *spec.unless;
  return out;
}

// Keywords and `unless` do not count: they alone give a trigger nothing to look at.
bool watch_spec_triggers(const WatchSpec& spec) { return !spec.urls.empty() || spec.probe || !spec.sources.empty(); }

std::string address_key(std::string_view address) {
  std::string key(system::trim(address));
  while (!key.empty() && key.back() == '/') key.pop_back();
  return system::to_lower_ascii(key);
}

// Runs of white space become one blank, so commands that differ only in spacing share a key;
// letter case is kept. Commands too short or too general to show a likeness give none: "ls -l" has
// 5 bytes and is dropped, "ls -la" has 6 and is kept. "exit 0" also has 6 and so has to be named.
std::optional<std::string> command_key(std::string_view command) {
  std::string key;
  for (auto word : system::white_space_words(command)) {
    if (!key.empty()) key += ' ';
    key += word;
  }
  std::string lower = system::to_lower_ascii(key);
  if (key.size() <= 5 || lower == "exit 0" || lower == "exit 1") return std::nullopt;
  return key;
}

// Words are runs of letters and digits. Single characters, plain numbers and stop words are
// dropped, so "Check 3 GPU-prices 2024" gives "gpu" and "prices".
std::set<std::string> topic_words(std::string_view text) {
  std::set<std::string> words;
  auto keep = [&](std::string_view word) {
    if (word.empty()) return;
    std::string lower = system::to_lower(word);
    if (system::utf8_char_count(lower) < 2) return;
    if (std::all_of(lower.begin(), lower.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    if (std::find(kStopWords.begin(), kStopWords.end(), lower) != kStopWords.end()) return;
    words.insert(std::move(lower));
  };
  std::size_t start = 0, at = 0;
  while (at < text.size()) {
    auto [cp, length] = system::code_point_at(text, at);
    bool part = length > 0 && system::is_alphanumeric_code_point(cp);
    if (length == 0) length = 1;
    if (!part) {
      keep(text.substr(start, at - start));
      start = at + length;
    }
    at += length;
  }
  // The last word has no separator behind it and is taken here. If the text ends with a separator,
  // this part is empty and keep drops it.
  keep(text.substr(start));
  return words;
}

// Keeps the folder part of a path, so "docs/Plan.md," gives "docs/plan.md", which does not equal a
// plain "plan.md". Words with a web address are left out, or a page ending in ".html" would count
// as a file.
std::set<std::string> file_names_in(std::string_view text) {
  std::set<std::string> names;
  for (std::string_view word : quoted_words(text)) {
    if (word.find("http://") != std::string_view::npos || word.find("https://") != std::string_view::npos) continue;
    auto edge = [](char c) { return std::string_view("!(),.:;?[]{}").find(c) != std::string_view::npos; };
    while (!word.empty() && edge(word.front())) word.remove_prefix(1);
    while (!word.empty() && edge(word.back())) word.remove_suffix(1);
    std::string lower = system::to_lower_ascii(word);
    for (auto ending : kFileEndings)
      if (lower.size() > ending.size() && lower.ends_with(ending)) {
        names.insert(lower);
        break;
      }
  }
  return names;
}

// Each workflow goes through all tests, from address and command to name, purpose and target file,
// before the next one is looked at. A weak match early in the list therefore wins over a shared
// address further down. The result points into `workflows`, so that vector must outlive it and
// stay unchanged.
std::optional<DuplicateWatch> find_duplicate_watch(const std::vector<workflow::Workflow>& workflows, const WatchSpec& spec) {
  std::set<std::string> addresses;
  for (const auto& address : spec.urls) addresses.insert(address_key(address));
  // Addresses in the prompt count here even when the request lists urls of its own, unlike in
  // read_watch_spec.
  for (const auto& address : web_addresses_in(spec.prompt)) addresses.insert(address_key(address));
  std::set<std::string> commands;
  for (const auto& text : {spec.probe, spec.unless})
    if (text)
      if (auto key = command_key(*text)) commands.insert(*key);
  const std::set<std::string> name_words = topic_words(spec.name);
  std::set<std::string> purpose_words = name_words;
  purpose_words.merge(topic_words(spec.prompt));
  const std::set<std::string> targets = file_names_in(spec.prompt);
  const std::string own_name = system::to_lower_ascii(system::trim(spec.name));

  for (const auto& definition : workflows) {
    // A workflow of the same name, ignoring outer white space and ASCII case, is passed over and
    // never reported as the duplicate.
    if (system::to_lower_ascii(system::trim(definition.name)) == own_name) continue;
    auto trigger = workflow_trigger(definition);
    if (!addresses.empty()) {
      std::set<std::string> theirs;
      if (trigger && trigger->urls) {
        std::size_t taken = 0;
        for (const auto& entry : *trigger->urls) {
          // Only the first kWatchMaxUrls entries that are not blank are compared; blank ones do
          // not use up the limit.
          if (taken >= kWatchMaxUrls) break;
          if (system::trim(entry).empty()) continue;
          theirs.insert(address_key(entry));
          ++taken;
        }
      }
      // The step prompts are searched in full, including the text behind the markers that
      // prompt_heads cuts off.
      for (const auto& step : definition.steps)
        if (step.prompt)
          for (const auto& address : web_addresses_in(*step.prompt)) theirs.insert(address_key(address));
      if (shared(addresses, theirs) > 0) return DuplicateWatch{&definition, "same url"};
    }
    if (!commands.empty()) {
      std::set<std::string> theirs;
      if (trigger && trigger->probe)
        if (auto key = command_key(*trigger->probe)) theirs.insert(*key);
      // Commands and `unless` texts share one set on both sides, so a probe also matches a step
      // that runs the same text as its command.
      for (const auto& step : definition.steps)
        for (const auto& text : {step.command, step.unless})
          if (text)
            if (auto key = command_key(*text)) theirs.insert(*key);
      if (shared(commands, theirs) > 0) return DuplicateWatch{&definition, "same probe/command"};
    }
    const std::set<std::string> their_names = topic_words(definition.name);
    std::size_t c = shared(name_words, their_names);
    std::size_t m = std::min(name_words.size(), their_names.size());
    // The names match when they share at least 60 percent of the shorter one's words, in whole
    // numbers. With m = 3 and c = 2, 20 >= 18 matches; with m = 4 and c = 2, 20 < 24 does not.
    // Names of one word match only when both consist of that same word, and an empty set never
    // matches.
    if ((m >= 2 && 10 * c >= 6 * m) || (c == 1 && name_words.size() == 1 && their_names.size() == 1))
      return DuplicateWatch{&definition, "same topic"};
    const std::string heads = prompt_heads(definition);
    std::set<std::string> their_purpose = their_names;
    their_purpose.merge(topic_words(heads));
    std::size_t p = shared(purpose_words, their_purpose);
    std::size_t n = std::min(purpose_words.size(), their_purpose.size());
    // Needs three shared words that make up 60 percent of the smaller set, or a smaller set of at
    // least two words that is wholly contained in the other. With p = 3, n = 5 matches (30 >= 30)
    // and n = 6 does not (30 < 36). Without n >= 2, two empty sets would match as 0 == 0.
    if ((p >= 3 && 10 * p >= 6 * n) || (n >= 2 && p == n)) return DuplicateWatch{&definition, "same purpose"};
    // A shared file alone is not enough, since different tasks may write to one file; the names
    // must share a word or the purposes two.
    if (!targets.empty() && shared(targets, file_names_in(heads)) > 0 && (c >= 1 || p >= 2))
      return DuplicateWatch{&definition, "same target"};
  }
  return std::nullopt;
}

}  // namespace bm::bot
