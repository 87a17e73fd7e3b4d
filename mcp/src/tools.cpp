/*
 * Decides which tools a session is shown and what happens when one is called. tool_catalog hands
 * out ready-made JSON descriptions by kind of session, while dispatch_tool_call sorts a name into
 * a group with tool_group, applies that group's gate and passes the call on or refuses it. The two
 * are independent: a call is not checked against the catalog. The IPC client and the shared hub
 * state live in function statics, created on first use and kept for the whole process. Refusals
 * are returned as text for the agent, with a separate line for the log.
 */
#include "tools.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "hq_tools.h"
#include "hub_tools.h"
#include "ipc.h"
#include "polish_tool.h"
#include "server.h"
#include "store_json.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mcp {
namespace {

using Names = std::span<const std::string_view>;

// The only names a helper session may call. tool_group has no group for them, so once past the
// helper gate they end as unknown names in dispatch_tool_call.
constexpr std::string_view kBrowserTools[] = {
    "browser_open",  "browser_profiles", "browser_state", "browser_read_text",  "browser_tabs",
    "browser_click", "browser_type",     "browser_do",    "browser_screenshot", "browser_close",
};
constexpr std::string_view kCalendar[] = {"calendar_add", "calendar_list", "calendar_block", "calendar_update",
                                          "calendar_remove"};
// Groups are lists of full names because a prefix would not do: social_listen belongs here without
// the prefix of the others. A new name must be added to its list, or tool_group answers none and
// the call is refused as unknown.
constexpr std::string_view kCrm[] = {"crm_add", "crm_list", "crm_update", "crm_remove", "social_listen"};
constexpr std::string_view kMail[] = {"mail_list", "mail_read", "mail_send", "mail_mark", "mail_attachment"};
constexpr std::string_view kSearch[] = {"search", "backlinks"};
constexpr std::string_view kSchedule[] = {"schedule_add", "schedule_list", "schedule_update", "schedule_cancel"};
// Some of these are plain words such as click, which is why the lists are matched on the whole
// name: browser_click does not fall into this group.
constexpr std::string_view kApp[] = {"list_apps", "get_app_state", "click", "set_value", "app_do"};
constexpr std::string_view kSettings[] = {"settings_get", "settings_set"};
constexpr std::string_view kVault[] = {"vault_list", "vault_get", "vault_put"};
constexpr std::string_view kTemplates[] = {"template_list", "template_apply", "template_export",
                                           "template_preview"};
// hq_order is in the group but has no entry in kInsideAppTools, and dispatch_tool_call lets it end
// as an unknown name.
constexpr std::string_view kHq[] = {"hq_put", "hq_list", "hq_order", "hq_remove", "hq_memory"};
constexpr std::string_view kAlerts[] = {"alert_list", "alert_answer"};
// For names that start with "bot_" this list decides between the bots group and none, so
// bot_from_workflow counts as a bot tool and not as a workflow one.
constexpr std::string_view kBots[] = {"bot_ask",   "bot_list",    "bot_look",    "bot_emit",    "bot_alert",
                                      "bot_check", "bot_watch",   "bot_create",  "bot_remove",  "bot_events",
                                      "bot_trigger", "bot_webhook", "bot_from_workflow"};
constexpr std::string_view kWorkflows[] = {"workflow_list", "workflow_get", "workflow_put", "workflow_run"};
// "bot_" and "workflow_" are here as well, so is_project_tool("bot_ask") is true although
// tool_group puts that name under bots. Callers that need the exact group must ask tool_group.
constexpr std::string_view kProjectPrefixes[] = {"issue_", "message_", "doc_",     "arch_map_", "channel_",
                                                 "project_", "mission_", "writing_", "bot_",     "workflow_"};

// Exact match, with case counting; the length test only spares a comparison that could not
// succeed.
bool in(Names names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return n.size() == name.size() && n == name; });
}

// Kept apart because both catalogs carry it: a change here reaches the sessions inside and outside
// the app alike.
constexpr std::string_view kPolishTool =
    R"({"description":"Run the built-in polish skill over a text the user will read, before you post or save it. It fixes Korean particle pairs and trailing spaces, lists the stock phrases it finds with what to write instead, and gives the writing rules for the language. Rewrite the text yourself; a text that still holds a flagged phrase is sent back once.","inputSchema":{"properties":{"language":{"description":"The text's language as a code or name; the app's language when omitted.","type":"string"},"text":{"description":"The text to polish.","type":"string"}},"required":["text"],"type":"object"},"name":"polish"})";

