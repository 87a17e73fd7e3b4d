/*
 * Answers bot tool calls by looking the name up in a table of functions. run_bot_tool first
 * settles which project the call is about, switches the context to that hub and derives the bot
 * folders from it, so an arm works on the settled hub and not necessarily on the caller's. The
 * arms share one signature and leave unnamed what they don't use, which lets the same table serve
 * both the name check and the call. Refusals and failures come back as the error side of the
 * result, worded for the caller.
 */
#include "bots/bot_tools.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <variant>

#include "bot/bot_folders.h"
#include "bot/direct_request.h"
#include "bots/bot_alerts.h"
#include "bots/bot_event_tools.h"
#include "bots/bot_from_workflow.h"
#include "bots/bot_list.h"
#include "bots/bot_sentences.h"
#include "store/store_projects.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/tool_argument.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

using Reply = std::expected<std::string, std::string>;

void log_bot(const std::string& message) { system::log_line("bot", message); }

// None for a missing key and for a value that isn't text. An empty text counts as given.
std::optional<std::string> text_arg(const Json& arguments, std::string_view key) {
  auto it = arguments.find(std::string(key));
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string missing(const Json& arguments, std::string_view key) {
  return system::argument_problem(arguments, key, system::ArgumentKind::text);
}

// The folder that holds the shared bots and the hubs.
fs::path root_of(const BotLocations& at) {
  // For shared bots in "/data/bots" this is "/data".
  fs::path parent = at.shared_bots.parent_path();
  return parent.empty() ? system::data_dir() : parent;
}

// Checks `bot` before `request`, so a call lacking both hears about `bot`. The texts are handed on
// untrimmed, and a missing channel goes on as an empty text.
Reply bot_ask(const Json& arguments, const BotToolContext& context, const BotLocations& at,
              std::string_view requester) {
  auto name = text_arg(arguments, "bot");
  if (!name) return std::unexpected(missing(arguments, "bot"));
  auto request = text_arg(arguments, "request");
  if (!request) return std::unexpected(missing(arguments, "request"));
  bot::DirectRequest handed;
  handed.bot = *name;
  handed.request = *request;
  handed.asker = std::string(requester);
  handed.channel = text_arg(arguments, "channel").value_or("");
  // A blank `ref` is left unset, as if it hadn't been given.
  if (auto ref = text_arg(arguments, "ref"); ref && !system::trim(*ref).empty()) handed.ref = *ref;
  handed.check_handoff = true;
  handed.via = is_hq_session() ? bot::ReachVia::hq : bot::ReachVia::mcp;
  auto mission = bot::hand_request_to_bot(context.hub, root_of(at), handed);
  if (!mission) return std::unexpected(mission.error());
  // The name as typed is a fallback for a mission record that carries no bot name.
  return handoff_answer(context.hub, *mission, *name);
}

Reply bot_watch(const Json& arguments, const BotToolContext& context, const BotLocations& at) {
  auto name = text_arg(arguments, "name");
  if (!name) return std::unexpected(missing(arguments, "name"));
  auto on = arguments.find("on");
  if (on == arguments.end()) return std::unexpected(missing(arguments, "on"));
  // The text "true" is refused too; nothing is converted.
  if (!on->is_boolean()) return std::unexpected(std::string("on is true or false."));
  const bool watching = on->get<bool>();
  const bot::BotsLocation location = bot::hub_bots_location(context.hub);
  auto found = bot::find_bot(location, *name);
  if (!found) return std::unexpected(fmt::format("There is no bot {}.", *name));
  // Has to come before set_bot_autonomous, which saves: after it, a refused switch would already
  // be in effect for the other projects.
  if (bot_spans_other_projects(*found, at.hub_key)) {
    log_bot(fmt::format("mcp: bot_watch refused modifying shared bot {} spanning other projects from {}", found->name,
                        at.hub_key));
    return std::unexpected(fmt::format(
        "Not allowed: @{} is a shared bot that includes other projects and cannot be toggled by an agent in this "
        "project.",
        found->name));
  }
  auto saved = bot::set_bot_autonomous(location, *name, watching);
  if (!saved) return std::unexpected(saved.error());
  log_bot(fmt::format("mcp: bot watch {} {} in {}", saved->name, watching ? "on" : "off",
                      context.hub.filename().string()));
  // Worded from the saved record, since `found` was read before the change.
  return bot_watch_answer(*saved, watching);
}

using Arm = Reply (*)(const Json&, const BotToolContext&, const BotLocations&, std::string_view);

Reply ask_arm(const Json& a, const BotToolContext& c, const BotLocations& l, std::string_view r) {
  return bot_ask(a, c, l, r);
}
Reply watch_arm(const Json& a, const BotToolContext& c, const BotLocations& l, std::string_view) {
  return bot_watch(a, c, l);
}

// The listing has no error side of its own; its plain string converts to a successful reply.
Reply list_arm(const Json&, const BotToolContext& c, const BotLocations& l, std::string_view) {
  return bot_list_answer(c.hub, l);
}

Reply emit_arm(const Json& a, const BotToolContext& c, const BotLocations&, std::string_view r) {
  return bot_emit_answer(c.hub, a, r);
}
Reply events_arm(const Json& a, const BotToolContext& c, const BotLocations&, std::string_view) {
  return bot_events_answer(c.hub, a);
}

Reply alert_arm(const Json& a, const BotToolContext& c, const BotLocations&, std::string_view r) {
  return bot_alert_answer(c.hub, a, r);
}

Reply from_workflow_arm(const Json& a, const BotToolContext& c, const BotLocations& l, std::string_view) {
  return bot_from_workflow_answer(a, c, l);
}

// One entry makes a tool both known to is_bot_tool and callable. Raise the size along with it: too
// small doesn't compile, while too large leaves an entry with an empty name and a null function,
// which a call with an empty name would reach.
constexpr std::array<std::pair<std::string_view, Arm>, 7> kArms = {{{"bot_ask", ask_arm},
                                                                    {"bot_from_workflow", from_workflow_arm},
                                                                    {"bot_list", list_arm},
                                                                    {"bot_emit", emit_arm},
                                                                    {"bot_alert", alert_arm},
                                                                    {"bot_events", events_arm},
                                                                    {"bot_watch", watch_arm}}};

}  // namespace

