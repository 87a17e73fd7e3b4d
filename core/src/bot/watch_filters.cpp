/*
 * Decides whether a channel, state, topic, path or text fits a watch, and turns its settings into
 * an emit topic, a target channel and an action kind. Each filter reads its own settings and keeps
 * nothing between calls. Blank entries are dropped before a list is tested for emptiness, so a
 * list of blanks counts as no list and lets everything pass. Letter case is ignored, except that
 * the regex gets the text unchanged.
 */
#include "bot/watch_filters.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "bot/watch_glob.h"
#include "bot/watch_regex_match.h"
#include "system/text.h"

namespace bm::bot {
namespace {

using List = std::optional<std::vector<std::string>>;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && system::to_lower_ascii(a) == system::to_lower_ascii(b);
}

// Only leading hashes go: "##ops" gives "ops", and "###" gives an empty view.
std::string_view without_hashes(std::string_view text) {
  std::size_t at = text.find_first_not_of('#');
  return at == std::string_view::npos ? std::string_view() : text.substr(at);
}

// The non-blank trimmed entries of a list setting.
std::vector<std::string_view> entries(const List& list) {
  // The views point into the watch's own strings, so the list must outlive the result.
  std::vector<std::string_view> out;
  if (list)
    for (const auto& entry : *list)
      if (auto trimmed = system::trim(entry); !trimmed.empty()) out.push_back(trimmed);
  return out;
}

// Brings settings and paths to one form before they are compared: " ././Src/Main.cpp" becomes
// "src/main.cpp".
std::string prepared_path(std::string_view text) {
  text = system::trim(text);
  while (text.starts_with("./")) text.remove_prefix(2);
  return system::to_lower(text);
}

bool has_glob(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

}  // namespace

bool watch_covers_channel(const BotWatch& watch, std::string_view channel) {
  std::vector<std::string_view> names;
  if (watch.channels)
    for (const auto& entry : *watch.channels)
      if (auto name = without_hashes(system::trim(entry)); !name.empty()) names.push_back(name);
  if (names.empty()) return true;
  // The asked channel is stripped like the entries, so "#ops" and "ops" are the same.
  std::string_view wanted = without_hashes(system::trim(channel));
  for (auto name : names)
    if (equal_ignoring_ascii_case(name, wanted)) return true;
  return false;
}

bool watch_accepts_state(const BotWatch& watch, std::string_view state) {
  auto states = entries(watch.states);
  if (states.empty()) return true;
  std::string_view word = system::trim(state);
  for (auto entry : states)
    if (equal_ignoring_ascii_case(entry, word)) return true;
  return false;
}

bool watch_accepts_topic(const BotWatch& watch, std::string_view topic) {
  auto topics = entries(watch.topics);
  if (topics.empty()) return true;
  std::string wanted = system::to_lower(system::trim(topic));
  for (auto entry : topics) {
    // The glob counts letter case, so the pattern is lowered to match the lowered topic; a plain
    // entry must equal the whole topic.
    if (has_glob(entry) ? watch_glob_match(system::to_lower(entry), wanted) : equal_ignoring_ascii_case(entry, wanted))
      return true;
  }
  return false;
}

bool watch_matches_path(const BotWatch& watch, std::string_view path) {
  std::vector<std::string> prepared;
  if (watch.paths)
    for (const auto& entry : *watch.paths)
      if (auto p = prepared_path(entry); !p.empty()) prepared.push_back(std::move(p));
  if (prepared.empty()) return true;
  std::string subject = prepared_path(path);
  // Four kinds of entry, tested in this order. A glob goes to the matcher; "src/" takes what lies
  // below it; "src/bot" takes that path and what lies below it but not "src/bottle"; a bare word
  // such as "readme" may stand anywhere in the path.
  for (const auto& entry : prepared) {
    bool hit = false;
    if (has_glob(entry)) hit = watch_glob_match(entry, subject);
    else if (entry.ends_with('/')) hit = subject.starts_with(entry);
    else if (entry.find('/') != std::string::npos) hit = subject == entry || subject.starts_with(entry + "/");
    else hit = subject.find(entry) != std::string::npos;
    if (hit) return true;
  }
  return false;
}

bool watch_matches_text(const BotWatch& watch, std::string_view text) {
  std::string lowered = system::to_lower(text);
  // Plain containment, not whole words: "art" is found in "start".
  auto holds = [&](std::string_view entry) { return lowered.find(system::to_lower(entry)) != std::string::npos; };
  // Excluded words come first, so one hit rejects the text whatever the other settings say.
  for (auto word : entries(watch.exclude_keywords))
    if (holds(word)) return false;
  // One keyword is enough, while match_all below needs each of its words.
  if (auto keywords = entries(watch.keywords); !keywords.empty()) {
    bool any = false;
    for (auto word : keywords) any = any || holds(word);
    if (!any) return false;
  }
  for (auto word : entries(watch.match_all))
    if (!holds(word)) return false;
  // Reached only when the word lists have passed; a blank regex counts as none.
  if (watch.regex && !system::trim(*watch.regex).empty()) return watch_regex_matches(*watch.regex, text);
  return true;
}

std::string watch_emit_topic(const BotWatch& watch, std::string_view bot_name) {
  if (watch.emit_topic)
    if (auto topic = system::trim(*watch.emit_topic); !topic.empty()) return std::string(topic);
  return fmt::format("bot.{}", bot_name);
}

std::optional<std::string> watch_target_channel(const BotWatch& watch) {
  if (!watch.target_channel) return std::nullopt;
  // The second trim is for "# ops", which still has a leading blank once the hash is gone.
  std::string_view name = system::trim(without_hashes(system::trim(*watch.target_channel)));
  if (name.empty() || name.starts_with('@')) return std::nullopt;
  return std::string(name);
}

std::string step_kind(const std::optional<std::string>& action) {
  // An absent action and an unknown word both end as "judge", so callers always get one of seven
  // kinds.
  if (!action) return "judge";
  std::string word = system::to_lower_ascii(*action);
  for (std::string_view kind : {"say", "emit", "issue", "alert", "mission", "workflow"})
    if (word == kind) return word;
  return "judge";
}

// These three go through step_kind, so "Emit" and "emit" count alike.
bool watch_action_is_emit(const BotWatch& watch) { return step_kind(watch.action) == "emit"; }
bool watch_action_is_mission(const BotWatch& watch) { return step_kind(watch.action) == "mission"; }
bool watch_action_is_workflow(const BotWatch& watch) { return step_kind(watch.action) == "workflow"; }

}  // namespace bm::bot