// Descriptions of the tools this build carries, for sessions inside the app, in
// the stored order of their groups.
constexpr std::string_view kInsideAppTools[] = {
    R"({"description":"Read one issue of the project's board: its line, description, attached files and comments.","inputSchema":{"properties":{"id":{"description":"The issue number.","type":"integer"},"project":{"description":"Another project's hub key, name or folder.","type":"string"}},"required":["id"],"type":"object"},"name":"issue_get"})",
    R"({"description":"List the project's issues, one line each; done issues finished over 7 days ago are archived.","inputSchema":{"properties":{"archived":{"description":"Also list archived done issues.","type":"boolean"},"project":{"description":"Another project's hub key, name or folder.","type":"string"},"status":{"description":"Only issues with this status: todo, waiting, doing, review or done.","type":"string"}},"type":"object"},"name":"issue_list"})",
    R"({"description":"Read one mission: what was asked, where it is worked on and how it ends, its agent, progress, numbered criteria with their last results, and the project's rules for every mission.","inputSchema":{"properties":{"id":{"description":"The mission number.","type":"integer"},"project":{"description":"Another project's hub key, name or folder.","type":"string"}},"required":["id"],"type":"object"},"name":"mission_get"})",
    R"({"description":"Hand a piece of work to a new mission that another agent works on in a worktree of its own; Brindlemor starts, checks and merges it and tells you how it ended.","inputSchema":{"properties":{"after":{"description":"Missions that must be merged before this one starts.","items":{"type":"integer"},"type":"array"},"criteria":{"description":"Completion criteria, each with a shell check that exits 0 only when it holds.","items":{"properties":{"check":{"description":"Shell command that exits 0 only when it holds.","type":"string"},"quiet":{"description":"Highest 1-minute load per CPU its check may run at; it then runs alone after the others.","type":"number"},"text":{"description":"What must hold, one sentence.","type":"string"}},"required":["text"],"type":"object"},"type":"array"},"display_title":{"description":"The title every screen shows, when title is in another language.","type":"string"},"engine":{"description":"The agent tool; omitted, the user's first agent with usage left.","enum":["claude","codex","antigravity","grok","muse"],"type":"string"},"goal":{"description":"What the mission has to achieve, with everything its agent needs to know.","type":"string"},"project":{"description":"The target project's hub key, name or folder; default this project.","type":"string"},"title":{"description":"A short name in the app's language.","type":"string"}},"required":["goal"],"type":"object"},"name":"mission_create"})",
    R"({"description":"The user's writing rules, in the user's language: read them once before the first text the user reads.","inputSchema":{"properties":{},"type":"object"},"name":"writing_guide"})",
    R"({"description":"Read a channel of the project: the newest 50 messages, the messages after one you have seen, or a search for words over the whole channel. Each line starts with the message's id in brackets; pass it as reply_to of message_post to answer that message.","inputSchema":{"properties":{"after":{"description":"Show the messages that follow this id.","type":"integer"},"channel":{"description":"The channel; general when omitted.","type":"string"},"project":{"description":"Another project's hub key, name or folder.","type":"string"},"query":{"description":"Words every message found holds, in any case; at most 50 matches, newest first.","type":"string"}},"type":"object"},"name":"message_read"})",
    R"({"description":"Post a short message to a channel of the project: at most 3 sentences and 300 characters, written by the writing guide. Answer a message with reply_to; ask the user a question with up to 4 answer buttons in choices, and the user's pick comes back to you as a reply.","inputSchema":{"properties":{"channel":{"description":"The channel; general when omitted. A name starting with @ is the direct line to that agent.","type":"string"},"choices":{"description":"Up to 4 short answers the user can pick with one press, each at most 40 characters.","items":{"type":"string"},"maxItems":4,"type":"array"},"project":{"description":"Another project's hub key, name or folder.","type":"string"},"reply_to":{"description":"The id of the message this one answers, the number message_read shows in brackets.","type":"integer"},"text":{"description":"The message.","type":"string"}},"required":["text"],"type":"object"},"name":"message_post"})",
    R"({"description":"Take back your own question with answer buttons once it needs no answer: its buttons come down and nothing is announced. A question the user already answered cannot be withdrawn.","inputSchema":{"properties":{"channel":{"description":"The question's channel; general when omitted.","type":"string"},"id":{"description":"The question's message id, the number message_read shows in brackets.","type":"integer"},"project":{"description":"Another project's hub key, name or folder.","type":"string"},"reason":{"description":"Why it needs no answer, one line of at most 120 characters; the user sees it when opening the folded question.","maxLength":120,"type":"string"}},"required":["id"],"type":"object"},"name":"message_withdraw"})",
    R"({"description":"Record the completion criteria of a mission, each with a check command, or replace the check of one criterion with proof that the old one is broken.","inputSchema":{"properties":{"check":{"description":"The new check command, with replace_criterion.","type":"string"},"criteria":{"description":"Completion criteria, each with a shell check that exits 0 only when it holds.","items":{"anyOf":[{"type":"string"},{"properties":{"check":{"description":"Shell command that exits 0 only when it holds.","type":"string"},"quiet":{"description":"Highest 1-minute load per CPU its check may run at; it then runs alone after the others.","type":"number"},"text":{"description":"What must hold, one sentence.","type":"string"}},"required":["text"],"type":"object"}]},"type":"array"},"display_title":{"description":"New title shown in the app.","type":"string"},"id":{"description":"The mission number.","type":"integer"},"new_check":{"description":"The same as check.","type":"string"},"project":{"description":"Another project's hub key, name or folder.","type":"string"},"proof_tree":{"description":"Extra proof handed to the replacement check.","type":"string"},"reason":{"description":"Why an existing check is broken; needed to change one.","type":"string"},"replace_criterion":{"description":"The number of the criterion whose check is replaced.","type":"integer"},"title":{"description":"New title of the mission.","type":"string"}},"required":["id"],"type":"object"},"name":"mission_define"})",
    R"({"description":"Run your mission's checks on the code now in your worktree with the merge gate's runner before mission_finish; passes stay kept for the gate, and a check that also passes on the base commit counts as failed.","inputSchema":{"properties":{"id":{"description":"The mission number; your session's open mission when left out.","type":"integer"}},"type":"object"},"name":"mission_check"})",
    R"({"description":"Declare your mission done: Brindlemor checks its criteria, commits, merges or pushes when your turn ends.","inputSchema":{"properties":{"body":{"description":"The pull request description, in English.","type":"string"},"commit":{"description":"The commit line, in English.","type":"string"},"id":{"description":"The mission number.","type":"integer"},"next":{"description":"The text of a suggested follow-up ticket.","type":"string"},"summary":{"description":"What was done, in the user's language.","type":"string"},"update":{"description":"A suggested ticket in to do that next rewrites.","type":"integer"},"watch":{"description":"Something the project should keep watching once the mission lands."},"withdraw":{"description":"Suggested tickets in to do to withdraw.","items":{"type":"integer"},"type":"array"}},"required":["id"],"type":"object"},"name":"mission_finish"})",
    kPolishTool,
    R"({"description":"List the HQs with their projects and how many missions run, wait for the user or are blocked in each, what the Zoderiz UD remembers, and its last orders. Needs approval level all, since it spans projects.","inputSchema":{"properties":{},"required":[],"type":"object"},"name":"hq_list"})",
    R"({"description":"Create or change an HQ. Only the user changes HQs, on the HQ page or the phone: this is always refused for agents, so tell the user what to change instead.","inputSchema":{"properties":{"hq":{"description":"The HQ's id or name, to change it.","type":"string"},"name":{"description":"The HQ's name.","type":"string"},"projects":{"description":"Projects to put under the HQ.","items":{"type":"string"},"type":"array"},"purpose":{"description":"What the HQ is for.","type":"string"},"remove":{"description":"Projects to take out of the HQ.","items":{"type":"string"},"type":"array"}},"required":[],"type":"object"},"name":"hq_put"})",
    R"({"description":"Disband an HQ. Only the user does this: always refused for agents.","inputSchema":{"properties":{"hq":{"description":"The HQ's id or name.","type":"string"}},"required":["hq"],"type":"object"},"name":"hq_remove"})",
    R"({"description":"Read what the Zoderiz UD remembers about the user. Changing it is the user's: remember and forget are refused for agents.","inputSchema":{"properties":{"forget":{"description":"A memo's number to forget (refused for agents).","type":"integer"},"remember":{"description":"A fact to remember (refused for agents).","type":"string"}},"required":[],"type":"object"},"name":"hq_memory"})",
};

}  // namespace

