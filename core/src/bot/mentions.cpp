/*
 * Finds @names in free text and decides who they reach. Notes go through parse_bot_mentions, which
 * knows code spans and works out a request per name; channel messages go through the plainer
 * message_mention_names. For a note, route_mentions has plan_note_mentions resolve the names into
 * steps before anything is handed over, then walks those steps and calls the delivery functions.
 * Names are compared lower-cased, and no state is kept between calls.
 */
#include "bot/mentions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>

#include "bot/ref_git.h"
#include "hub/hub_folders.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::bot {
namespace {

// Counted in characters, not bytes. A longer run is ignored outright, not cut to 32, and
// message_mention_names has no such limit.
constexpr std::size_t kMaxNameChars = 32;

bool is_name_char(char32_t cp) { return system::is_alphanumeric_code_point(cp) || cp == '-' || cp == '_'; }

// The run of name characters from byte `at`: its end and its length in characters.
std::pair<std::size_t, std::size_t> name_run(std::string_view text, std::size_t at) {
  // A count of 0 tells the caller that no name follows the "@". The count is kept apart from the
  // byte position because one character may take several bytes. A dot is no name character, so
  // "@ann." ends before it.
  std::size_t chars = 0;
  while (at < text.size()) {
    auto [cp, length] = system::code_point_at(text, at);
    if (length == 0 || !is_name_char(cp)) break;
    at += length;
    ++chars;
  }
  return {at, chars};
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// No `projects` list means every hub, while a list that is present but empty means none. `except`
// is tested as well, so a hub standing in both lists is refused.
bool serves_hub(const Bot& bot, std::string_view hub_name) {
  if (bot.projects && std::find(bot.projects->begin(), bot.projects->end(), hub_name) == bot.projects->end()) return false;
  if (bot.except && std::find(bot.except->begin(), bot.except->end(), hub_name) != bot.except->end()) return false;
  return true;
}

// The bot the name reaches and the hub it works in.
std::optional<std::pair<Bot, std::filesystem::path>> find_callable(const std::filesystem::path& root,
                                                                   const std::optional<std::filesystem::path>& hub_folder,
                                                                   std::string_view name) {
  // With a hub given, only that hub's list is searched and there is no fallback to other hubs. A
  // shared bot must also serve this hub.
  if (hub_folder) {
    auto bot = find_watcher(list_bots(hub_bots_location(*hub_folder)), name);
    if (!bot || (bot->shared() && !serves_hub(*bot, hub_folder_name(*hub_folder)))) return std::nullopt;
    return std::pair{*bot, *hub_folder};
  }
  auto bot = find_watcher(list_all_bots(root), name);
  if (!bot) return std::nullopt;
  if (bot->owner) {
    auto hub = hub::project_hub_dir(root, *bot->owner);
    if (!hub) return std::nullopt;
    return std::pair{*bot, *hub};
  }
  // A bot without an owner works in the first listed hub that it serves and whose folder resolves,
  // so the order of list_project_hubs decides.
  for (const auto& project : hub::list_project_hubs(root)) {
    if (!serves_hub(*bot, project.folder)) continue;
    auto hub = hub::project_hub_dir(root, project.folder);
    if (hub) return std::pair{*bot, *hub};
  }
  return std::nullopt;
}

}  // namespace

std::vector<BotMention> parse_bot_mentions(std::string_view raw) {
  // Trimming comes first so that `at == 0` below means "the note opens with the mention" even
  // after leading white space.
  std::string_view text = system::trim(raw);
  std::vector<BotMention> found;
  if (text.find('@') == std::string_view::npos) return found;
  std::optional<char32_t> previous;
  std::size_t open_ticks = 0;  // the length of the run that opened the code span, 0 outside
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '`') {
      // Only a run of the same length closes a span, so a single backtick inside a double-backtick
      // span leaves it open. A run that is never closed hides every mention after it.
      std::size_t run = 0;
      while (at + run < text.size() && text[at + run] == '`') ++run;
      if (open_ticks == 0) open_ticks = run;
      else if (open_ticks == run) open_ticks = 0;
      at += run;
      previous = U'`';
      continue;
    }
    auto [cp, length] = system::code_point_at(text, at);
    // Step at least one byte, or the loop would stand still where nothing can be decoded.
    if (length == 0) length = 1;
    // The character before decides: in "joe@host" it is a letter, so this is no mention. The same
    // test refuses the second name in "@ann@bob".
    if (cp == '@' && open_ticks == 0 &&
        !(previous && (system::is_alphanumeric_code_point(*previous) || *previous == '-' || *previous == '.' ||
                       *previous == '_'))) {
      auto [end, chars] = name_run(text, at + 1);
      if (chars > 0 && chars <= kMaxNameChars) {
        std::string name = system::to_lower(text.substr(at + 1, end - at - 1));
        bool known = std::any_of(found.begin(), found.end(), [&](const BotMention& m) { return m.name == name; });
        // The first mention of a name wins, together with its request.
        if (!known) {
          std::string request;
          // An opening mention is cut off with its separators: "@Ann, - check this" asks "check
          // this", and "@Ann" alone leaves an empty request that plan_note_mentions fills in. A
          // mention further in gets the whole text, since its request may stand on either side.
          if (at == 0) {
            std::string_view rest = text.substr(end);
            while (!rest.empty() && (rest[0] == ' ' || rest[0] == ',' || rest[0] == '-' || rest[0] == ':')) rest.remove_prefix(1);
            request = std::string(system::trim(rest));
          } else {
            request = std::string(text);
          }
          found.push_back({std::move(name), std::move(request)});
        }
      }
    }
    previous = cp;
    at += length;
  }
  return found;
}

