/*
 * Turns a saved workflow into something that watches and acts on its own, and tells the caller in
 * a sentence what came of it. The workflow number and an optional watch are read from the
 * arguments, then web addresses and shell checks are examined, and after that
 * convert_workflow_to_bot makes the change. The order matters: a refusal in the earlier steps
 * leaves nothing converted. The answer then takes one of two forms, depending on whether the
 * workflow got its own trigger or a bot was made.
 */
#include "bots/bot_from_workflow.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "bot/ref_kinds.h"
#include "bot/source_names.h"
#include "bot/watch_filters.h"
#include "bot/watch_poll.h"
#include "bot/watch_record.h"
#include "bot/workflow_convert.h"
#include "bot/workflow_trigger.h"
#include "bots/bot_values.h"
#include "bots/watch_probe_check.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "workflow/scheduled.h"
#include "workflow/workflow_store.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;

// Takes a whole number or a text of one, with or without leading #: 12, "12" and " #12 " all give
// 12. Fractions, other types and trailing characters give none. Whether such a workflow exists is
// not checked here.
std::optional<std::int64_t> workflow_number_arg(const Json& arguments) {
  auto it = arguments.find("id");
  if (it == arguments.end()) return std::nullopt;
  // Tested first because is_number_integer is true for unsigned values as well; one above the
  // int64 maximum is turned down instead of wrapping to a negative number.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (!it->is_string()) return std::nullopt;
  std::string_view text = system::trim(it->get_ref<const std::string&>());
  while (text.starts_with('#')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A blank probe or the placeholder text does not count as a command of the watch's own.
bool own_probe(const bot::BotWatch& watch) {
  if (!watch.probe) return false;
  std::string_view probe = system::trim(*watch.probe);
  return !probe.empty() && probe != bot::WATCH_PROBE_PLACEHOLDER;
}

// Reads from disk on each call. bot_from_workflow_answer relies on that to see the workflow before
// and after the conversion.
std::optional<workflow::Workflow> saved_workflow(const fs::path& root, const std::string& label, std::int64_t id) {
  auto workflows = workflow::workflows_dir_in(root, label);
  if (!workflows) return std::nullopt;
  return workflow::read_workflow_file(*workflows, id);
}

std::string source_list(const std::optional<bot::BotWatch>& watch) {
  if (!watch) return {};
  std::string out;
  for (const auto& name : bot::watch_source_names(*watch)) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

std::expected<std::string, std::string> bot_from_workflow_answer(const Json& arguments, const BotToolContext& context,
                                                                  const BotLocations& at) {
  auto id = workflow_number_arg(arguments);
  if (!id) return std::unexpected(std::string("id is the number of a saved workflow."));
  // The data root is taken as the folder that holds the shared bots; system::data_dir() steps in
  // when that path has no parent.
  const fs::path parent = at.shared_bots.parent_path();
  const fs::path root = parent.empty() ? system::data_dir() : parent;
  const std::string label = system::utf8_lossy(context.hub.filename().native());
  auto name_it = arguments.find("name");
  const std::optional<std::string> name =
      name_it != arguments.end() && name_it->is_string() ? std::optional(name_it->get<std::string>()) : std::nullopt;
  const std::string probe_label = name.value_or("bot_from_workflow");

  std::optional<bot::BotWatch> watch;
  // A null watch counts as not given. The arguments are const, so the changes below go into a
  // copy.
  if (auto given = arguments.find("watch"); given != arguments.end() && !given->is_null()) {
    Json copy = *given;
    bool judge = false;
    if (copy.is_object()) {
      auto action = copy.find("action");
      if (action != copy.end() && action->is_string()) {
        judge = trimmed_lower_ascii(action->get_ref<const std::string&>()) == "judge";
        auto number = copy.find("workflow");
        // A workflow action without a number means this workflow: with id 12, a missing or null
        // "workflow" becomes 12. A number that was given is left as it is.
        if (is_workflow_word(action->get_ref<const std::string&>()) && (number == copy.end() || number->is_null()))
          copy["workflow"] = *id;
      }
    }
    auto parsed = bot::parse_bot_watch(copy);
    if (!parsed) return std::unexpected(parsed.error());
    watch = *parsed;
    // The parse can succeed and still give no watch, so this is tested again.
    if (watch) {
      // One refused address turns down the whole request, before any conversion.
      for (const auto& address : watch->urls.value_or(std::vector<std::string>{}))
        if (!bot::is_public_web_address(address))
          return std::unexpected(
              fmt::format("watch.urls cannot point to private or non-HTTP address \"{}\".", address));
      // The judge action is noted from the raw text and set again here, so it holds whatever
      // action the parser settled on.
      if (judge) watch->action = "judge";
    }
  }

  // A shell command that would run on its own every few minutes needs the user's say.
  if (watch && own_probe(*watch)) {
    if (auto refused = check_watch_probe(*watch, nullptr, probe_label)) return std::unexpected(*refused);
  } else if (!watch || watch->sources.empty()) {
    // With no watch, or one without sources, the check of the workflow's first agent step is
    // examined too. A watch that has sources but no probe of its own skips both branches.
    if (auto definition = saved_workflow(root, label, *id))
      if (auto check = first_agent_step_check(*definition)) {
        // A throwaway watch carries the command, so it passes the same check_watch_probe as a
        // probe given by the caller.
        bot::BotWatch probing;
        probing.probe = *check;
        if (auto refused = check_watch_probe(probing, nullptr, probe_label)) return std::unexpected(*refused);
      }
  }

  auto made = bot::convert_workflow_to_bot(context.hub, root, *id, name, watch);
  if (!made) return std::unexpected(made.error());
  std::optional<workflow::Routine> routine;
  // Read again after the conversion, so the answer tells the routine as it stands now. If the
  // workflow cannot be read, the routine is reported as off.
  if (auto definition = saved_workflow(root, label, *id)) routine = routine_or_none(definition->routine);
  auto made_watch = bot::bot_watch_of(*made);

  // A non-negative whole number here marks the case where the workflow itself got the trigger and
  // no bot was made. The value serves as a mark; the answer uses the id that was asked for.
  const Json* trigger = made->extra.find("workflowTrigger");
  if (trigger && trigger->is_number_integer() && trigger->get<std::int64_t>() >= 0) {
    system::log_line("bot", fmt::format("mcp: bot from-workflow {} set the workflow trigger {} in {}", *id, made->name,
                                        label));
    const std::string routine_text =
        routine ? fmt::format("Its routine is now {} as a safety net", workflow::describe_schedule(*routine))
                : std::string("Its routine is off");
    return fmt::format(
        "Workflow {} now watches {} on its own as @{} and runs itself with no model when something changes; no bot "
        "was made (bot_from_workflow sets the workflow's trigger, as workflow_put with trigger does). {}; the workflow "
        "and its runs are kept.",
        *id, made_watch ? bot::describe_watch(*made_watch) : std::string(), made->name, routine_text);
  }

  system::log_line("bot", fmt::format("mcp: bot from-workflow {} as {} in {}", *id, made->name, label));
  const std::string routine_text =
      routine ? fmt::format("The workflow's routine is now {} as a safety net; the workflow and its runs are kept.",
                            workflow::describe_schedule(*routine))
              : std::string("The workflow's routine is off; the workflow and its runs are kept.");
  // The wording follows the watch as converted, not the argument, so an action settled during the
  // conversion is told correctly.
  const std::string action = made_watch && bot::step_kind(made_watch->action) == "workflow"
                                 ? fmt::format("runs the whole workflow {}", *id)
                                 : std::string("takes it on as a mission");
  // The interval is named when the watch has its own probe and a nonzero probe_every, for instance
  // "every 300s". Otherwise the answer lists the watch's sources.
  if (made_watch && own_probe(*made_watch) && made_watch->probe_every && *made_watch->probe_every != 0)
    return fmt::format("@{} ({}) now watches the check of workflow {} every {}s and {} when it fails. {}", made->name,
                       made->engine, *id, *made_watch->probe_every, action, routine_text);
  return fmt::format("@{} ({}) now watches {} and {}. {}", made->name, made->engine, source_list(made_watch), action,
                     routine_text);
}

}  // namespace bm::mcp