// The state of the first call settles the result for the whole process, including an empty one: a
// later call with another state gets the same client, or the same lack of one. The returned
// reference stays valid until the process ends.
const std::optional<IpcClient>& server_ipc_client(const ServerState& state) {
  // One client per process: copies share the owner-record cache.
  static const std::optional<IpcClient> client = [&]() -> std::optional<IpcClient> {
    // Without IPC in the state there is no client, even if the environment describes one. When
    // there is, a client from the environment is preferred, and the folder and agent id of the
    // state are the fallback.
    if (!state.ipc) return std::nullopt;
    if (auto from_env = ipc_client_from_env()) return from_env;
    return make_ipc_client(state.ipc->folder, state.ipc->agent_id, std::nullopt);
  }();
  return client;
}

namespace {

// Falls back to "." when the current folder cannot be read, for example because it was deleted, so
// a tool call goes on instead of throwing.
std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string(".") : cwd.string();
}

using Reply = std::expected<std::string, std::string>;

// Takes two texts on purpose: the log gets the exact cause, the agent only the sentence it can act
// on. Both are needed in each call.
Reply refuse(std::string_view log, std::string_view error) {
  system::log_line("tool", log);
  return std::unexpected(std::string(error));
}

// The line every handled call leaves: who called, and why it was refused.
Reply logged(std::string_view name, std::string_view who, Reply reply) {
  if (reply) {
    system::log_line("tool", fmt::format("{} by {}", name, who));
  } else {
    // Only the first 200 characters of a refusal reach the log, cut by characters so that no UTF-8
    // sequence is split. The reply itself goes back whole.
    system::log_line("tool",
                     fmt::format("{} by {} refused: {}", name, who, system::utf8_first_chars(reply.error(), 200)));
  }
  return reply;
}

