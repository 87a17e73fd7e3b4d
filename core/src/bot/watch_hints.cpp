/*
 * Suggests a watch for a workflow that runs on a short timer. watch_hint_of_workflow passes over
 * workflows that are already watched, then picks one source from the words in the steps: GitHub
 * before git, and files or a probe when neither fits. For git work, refs_from_workflow_name reads
 * the branches out of the workflow's name. The functions keep no state, and the hint is only
 * returned, not applied.
 */
#include "bot/watch_hints.h"

#include <optional>

#include "bot/watch_record.h"
#include "system/text.h"

namespace bm::bot {

namespace {

bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Its own watching: autonomy not switched off and no idle setting, which hands the bot
// to the quiet-minutes rule instead.
bool watches_on_its_own(const Bot& bot) { return !bot.idle && bot.autonomous.value_or(true); }

std::vector<std::string> split_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  auto flush = [&] {
    std::string trimmed(system::trim(piece));
    // Empty pieces and a lone "and" are dropped, so "main, dev and test" gives three names.
    if (!trimmed.empty() && system::to_lower_ascii(trimmed) != "and") pieces.push_back(trimmed);
    piece.clear();
  };
  for (char c : text) {
    if (c == '/' || c == ',' || c == '&' || c == ' ')
      flush();
    else
      piece += c;
  }
  // The last piece has no separator after it and would be lost without this.
  flush();
  return pieces;
}

}  // namespace

std::vector<std::string> refs_from_workflow_name(std::string_view given) {
  std::string_view name = system::trim(given);
  std::size_t cut = name.find(" into ");
  // The length of " into ", blanks included; " to " below has 4.
  std::size_t skip = 6;
  if (cut == std::string_view::npos) {
    cut = name.find(" to ");
    skip = 4;
  }
  if (cut == std::string_view::npos) return {};
  std::string_view before = system::trim(name.substr(0, cut));
  std::string_view after = system::trim(name.substr(cut + skip));
  std::vector<std::string> refs;
  // For "origin into local main/dev" the branches stand after the word and become "origin/main"
  // and "origin/dev". Otherwise the source is the part before it: "main into dev" gives "main".
  if (system::to_lower_ascii(before) == "origin") {
    if (after.starts_with("local ")) after = system::trim(after.substr(6));
    for (const auto& piece : split_pieces(after))
      if (auto ref = check_ref_name("origin/" + piece)) refs.push_back(*ref);
    return refs;
  }
  // Several words are not a branch name, so "merge main into dev" gives no refs.
  if (before.find(' ') == std::string_view::npos)
    if (auto ref = check_ref_name(before)) refs.push_back(*ref);
  return refs;
}

bool workflow_already_watched(const workflow::Workflow& definition, const std::vector<Bot>& bots) {
  // A trigger object in the workflow itself settles it, whatever the bots do.
  if (const Json* trigger = definition.extra.find("trigger"); trigger && trigger->is_object()) return true;
  for (const auto& bot : bots) {
    if (!watches_on_its_own(bot) || !bot.watch || !bot.watch->is_object()) continue;
    const Json& watch = *bot.watch;
    auto action = watch.find("action");
    auto number = watch.find("workflow");
    // The types are checked before get is called, so a badly filled watch is skipped.
    if (action == watch.end() || !action->is_string() || number == watch.end() || !number->is_number_integer()) continue;
    if (system::to_lower_ascii(system::trim(action->get<std::string>())) == "workflow" &&
        number->get<std::int64_t>() == definition.id)
      return true;
  }
  return false;
}

std::optional<WatchHint> watch_hint_of_workflow(const workflow::Workflow& definition, const std::vector<Bot>& bots) {
  const auto& routine = definition.routine;
  // Sixty minutes still qualifies; 61 does not.
  if (routine.kind != "every" || !routine.minutes || *routine.minutes > 60) return std::nullopt;
  if (workflow_already_watched(definition, bots)) return std::nullopt;
  // The text is made of the steps' commands and prompts and is lowered, so the words below must be
  // in lower case. The workflow's name is not part of it.
  std::string text;
  for (const auto& step : definition.steps)
    for (const auto* part : {&step.command, &step.prompt})
      if (*part) text += (text.empty() ? "" : "\n") + **part;
  text = system::to_lower(text);
  const bool github = has(text, "github-intake") || (has(text, "github") && (has(text, "issue") || has(text, "pull request")));
  const bool git = has(text, "brindlemor-to-main") || has(text, "git pull") || has(text, "git fetch") ||
                   has(text, "git merge") || has(text, "git push") || has(text, "git rebase");
  WatchHint hint;
  hint.workflow = definition.id;
  hint.minutes = *routine.minutes;
  hint.watch = Json::object();
  // Sets the watch's source list and hint.source together so that they agree. A second call
  // replaces the first, as the probe case below relies on.
  auto only = [&](std::string source) {
    hint.watch["sources"] = Json::array({source});
    hint.source = std::move(source);
  };
  if (github) {
    only("github");
  } else if (git) {
    hint.refs = refs_from_workflow_name(definition.name);
    // With no branch readable from the name, the hint falls back to watching files.
    if (hint.refs.empty()) {
      only("files");
    } else {
      only("refs");
      hint.watch["refs"] = hint.refs;
    }
  } else {
    only("files");
    // The first agent step with a non-blank `unless` turns the files hint into a probe of that
    // command; later steps are not looked at.
    for (const auto& step : definition.steps)
      if (step.kind == "agent" && step.unless && !system::trim(*step.unless).empty()) {
        only("probe");
        hint.watch["probe"] = std::string(system::trim(*step.unless));
        break;
      }
  }
  return hint;
}

}  // namespace bm::bot
