/*
 * Tidies a workflow definition and then judges it, so the caller is left holding the same values
 * that were checked. The name and folder are trimmed first, then the schedule is validated, then
 * the steps are walked in order, each one tidied and checked before the next is touched. The first
 * refusal ends the walk and comes back as one sentence, in Korean when the interface is Korean and
 * a translation was given.
 */
#include "workflow/workflow_check.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "hub/bot_names.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/scheduled.h"

namespace bm::workflow {
namespace {

constexpr std::array<std::string_view, 6> kEngines = {"claude", "codex", "antigravity", "grok", "dadi", "tav"};
constexpr std::array<std::string_view, 6> kEfforts = {"default", "low", "medium", "high", "xhigh", "max"};

// An empty Korean text means there is no translation, and the English sentence is then used
// whatever the interface language.
std::unexpected<std::string> fail(std::string_view english, std::string_view korean = {}) {
  return std::unexpected(std::string(!korean.empty() && system::ui_is_korean() ? korean : english));
}

std::string plain_trim(std::string_view text) { return std::string(system::trim(text)); }

// Only blanks and "@" come off a bot's name; a tab stays.
std::string bot_trim(std::string_view text) {
  // Both ends lose blanks and "@" in any mix, so " @ana @" becomes "ana", while those inside the
  // name stay.
  auto first = text.find_first_not_of(" @");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" @");
  return std::string(text.substr(first, last - first + 1));
}

std::string channel_tidy(std::string_view text) {
  std::string_view trimmed = system::trim(text);
  while (trimmed.starts_with('#')) trimmed.remove_prefix(1);
  // Taking off the "#" can bare new blanks, hence the second trim: "# news" becomes " news" and
  // then "news".
  return plain_trim(trimmed);
}

// A further key kept only as a non-empty text, tidied by `tidy`.
template <typename Tidy>
void tidy_text_key(Step& step, std::string_view key, Tidy tidy) {
  const Json* value = step.extra.find(key);
  if (!value) return;
  // A value of another type is dropped quietly, not refused; a key that must be present is caught
  // afterwards by check_step.
  if (!value->is_string()) {
    step.extra.remove(key);
    return;
  }
  // The tidied text is a separate copy, finished before set or remove changes the entry that value
  // points to.
  std::string tidied = tidy(value->get<std::string>());
  if (tidied.empty())
    step.extra.remove(key);
  else
    step.extra.set(key, std::move(tidied));
}

// Options that say no more than their absence are reset: wait and goal_loop survive only as true,
// and effort does not survive as "default". Kinds without a branch, such as "shell", pass through
// unchanged.
void tidy_step(Step& step) {
  if (step.kind == "bot") {
    if (step.bot) step.bot = bot_trim(*step.bot);
    if (step.wait != true) step.wait.reset();
    tidy_text_key(step, "channel", channel_tidy);
    tidy_text_key(step, "ref", plain_trim);
  } else if (step.kind == "emit") {
    // A blank topic or message is removed here, so check_step meets it as a missing key.
    for (std::string_view key : {"topic", "message", "ref"}) tidy_text_key(step, key, plain_trim);
  } else if (step.kind == "agent") {
    if (step.unless) {
      step.unless = plain_trim(*step.unless);
      if (step.unless->empty()) step.unless.reset();
    }
    if (step.effort == "default") step.effort.reset();
    if (step.goal_loop != true) step.goal_loop.reset();
  } else if (step.kind == "decide") {
    if (step.bot) step.bot = bot_trim(*step.bot);
  }
}

// A bot step may leave its name out: the caller turns a missing name into "", which passes without
// asking is_bot_name.
bool bot_step_name_ok(std::string_view name) { return name.empty() || hub::is_bot_name(name); }

std::expected<void, std::string> check_step(const Step& step) {
  constexpr std::string_view kKinds = "A step is a shell command, an agent, a bot, a decide or an emit.";
  if (step.kind == "shell") {
    // A shell step without a command gets the same sentence as an unknown kind.
    if (!step.command) return fail(kKinds);
    return {};
  }
  if (step.kind == "agent") {
    if (!step.engine || std::ranges::find(kEngines, *step.engine) == kEngines.end()) {
      std::string list = fmt::format("{}", fmt::join(kEngines, ", "));
      return fail(fmt::format("The agent must be one of: {}.", list), fmt::format("에이전트는 {} 중 하나여야 합니다.", list));
    }
    // Coming from check_workflow, "default" has already been reset by tidy_step; it stays in the
    // list that the message shows.
    if (step.effort && std::ranges::find(kEfforts, *step.effort) == kEfforts.end())
      return fail(fmt::format("Effort must be one of: {}.", fmt::join(kEfforts, ", ")));
    return {};
  }
  if (step.kind == "bot") {
    if (!bot_step_name_ok(step.bot.value_or(""))) return fail("That is not a bot's name.", "봇 이름이 올바르지 않습니다.");
    return {};
  }
  if (step.kind == "decide") {
    if (!hub::is_valid_bot_name(step.bot.value_or("")))
      return fail("A decide step names the bot that decides.", "결정을 맡길 봇 이름이 올바르지 않습니다.");
    // The trim serves only this test; the prompt itself keeps its outer blanks.
    if (!step.prompt || system::trim(*step.prompt).empty())
      return fail("A decide step asks the bot a question.", "봇에게 물을 질문을 적어 주세요.");
    return {};
  }
  if (step.kind == "emit") {
    const Json* topic = step.extra.find("topic");
    if (!topic || !topic->is_string() || system::trim(topic->get<std::string>()).empty())
      return fail("An emit step needs a non-empty topic.");
    std::string trimmed = plain_trim(topic->get<std::string>());
    if (!hub::is_plain_token(trimmed)) return fail(fmt::format("Invalid emit topic \"{}\".", trimmed));
    const Json* message = step.extra.find("message");
    if (!message || !message->is_string() || system::trim(message->get<std::string>()).empty())
      return fail("An emit step needs a non-empty message.");
    return {};
  }
  return fail(kKinds);
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> check_workflow(Workflow& workflow) {
  workflow.name = plain_trim(workflow.name);
  if (workflow.folder) {
    workflow.folder = plain_trim(*workflow.folder);
    if (workflow.folder->empty()) workflow.folder.reset();
  }
  // This test has to follow the trim, so that a name of blanks alone is refused as empty.
  if (workflow.name.empty()) return fail("Give the workflow a name.", "workflow 이름을 입력하세요.");
  if (!schedule_is_valid(workflow.routine)) {
    system::log_line("workflow", "invalid routine " + describe_schedule(workflow.routine));
    return fail("Choose the days and time again.", "실행할 요일과 시각을 다시 정하세요.");
  }
  for (auto& step : workflow.steps) {
    // Tidying comes first because check_step judges the stored value as it stands: " @ana" must
    // already be "ana" when its name is tested.
    tidy_step(step);
    if (auto checked = check_step(step); !checked) return checked;
  }
  return {};
}

}  // namespace bm::workflow