// The common end for names without a handler, whether they are misspelt or belong to a group that
// gets no further than its gate.
Reply unknown_tool(std::string_view name) {
  return refuse(fmt::format("{} failed: not offered by this server", name), fmt::format("Unknown tool \"{}\".", name));
}

// The state each session's calls share; one server process serves one session.
std::shared_ptr<HubToolShared> hub_shared() {
  // Made on the first hub tool call and handed to every later one, so what one call leaves in it
  // is there for the next.
  static auto shared = std::make_shared<HubToolShared>();
  return shared;
}

}  // namespace

bool is_browser_tool(std::string_view name) { return in(kBrowserTools, name); }
bool is_calendar_tool(std::string_view name) { return in(kCalendar, name); }
bool is_crm_tool(std::string_view name) { return in(kCrm, name); }
bool is_app_tool(std::string_view name) { return in(kApp, name); }
bool is_hq_tool(std::string_view name) { return in(kHq, name); }
bool is_bot_tool(std::string_view name) { return in(kBots, name); }
bool is_workflow_tool(std::string_view name) { return in(kWorkflows, name); }
// A test by prefix alone: "issue_anything" passes. Whether such a tool exists is left to
// hub_tool_call.
bool is_project_tool(std::string_view name) {
  return std::any_of(std::begin(kProjectPrefixes), std::end(kProjectPrefixes),
                     [&](std::string_view p) { return name.starts_with(p); });
}

// The order matters at the end. Names with "bot_" or "workflow_" are settled before the project
// test, whose prefixes would match them too; an unlisted one such as "bot_xyz" is none and never
// reaches the hub tools. An unlisted "issue_xyz" does become project. Names that fit nothing, like
// "calendar_xyz", are none.
ToolGroup tool_group(std::string_view name) {
  if (name == "polish") return ToolGroup::polish;
  if (is_calendar_tool(name)) return ToolGroup::calendar;
  if (is_crm_tool(name)) return ToolGroup::crm;
  if (in(kMail, name)) return ToolGroup::mail;
  if (in(kSearch, name)) return ToolGroup::search;
  if (in(kSchedule, name)) return ToolGroup::schedule;
  if (is_app_tool(name)) return ToolGroup::app;
  if (in(kSettings, name)) return ToolGroup::settings;
  if (in(kVault, name)) return ToolGroup::vault;
  if (in(kTemplates, name)) return ToolGroup::templates;
  if (is_hq_tool(name)) return ToolGroup::hq;
  if (in(kAlerts, name)) return ToolGroup::alerts;
  if (name.starts_with("bot_")) return is_bot_tool(name) ? ToolGroup::bots : ToolGroup::none;
  if (name.starts_with("workflow_")) return is_workflow_tool(name) ? ToolGroup::workflows : ToolGroup::none;
  if (is_project_tool(name)) return ToolGroup::project;
  return ToolGroup::none;
}

// The spans point into arrays with static storage, which is why the local array below must be
// static: it has to outlive the call. A kind that is neither inside nor outside the app gets an
// empty catalog.
std::span<const std::string_view> tool_catalog(SessionKind kind) {
  if (kind == SessionKind::inside_app) return kInsideAppTools;
  // Outside the app only the tools that need no hub: polish.
  static constexpr std::string_view kOutsideAppTools[] = {kPolishTool};
  if (kind == SessionKind::outside_app) return kOutsideAppTools;
  return {};
}