std::vector<std::string> message_mention_names(std::string_view text) {
  std::vector<std::string> names;
  std::optional<char32_t> previous;
  std::size_t at = 0;
  while (at < text.size()) {
    auto [cp, length] = system::code_point_at(text, at);
    if (length == 0) length = 1;
    // Unlike in the note reader, a dot before "@" does not block the mention, and names inside
    // backticks count too.
    if (cp == '@' && !(previous && is_name_char(*previous))) {
      auto [end, chars] = name_run(text, at + 1);
      if (chars > 0) {
        std::string name = system::to_lower(text.substr(at + 1, end - at - 1));
        if (!contains(names, name)) names.push_back(std::move(name));
      }
    }
    previous = cp;
    at += length;
  }
  return names;
}

std::vector<Bot> mentioned_bots(const BotsLocation& location, std::string_view text) {
  std::vector<Bot> picked;
  if (text.find('@') == std::string_view::npos) return picked;
  auto bots = list_bots(location);
  if (bots.empty()) return picked;
  for (const auto& name : message_mention_names(text)) {
    // Each name picks at most one bot, the first in list order. Former names are not consulted
    // here, as they are in find_watcher.
    for (const auto& bot : bots)
      if (system::to_lower(bot.name) == name) {
        picked.push_back(bot);
        break;
      }
  }
  return picked;
}

std::set<std::string> mentioned_names(std::string_view text, const std::vector<std::string>& names) {
  std::set<std::string> hits;
  // The search and both boundary checks run on the lowered copy, because lower-casing can change
  // byte lengths and offsets would not carry over to `text`.
  std::string lower = system::to_lower(text);
  for (const auto& name : names) {
    std::string wanted = system::to_lower(name);
    if (wanted.empty()) continue;
    std::string needle = "@" + wanted;
    // A hit inside a longer name is passed over and the search goes on: for "ann" in "@annabel
    // @ann" the first hit is followed by "a", the second counts.
    for (std::size_t at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at + 1)) {
      auto before = system::code_point_before(lower, at);
      if (before && is_name_char(*before)) continue;
      auto [after, length] = system::code_point_at(lower, at + needle.size());
      if (at + needle.size() < lower.size() && length > 0 && is_name_char(after)) continue;
      hits.insert(wanted);
      break;
    }
  }
  return hits;
}

// Current names are tried on all bots before any former name, so a bot that now bears a name wins
// over one that gave it up. The result is a copy and outlives the list, which callers may pass as
// a temporary.
std::optional<Bot> find_watcher(const std::vector<Bot>& bots, std::string_view raw) {
  std::string_view name = system::trim(raw);
  while (name.starts_with('@')) name.remove_prefix(1);
  std::string wanted = system::to_lower(name);
  if (wanted.empty()) return std::nullopt;
  for (const auto& bot : bots)
    if (system::to_lower(bot.name) == wanted) return bot;
  for (const auto& bot : bots) {
    // This comes from free-form JSON, so anything but an array, and any entry but a string, is
    // skipped.
    const Json* formerly = bot.extra.find("formerly");
    if (!formerly || !formerly->is_array()) continue;
    for (const auto& old : *formerly)
      if (old.is_string() && system::to_lower(old.get<std::string>()) == wanted) return bot;
  }
  return std::nullopt;
}