// Works by path alone, without looking at the disk. "/data/hub/shop-1a2b3c4d" gives "/data" as
// root, "/data/hub/shop-1a2b3c4d/bots" and "/data/bots" as bot folders, "/data/hub" as the folder
// of hubs and "shop-1a2b3c4d" as key.
BotLocations hub_bot_locations(const fs::path& hub) {
  BotLocations at;
  fs::path parent = hub.parent_path();
  // The root lies two levels up. A path too short for that, such as "hub/shop", falls back to the
  // data folder.
  fs::path root = !hub.has_parent_path() || !parent.has_parent_path() ? system::data_dir() : parent.parent_path();
  at.project_bots = hub / "bots";
  at.shared_bots = root / "bots";
  at.hubs_root = root / "hub";
  fs::path last = hub.filename();
  // A path that ends in a slash has an empty last part, and the key then stays empty.
  if (!last.empty() && last != "." && last != "..") at.hub_key = system::utf8_lossy(last.native());
  return at;
}

bool is_bot_tool(std::string_view name) {
  for (const auto& [known, arm] : kArms)
    if (known == name) return true;
  return false;
}

// A shared bot without a `projects` list reaches all projects and so spans others. With a list,
// one key besides this hub's is enough; a list of just this hub's key, or an empty one, gives
// false. `except` isn't consulted.
bool bot_spans_other_projects(const bot::Bot& bot, std::string_view hub_key) {
  if (!bot.everywhere.value_or(false)) return false;
  if (!bot.projects) return true;
  for (const auto& key : *bot.projects)
    if (key != hub_key) return true;
  return false;
}

bool is_hq_session() {
  const char* value = std::getenv("ZOR_IPC_DIR");
  if (!value || !system::is_valid_utf8(value)) return false;
  // Compares whole path parts: "/x/hqs/1" matches, "/x/hqs-old" doesn't.
  for (const auto& part : fs::path(value))
    if (part == "hqs") return true;
  return false;
}

std::expected<std::string, std::string> run_bot_tool(std::string_view name, const Json& arguments,
                                                     const BotToolContext& caller, std::string_view requester) {
  // A copy, because the hub and project may be replaced below while the caller's context must stay
  // as it is.
  BotToolContext context = caller;
  HubContext own{caller.hub, caller.project ? std::optional<std::string>(caller.project->string()) : std::nullopt,
                 caller.approval};
  // Has three outcomes: an error text, another project's context, or neither, in which case the
  // caller's own hub stands.
  ProjectArg settled = resolve_project_arg(own, arguments);
  if (auto* error = std::get_if<std::string>(&settled)) return std::unexpected(*error);
  if (auto* other = std::get_if<HubContext>(&settled)) {
    context.hub = other->hub_dir;
    // Reset even when the other hub has no project folder, or the caller's folder would be paired
    // with a foreign hub. The approval stays the caller's.
    context.project = other->project_dir ? std::optional<fs::path>(*other->project_dir) : std::nullopt;
  }
  // Must follow the switch above, or the folders and the key would belong to the caller's hub.
  const BotLocations at = hub_bot_locations(context.hub);
  for (const auto& [known, arm] : kArms)
    if (known == name) return arm(arguments, context, at, requester);
  return std::unexpected(fmt::format("Unknown tool \"{}\".", name));
}

}  // namespace bm::mcp