// The gates run from the widest to the narrowest: helper session, polish, the group's own
// condition, then the session's project record. "issue_get" passes all of them and reaches
// hub_tool_call; "mail_list" has no gate of its own and ends as unknown after the switch;
// "bot_ask" needs a record first and is then unknown.
std::expected<std::string, std::string> dispatch_tool_call(ServerState& state, std::string_view name,
                                                           const Json& arguments) {
  // Stands before everything else, so a helper session cannot reach even polish, and its refused
  // call does not create the IPC client.
  if (is_helper_session() && !is_browser_tool(name)) {
    return refuse(fmt::format("{} refused: helper agent sessions may only call browser_* tools", name),
                  kHelperRefusal);
  }
  // Answered before the project record is looked up, so polish works in sessions that have none.
  // The client is still passed on and may be empty.
  if (name == "polish") return polish_tool(state, arguments, server_ipc_client(state));
  const auto& client = server_ipc_client(state);
  // True only with a client that has a session pointer; the client must be tested first because it
  // may be empty. It is weaker than the record asked for further down: a pointer can be there
  // while session_pointer gives no record.
  const bool owner_file = client && has_session_pointer(*client);
  const auto data = system::data_dir();

  // Groups whose tools this build does not carry pass their gate and then end as
  // unknown names below, never with a made-up answer.
  switch (tool_group(name)) {
    // With the session pointer in place the call still goes on to the unknown name below; the gate
    // only changes which refusal the agent gets.
    case ToolGroup::vault:
      if (!owner_file) {
        return refuse(fmt::format("{} refused: untrusted IPC session", name),
                      "Saved info can only be read by agents inside the Brindlemor app.");
      }
      break;
    // The one group answered inside the switch. The result is returned as it is, without the line
    // that logged would add. Without a session pointer the call falls out and ends as an unknown
    // name.
    case ToolGroup::hq:
      // hq_order needs the commander's decision, which this build does not carry.
      if (owner_file && name != "hq_order") return hq_tool(name, arguments, *client);
      break;
    // The refusal is for a session that has a pointer but no record behind it. With no pointer at
    // all, or with a good record, the call leaves the switch and ends as unknown.
    case ToolGroup::templates:
      if (owner_file && !session_pointer(*client, data, true).record) {
        return refuse(fmt::format("{} refused: no hub pointer", name),
                      "System templates can only be used by agents inside the Brindlemor app.");
      }
      break;
    // Same condition as for templates, with a sentence of its own for the agent.
    case ToolGroup::alerts:
      if (owner_file && !session_pointer(*client, data, true).record) {
        return refuse(fmt::format("{} refused: no hub pointer", name),
                      "The alerts page can only be read by agents inside the Brindlemor app.");
      }
      break;
    default:
      break;
  }

  ToolGroup group = tool_group(name);
  // From here on only groups tied to a project are left; all others, none included, stop here.
  // Bots and workflows go on so that a session without a record hears that it must run inside the
  // app.
  if (group != ToolGroup::project && group != ToolGroup::bots && group != ToolGroup::workflows) {
    return unknown_tool(name);
  }
  // An empty client and a client without a record come to the same refusal. After this test record
  // can be read without a further check.
  std::optional<Pointer> record;
  if (client) record = session_pointer(*client, data, true).record;
  if (!record) {
    return refuse(fmt::format("{} refused: no trusted hub pointer", name),
                  "Project tools only work when the agent runs inside the Brindlemor app.");
  }
  // Bots and workflows have now passed the record gate and end here; only project tools use the
  // context below.
  if (group != ToolGroup::project) return unknown_tool(name);

  ToolCallContext context;
  context.working_folder = working_folder();
  // Folder, project and approval come from the session's record and not from the call's arguments,
  // so an agent cannot change its own approval by what it passes. The caller name used for the log
  // comes from the same record.
  context.session_project = HubContext{record->directory, record->project, record->approval};
  context.caller = record->author;
  context.shared = hub_shared();
  context.ipc = client;
  // A pointer into the server state, so what a hub tool writes through it is seen by later calls.
  // It is valid here because state belongs to the caller and outlives this call.
  context.last_polish = &state.last_polish;
  context.polish_called = state.polish_called;
  return logged(name, record->author, hub_tool_call(name, arguments, context));
}

}  // namespace bm::mcp