std::string note_kind(std::string_view ref) {
  // Without a colon the whole ref is the kind, so plain "crm" is still a CRM note. Empty or
  // unknown kinds fall through to the document comment.
  std::string_view kind = ref.substr(0, ref.find(':'));
  if (kind == "crm") return "CRM note";
  if (kind == "cal") return "calendar event";
  if (kind == "issue") return "issue comment";
  return "document comment";
}

MentionPlan plan_note_mentions(const std::filesystem::path& root, const std::optional<std::filesystem::path>& hub_folder,
                               std::string_view text, std::string_view ref, std::string_view author) {
  MentionPlan plan{note_kind(ref), {}};
  std::string author_lower = system::to_lower_ascii(system::trim(author));
  for (auto& mention : parse_bot_mentions(text)) {
    MentionStep step;
    step.mention = mention;
    // Without this test a bot that names itself in its own note would be handed that note as a new
    // mission. An empty author matches nothing, as parsed names are never empty.
    if (system::to_lower_ascii(mention.name) == author_lower) {
      system::log_line("bot", fmt::format("bot: {} on {} is @{}'s own: not handed back to it", plan.kind, ref, mention.name));
      step.kind = MentionStep::Kind::own;
      plan.steps.push_back(std::move(step));
      continue;
    }
    if (auto found = find_callable(root, hub_folder, mention.name)) {
      step.kind = MentionStep::Kind::bot;
      step.bot = std::move(found->first);
      step.hub_folder = std::move(found->second);
      step.request = mention.request.empty() ? fmt::format("Handle this {}.", plan.kind) : mention.request;
      plan.steps.push_back(std::move(step));
      // One note makes at most one hand-off: names after the first bot reached are not even looked
      // up.
      break;
    }
    step.kind = MentionStep::Kind::offer;
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

// An empty result covers several outcomes: no mention, only the author's own, a refusal by the
// bot, a woken workflow, or no name that reaches anything. The log tells some of these apart, the
// caller can't.
std::optional<std::int64_t> route_mentions(const std::filesystem::path& root,
                                           const std::optional<std::filesystem::path>& hub_folder,
                                           std::string_view text, std::string_view ref, std::string_view author,
                                           const MentionDelivery& delivery) {
  MentionPlan plan = plan_note_mentions(root, hub_folder, text, ref, author);
  std::vector<std::string> not_callable;
  for (const auto& step : plan.steps) {
    if (step.kind == MentionStep::Kind::own) continue;
    if (step.kind == MentionStep::Kind::bot) {
      std::string trimmed_ref(system::trim(ref));
      // An unset `hand` becomes an ordinary refusal, so both cases share the failure path below. A
      // blank ref is passed on as absent.
      auto mission = delivery.hand ? delivery.hand(step.hub_folder, *step.bot, step.request, author,
                                                   trimmed_ref.empty() ? std::nullopt : std::optional(trimmed_ref))
                                   : std::unexpected(std::string("no hand-off in this process"));
      if (!mission) {
        system::log_line("bot", fmt::format("bot: {} on {} not taken by @{}: {}", plan.kind, ref, step.bot->name, mission.error()));
        return std::nullopt;
      }
      system::log_line("bot", fmt::format("bot: {} on {} by {} handed to @{} in {} as mission {}", plan.kind, ref, author,
                                          step.bot->name, hub_folder_name(step.hub_folder), *mission));
      return *mission;
    }
    // The name is put in front so that a watcher finds it at the start. For a mention further in,
    // the request is the whole note: "please @ann look" is offered as "@ann please @ann look".
    std::string offered = fmt::format("@{} {}", step.mention.name, step.mention.request);
    // A woken workflow ends the routing, and it has no mission number to give.
    if (delivery.wake_trigger && delivery.wake_trigger(hub_folder, offered, ref, author)) return std::nullopt;
    not_callable.push_back(step.mention.name);
  }
  if (!not_callable.empty())
    system::log_line("bot", fmt::format("bot: {} on {} names @{}, which is no bot callable in {}: ignored", plan.kind, ref,
                                        fmt::join(not_callable, ", @"),
                                        hub_folder ? hub_folder_name(*hub_folder) : std::string("any project")));
  return std::nullopt;
}

}  // namespace bm::bot
