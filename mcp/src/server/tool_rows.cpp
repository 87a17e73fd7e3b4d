/*
 * Holds the constant table that ties a tool's name to its group, its listing texts and the
 * function that runs it, and answers lookups in that table. The handlers share one signature: each
 * takes a ToolCall, unpacks the parts its family needs (hub, context, client, arguments or server
 * state) and hands back a text or an error. Most of them dereference those parts directly, so
 * whoever runs a row must have set what its handler reads. Some rows carry no texts or handler and
 * serve only to give a name its group. The table never changes while the server runs; the app
 * tools keep the one mutable object here.
 */
#include "server/tool_rows.h"

#include <algorithm>
#include <array>
#include <optional>

#include "bots/bot_tools.h"
#include "computer/app_tool_texts.h"
#include "computer/app_tools.h"
#include "tools/agent_tools.h"
#include "tools/vault_tools.h"
#include "tools/doc_tools.h"
#include "tools/doc_write.h"
#include "tools/mail_tools.h"
#include "tools/hq_tools.h"
#include "tools/hub_tools.h"
#include "tools/issue_tools.h"
#include "tools/issue_work.h"
#include "tools/message_tools.h"
#include "tools/workflow_tools.h"
#include "tools/workflow_get.h"
#include "tools/workflow_put.h"
#include "tools/workflow_start.h"
#include "search/search_tool.h"
#include "subcommands/workflow_run_command.h"
#include "system/paths.h"
#include "system/text.h"
#include "mission_tools/mission_card.h"
#include "mission_tools/mission_check.h"
#include "mission_tools/mission_create.h"
#include "mission_tools/mission_define.h"
#include "mission_tools/mission_finish.h"
#include "mission_tools/mission_progress.h"
#include "writing/polish_tool.h"
#include "writing/writing_guide.h"

namespace bm::mcp {
namespace {

// Adapters from the one handler type to each family's own signature.
template <ToolReply (*Tool)(const HubCall&, const Json&)>
ToolReply with_call(const ToolCall& call) {
  // The tool function is a template argument, so with_call<issue_get> and with_call<doc_read> are
  // two separate plain functions whose addresses fit a constexpr row, with nothing captured or
  // allocated. The hub must be set, since it is dereferenced here. The tool's name is not passed
  // on, so a function used this way cannot tell which row it was reached through; a family that
  // serves several names from one function needs a handler that passes call.name, as bot_call
  // does.
  return Tool(*call.hub, call.arguments);
}

// The counterpart of with_call for tool functions that also take the ToolCallContext. The template
// parameter fixes the exact signature, so a row that pairs a function with the wrong adapter does
// not compile: a function of two parameters fits with_call only, one of three fits here only. When
// a tool function gains or loses its context parameter, its row in the table has to change adapter
// with it.
template <ToolReply (*Tool)(const HubCall&, const Json&, const ToolCallContext&)>
ToolReply with_context(const ToolCall& call) {
  // Both the hub and the context must be set before such a row runs. Rows as different as
  // issue_take, message_read and mission_check come through here, so leaving out the context for
  // one call path would break tools that only read as well as those that write.
  return Tool(*call.hub, call.arguments, *call.context);
}

// The search reads the session's own hub when the session has one.
ToolReply search_call(const ToolCall& call) {
  // Stays empty in two cases: the call has no client, or it has one whose record does not read.
  // Neither is an error here. The search still runs and gets an empty optional in place of the
  // session's hub, so what a search without a session means is settled inside run_search_tool and
  // not in this adapter.
  std::optional<HubContext> session;
  // The client is tested here, while hq_call, helper_call, vault_call and mail_call dereference it
  // at once. Those rely on their calls coming only from sessions with an owner file; a search may
  // come from a session that has none, and without this test such a call would dereference
  // nothing.
  if (call.client) {
    // The record is taken out of the temporary that session_pointer returns into a variable of its
    // own, so it lives through the body of the if. The three values below go into HubContext by
    // position, not by name: a field added to that type or moved within it changes what directory,
    // project and approval fill, so this line must be looked at together with the type.
    if (auto record = session_pointer(*call.client, system::data_dir(), true).record)
      session = HubContext{record->directory, record->project, record->approval};
  }
  // The optional project argument in the tool's schema is not looked at here. It travels on inside
  // the arguments beside the session's hub, so choosing between the two is left to
  // run_search_tool. The name goes along too, although the table has just one row that uses this
  // handler.
  return search::run_search_tool(call.name, call.arguments, session);
}

// Only the hub's project reaches workflow_list, and the arguments do not. The schema offers a
// project key, but nothing on this path reads it, so the key can take effect only if call.hub was
// already set from it before the handler ran. The hub must be set for the same reason as in
// with_call.
ToolReply workflow_list_call(const ToolCall& call) { return workflow_list(call.hub->project); }

// The app tools keep one state for the whole server process: its attached apps.
ToolReply app_call(const ToolCall& call) {
  // Built at the first app tool call and kept until the process ends, so a click works on the same
  // object that an earlier get_app_state used. As a local static it is shared by every call that
  // comes through this handler, whatever session or arguments the call has. C++ guards only its
  // construction against two threads at once, not its later use, and no lock is taken here; calls
  // to the app tools therefore have to come one after another.
  static computer::AppToolState state;
  // One handler serves all five app rows, so the name is what tells call_app_tool whether
  // list_apps, get_app_state, click, set_value or app_do is meant. Those rows take their
  // description and schema from computer::kAppToolTexts by index, 0 to 4 in that same order;
  // reordering that array without the rows would list one tool under another tool's text while the
  // name still ran the first.
  computer::ToolReply reply = computer::call_app_tool(state, std::string(call.name), call.arguments);
  // The computer family reports failure with a flag beside the text, while ToolReply here has
  // separate sides for an answer and an error. A set flag moves the same text to the error side,
  // the side that answer_tools_call sends with isError true. Without this step a failed click
  // would reach the client as an ordinary answer. The text can be moved out because the function
  // returns at once and reads the reply no more.
  if (reply.error) return std::unexpected(std::move(reply.text));
  // The move has to be written out: a return statement moves a whole local variable by itself, but
  // reply.text is a member of one, so without std::move the string would be copied. That matters
  // most for long texts, and nothing reads the reply afterwards.
  return std::move(reply.text);
}

// The bot tools have a dispatcher of their own, for the companion's other callers too.
ToolReply bot_call(const ToolCall& call) {
  // A reference into the call's hub, not a copy, so the hub must be set and must stay alive until
  // run_bot_tool returns. Everything the bot context takes from the hub comes from here.
  const HubContext& own = call.hub->project;
  // The bot tools take a context type of their own, filled by position: the hub folder, no project
  // yet, and the hub's approval. Starting with no project means that a hub without a project
  // folder needs no branch of its own; the next step fills the field only when there is something
  // to put in it.
  BotToolContext context{own.hub_dir, std::nullopt, own.approval};
  // The folder is dereferenced only when it is set, and is turned into a path because the bot
  // context keeps one. A hub whose project_dir is "/work/app" gives a context with that path as
  // its project; a hub without one leaves the field empty, which is different from an empty path.
  // Wrapping an unset folder as "" would make the two cases look the same to the bot tools.
  if (own.project_dir) context.project = std::filesystem::path(*own.project_dir);
  // All bot rows that have a handler share this one, so the name selects the tool inside
  // run_bot_tool. Of the call's context only the caller is handed on, which means that the context
  // must be set as well as the hub. The caller comes from there and not from the arguments, so a
  // key that the client sends, such as the source of bot_emit, does not replace it on this path.
  return run_bot_tool(call.name, call.arguments, context, call.context->caller);
}

// Needs its own adapter because workflow_get takes the HubContext inside the hub, while with_call
// accepts only functions that take the whole HubCall. As in workflow_list_call the hub must be
// set, but here the arguments go along as well, since the tool needs the workflow's id from them.
ToolReply workflow_get_call(const ToolCall& call) { return workflow_get(call.hub->project, call.arguments); }

// A call naming a template makes the template's workflow; every other key but the
// project is then left unread.
ToolReply workflow_put_call(const ToolCall& call) {
  // For a tools/call the arguments start as an object: answer_tools_call begins with {} and
  // replaces it only with another object. A client that sends no arguments, or sends an array,
  // therefore arrives here with no keys, finds no template below and goes on to put_workflow,
  // which has to deal with the missing name and steps.
  const Json& args = call.arguments;
  // The type is tested before the string is read, since get_ref on a value of another type would
  // throw. A template of null or 7 is not refused: it is passed over as if the key were missing,
  // and the call is handled as an ordinary save with the same arguments.
  if (auto it = args.find("template"); it != args.end() && it->is_string()) {
    // get_ref gives the string that sits inside the arguments, not a copy of it. The trimmed view
    // needs text that outlives this statement, and the arguments live through the whole call; with
    // get<std::string>() in its place the view would point into a temporary that is gone by the
    // next line.
    std::string_view name = system::trim(it->get_ref<const std::string&>());
    // A blank template counts as none. " find-leads " is trimmed to "find-leads" and makes that
    // template's workflow, while "  " is trimmed to nothing and falls through to put_workflow. A
    // client that fills in every key of the schema, with "" for those it does not use, can thus
    // still save a workflow by name and steps. The template route gets the workflows folder of the
    // hub, not the hub's project; whatever it needs to know about the project has to come from the
    // arguments.
    if (!name.empty())
      return make_workflow_from_template(name, args, hub_workflows_dir(call.hub->project.hub_dir));
  }
  // Reached when template is missing, is not a string or is blank. The arguments are passed on
  // unchanged, so a template key that was passed over is still among them. Unlike the template
  // route, this one gets the hub's whole project context.
  return put_workflow(call.hub->project, args);
}

// Takes the hub's project and the arguments, as workflow_get_call does, and passes neither the
// context nor the client. The function it calls therefore learns from its parameters which project
// and which workflow are meant, but not who asked for the run. If a run ever has to be signed by
// its caller, the caller must be added here first.
ToolReply workflow_run_call(const ToolCall& call) { return workflow_run_tool(call.hub->project, call.arguments); }

// Reads nothing but the context, which must be set; this handler would work without a hub. The
// arguments are dropped, in keeping with the row's schema, which has no properties: a client that
// sends keys anyway gets the same guide and no error.
ToolReply guide_call(const ToolCall& call) { return writing_guide(*call.context); }

// The one handler that passes on the server state, because polish leaves something behind for
// later requests: ServerState keeps the last polish record and whether polish was ever called, and
// the send-back gate of the hub tools reads them after this call has ended. A copy of the state
// would lose that. The client is handed over as it is, without being dereferenced, so a call from
// a session without one still gets as far as polish_tool.
ToolReply polish_call(const ToolCall& call) { return polish_tool(call.state, call.arguments, call.client); }

// The hq gate lets only sessions with an owner file through, so the client is there.
ToolReply hq_call(const ToolCall& call) { return hq_tool(call.name, call.arguments, *call.client); }

// The dispatcher runs helper tools only for sessions with an owner file, so the client is there.
ToolReply helper_call(const ToolCall& call) { return agent_tool(call.name, call.arguments, *call.client); }

// The client must be set, as for hq_call and helper_call, since it is dereferenced without a test.
// The hub and the context are not used, so vault_tool has to learn the session's project from the
// client alone. The name tells it which of vault_list, vault_get and vault_put is meant, as the
// three rows share this handler.
ToolReply vault_call(const ToolCall& call) { return vault_tool(call.name, call.arguments, *call.client); }

// The dispatcher runs mail tools only for sessions with an owner file; the record, when
// it reads, names who calls and the session's project.
ToolReply mail_call(const ToolCall& call) {
  // Here the client must be set, but its record may still fail to read, and only the second case
  // is handled below. The record is moved out of the temporary result into a local variable, so
  // its author and project can be used in the next statement. It is asked for at each mail call
  // and not stored between calls, unlike the state of the app tools.
  auto record = session_pointer(*call.client, system::data_dir(), true).record;
  // A record that does not read does not stop the call: the mail tool then runs for a caller named
  // "agent" and with no project. With a record whose author is "mira", the same call runs as
  // "mira" with that record's project, which may itself be empty. run_mail_tool therefore has to
  // cope with a missing project in both cases. The fallback is a std::string and not a bare
  // literal, so both branches of the conditional have the same type.
  return run_mail_tool(call.name, call.arguments, record ? record->author : std::string("agent"),
                       record ? record->project : std::nullopt);
}

using enum ToolGroup;

// One row a tool, its texts as tools/list sends them.
// clang-format off
constexpr ToolRow kToolRows[] = {
    {"issue_get", project, kFrameDefault,
     "Read one issue of the project's board: its line, description, attached files and comments.",
     R"({"properties":{"id":{"description":"The issue number.","type":"integer"},"project":{"description":"Another project's hub key, name or folder.","type":"string"}},"required":["id"],"type":"object"})",
     with_call<issue_get>},
    {"issue_list", project, kFrameDefault,
     "List the project's issues, one line each; done issues finished over 7 days ago are archived.",
     R"({"properties":{"archived":{"description":"Also list archived done issues.","type":"boolean"},"project":{"description":"Another project's hub key, name or folder.","type":"string"},"status":{"description":"Only issues with this status: todo, waiting, doing, review or done.","type":"string"}},"type":"object"})",
     with_call<issue_list>},
    {"issue_update", project, kFrameDefault,
     "Change an issue. Only the fields given are changed; comment adds a comment signed by you.",
     R"({"properties":{"assignee":{"description":"Who works on it; empty for nobody.","type":"string"},"body":{"description":"The new description.","type":"string"},"comment":{"description":"A comment signed by you.","type":"string"},"commit":{"description":"With status done: commit what is left uncommitted in your folder.","type":"boolean"},"due":{"description":"The due day, YYYY-MM-DD; empty takes it away.","type":"string"},"id":{"description":"The issue number.","type":"integer"},"project":{"description":"Another project's hub key, name or folder.","type":"string"},"status":{"description":"The new status.","enum":["todo","waiting","doing","review","done"],"type":"string"},"title":{"description":"The new title.","type":"string"},"waiting_on":{"description":"What outside the project the issue waits for.","type":"string"}},"required":["id"],"type":"object"})",
     with_context<issue_update>},
    {"issue_take", project, kFrameDefault,
     "Take the next issue in to do (or the one you name) for yourself: it moves to doing with you as its assignee.",
     R"({"properties":{"id":{"description":"The issue to take; the next one in to do when left out.","type":"integer"},"project":{"description":"Another project's hub key, name or folder.","type":"string"}},"type":"object"})",
     with_context<issue_take>},
    {"mission_get", project, kFrameDefault,
     "Read one mission: what was asked, where it is worked on and how it ends, its agent, progress, numbered criteria with their last results, and the project's rules for every mission.",
     R"({"properties":{"id":{"description":"The mission number.","type":"integer"},"project":{"description":"Another project's hub key, name or folder.","type":"string"}},"required":["id"],"type":"object"})",
     with_call<mission_get>},
    {"mission_create", project, kOwnProject,
     "Hand a piece of work to a new mission that another agent works on in a worktree of its own; Brindlemor starts, checks and merges it and tells you how it ended.",
     R"({"properties":{"after":{"description":"Missions that must be merged before this one starts.","items":{"type":"integer"},"type":"array"},"criteria":{"description":"Completion criteria, each with a shell check that exits 0 only when it holds.","items":{"properties":{"check":{"description":"Shell command that exits 0 only when it holds.","type":"string"},"quiet":{"description":"Highest 1-minute load per CPU its check may run at; it then runs alone after the others.","type":"number"},"text":{"description":"What must hold, one sentence.","type":"string"}},"required":["text"],"type":"object"},"type":"array"},"display_title":{"description":"The title every screen shows, when title is in another language.","type":"string"},"engine":{"description":"The agent tool; omitted, the user's first agent with usage left.","enum":["claude","codex","antigravity","grok","muse"],"type":"string"},"goal":{"description":"What the mission has to achieve, with everything its agent needs to know.","type":"string"},"project":{"description":"The target project's hub key, name or folder; default this project.","type":"string"},"title":{"description":"A short name in the app's language.","type":"string"}},"required":["goal"],"type":"object"})",
     with_context<mission_create>},
    {"writing_guide", project, kOwnProject,
     "The user's writing rules, in the user's language: read them once before the first text the user reads.",
     R"({"properties":{},"type":"object"})",
     guide_call},
    {"message_read", project, kFollowsRename,
     "Read a channel of the project: the newest 50 messages, the messages after one you have seen, or a search for words over the whole channel. Each line starts with the message's id in brackets; pass it as reply_to of message_post to answer that message.",
     R"({"properties":{"after":{"description":"Show the messages that follow this id.","type":"integer"},"channel":{"description":"The channel; general when omitted.","type":"string"},"project":{"description":"Another project's hub key, name or folder.","type":"string"},"query":{"description":"Words every message found holds, in any case; at most 50 matches, newest first.","type":"string"}},"type":"object"})",
     with_context<message_read>},
    {"message_post", project, kFollowsRename,
     "Post a short message to a channel of the project: at most 3 sentences and 300 characters, written by the writing guide. Answer a message with reply_to; ask the user a question with up to 4 answer buttons in choices, and the user's pick comes back to you as a reply.",
     R"({"properties":{"channel":{"description":"The channel; general when omitted. A name starting with @ is the direct line to that agent.","type":"string"},"choices":{"description":"Up to 4 short answers the user can pick with one press, each at most 40 characters.","items":{"type":"string"},"maxItems":4,"type":"array"},"project":{"description":"Another project's hub key, name or folder.","type":"string"},"reply_to":{"description":"The id of the message this one answers, the number message_read shows in brackets.","type":"integer"},"text":{"description":"The message.","type":"string"}},"required":["text"],"type":"object"})",
     with_context<message_post>},
    {"message_withdraw", project, kFollowsRename,
     "Take back your own question with answer buttons once it needs no answer: its buttons come down and nothing is announced. A question the user already answered cannot be withdrawn.",
     R"({"properties":{"channel":{"description":"The question's channel; general when omitted.","type":"string"},"id":{"description":"The question's message id, the number message_read shows in brackets.","type":"integer"},"project":{"description":"Another project's hub key, name or folder.","type":"string"},"reason":{"description":"Why it needs no answer, one line of at most 120 characters; the user sees it when opening the folded question.","maxLength":120,"type":"string"}},"required":["id"],"type":"object"})",
     with_context<message_withdraw>},
    {"mission_progress", project, kFrameDefault,
     "Leave a one-line note of what the mission is doing now, at most 500 characters; the board card and the sidebar show it with its time. It posts nothing and tells nobody, and a note alone never ends your turn: keep working. Write the titles, progress notes and alert text the user reads in the app's language ({language}), not in English for GitHub: Brindlemor shows them as they are.",
     R"({"properties":{"id":{"description":"The mission number; the mission this session works on when left out.","type":"integer"},"note":{"description":"What the mission is doing now, one line of at most 500 characters.","type":"string"},"project":{"description":"Another project's hub key, name or folder.","type":"string"}},"required":["note"],"type":"object"})",
     with_context<mission_progress>},
    {"mission_define", project, kFrameDefault,
     "Record the completion criteria of a mission, each with a check command, or replace the check of one criterion with proof that the old one is broken.",
     R"({"properties":{"check":{"description":"The new check command, with replace_criterion.","type":"string"},"criteria":{"description":"Completion criteria, each with a shell check that exits 0 only when it holds.","items":{"anyOf":[{"type":"string"},{"properties":{"check":{"description":"Shell command that exits 0 only when it holds.","type":"string"},"quiet":{"description":"Highest 1-minute load per CPU its check may run at; it then runs alone after the others.","type":"number"},"text":{"description":"What must hold, one sentence.","type":"string"}},"required":["text"],"type":"object"}]},"type":"array"},"display_title":{"description":"New title shown in the app.","type":"string"},"id":{"description":"The mission number.","type":"integer"},"new_check":{"description":"The same as check.","type":"string"},"project":{"description":"Another project's hub key, name or folder.","type":"string"},"proof_tree":{"description":"Extra proof handed to the replacement check.","type":"string"},"reason":{"description":"Why an existing check is broken; needed to change one.","type":"string"},"replace_criterion":{"description":"The number of the criterion whose check is replaced.","type":"integer"},"title":{"description":"New title of the mission.","type":"string"}},"required":["id"],"type":"object"})",
     with_context<mission_define>},
    {"mission_check", project, kOwnProject,
     "Run your mission's checks on the code now in your worktree with the merge gate's runner before mission_finish; passes stay kept for the gate, and a check that also passes on the base commit counts as failed.",
     R"({"properties":{"id":{"description":"The mission number; your session's open mission when left out.","type":"integer"}},"type":"object"})",
     with_context<mission_check>},
    {"mission_finish", project, kOwnProject,
     "Declare your mission done: Brindlemor checks its criteria, commits, merges or pushes when your turn ends.",
     R"({"properties":{"body":{"description":"The pull request description, in English.","type":"string"},"commit":{"description":"The commit line, in English.","type":"string"},"id":{"description":"The mission number.","type":"integer"},"next":{"description":"The text of a suggested follow-up ticket.","type":"string"},"summary":{"description":"What was done, in the user's language.","type":"string"},"update":{"description":"A suggested ticket in to do that next rewrites.","type":"integer"},"watch":{"description":"Something the project should keep watching once the mission lands."},"withdraw":{"description":"Suggested tickets in to do to withdraw.","items":{"type":"integer"},"type":"array"}},"required":["id"],"type":"object"})",
     with_context<mission_finish>},
    {"doc_list", project, kFrameDefault,
     "List the project's documents (the notes in the app), most recently changed first, each under the document it sits in, with its ID (doc:3f9a2c).",
     R"({"properties":{"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"}},"type":"object"})",
     with_call<doc_list>},
    {"doc_read", project, kFrameDefault,
     "Read one of the project's documents, followed by the open comments the user left on it.",
     R"({"properties":{"name":{"description":"The document's name, or its ID (doc:3f9a2c).","type":"string"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"}},"required":["name"],"type":"object"})",
     with_call<doc_read>},
    {"doc_move", project, kOwnProject,
     "Move a document, with the documents under it and its comments, to another project's notes, such as the user's own papers to the \"career\" project.",
     R"({"properties":{"name":{"description":"The document's name, or its ID (doc:3f9a2c).","type":"string"},"project":{"description":"The project to move it to: its hub key, name, or folder path.","type":"string"}},"required":["name","project"],"type":"object"})",
     with_context<doc_move>},
    {"doc_comment", project, kFrameDefault,
     "Answer or resolve a comment the user left on a passage of a document (doc_read lists the open ones with their ids), or comment on words of a document yourself. Resolve a comment once what it asks is done in the document.",
     R"({"properties":{"id":{"description":"The comment to answer or resolve.","type":"string"},"name":{"description":"The document's name, or its ID (doc:3f9a2c).","type":"string"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"},"quote":{"description":"For a new comment: the exact words of the document it is on.","type":"string"},"resolve":{"description":"Mark the comment resolved.","type":"boolean"},"text":{"description":"The reply, or the new comment.","type":"string"}},"required":["name"],"type":"object"})",
     with_context<doc_comment>},
    {"doc_write", project, kOwnProject,
     "Write a document into the project's notes, which the user reads in the app: a new one or the whole new text of one, under a new name with rename, or under another document with parent. Use it, not a Markdown file in the repository, for any document the user asks for. A document written during a mission goes to the Trash when the mission is merged unless keep is true. Another project, \"career\", holds the user's own papers (a job hunt, an interview, pay or benefits). A new document that looks like one is sent back without it.",
     R"({"properties":{"here":{"description":"True keeps a document that only looks personal in this project, since it is this project's work.","type":"boolean"},"keep":{"description":"Keep the document in the project's notes after its mission is merged.","type":"boolean"},"name":{"description":"The document's name, or its ID (doc:3f9a2c).","type":"string"},"parent":{"description":"The document to put it under; empty puts it at the top. Left out, a new project document goes under the folder its name fits.","type":"string"},"project":{"description":"Optional: another project to write it to, such as \"career\" for the user's own papers (a job hunt, an interview, pay or benefits).","type":"string"},"rename":{"description":"A new name for the document.","type":"string"},"text":{"description":"The whole text, in Markdown.","type":"string"}},"required":["name"],"type":"object"})",
     with_context<doc_write>},
    {"polish", polish, kFrameDefault,
     "Run the built-in polish skill over a text the user will read, before you post or save it. It fixes Korean particle pairs and trailing spaces, lists the stock phrases it finds with what to write instead, and gives the writing rules for the language. Rewrite the text yourself; a text that still holds a flagged phrase is sent back once.",
     R"({"properties":{"language":{"description":"The text's language as a code or name; the app's language when omitted.","type":"string"},"text":{"description":"The text to polish.","type":"string"}},"required":["text"],"type":"object"})",
     polish_call},
    {"hq_list", hq, kFrameDefault,
     "List the HQs with their projects and how many missions run, wait for the user or are blocked in each, what the Zoderiz UD remembers, and its last orders. Needs approval level all, since it spans projects.",
     R"({"properties":{},"required":[],"type":"object"})",
     hq_call},
    {"hq_put", hq, kFrameDefault,
     "Create or change an HQ. Only the user changes HQs, on the HQ page or the phone: this is always refused for agents, so tell the user what to change instead.",
     R"({"properties":{"hq":{"description":"The HQ's id or name, to change it.","type":"string"},"name":{"description":"The HQ's name.","type":"string"},"projects":{"description":"Projects to put under the HQ.","items":{"type":"string"},"type":"array"},"purpose":{"description":"What the HQ is for.","type":"string"},"remove":{"description":"Projects to take out of the HQ.","items":{"type":"string"},"type":"array"}},"required":[],"type":"object"})",
     hq_call},
    {"hq_remove", hq, kFrameDefault,
     "Disband an HQ. Only the user does this: always refused for agents.",
     R"({"properties":{"hq":{"description":"The HQ's id or name.","type":"string"}},"required":["hq"],"type":"object"})",
     hq_call},
    {"hq_order", hq, kFrameDefault,
     "Give the Zoderiz UD an order in plain words, across all projects: it decides at once where the order goes (a mission in a project, a reply, a status report) and the answer says what became of it. Needs approval level all.",
     R"({"properties":{"order":{"description":"The order, in plain words.","type":"string"}},"required":["order"],"type":"object"})",
     hq_call},
    {"hq_memory", hq, kFrameDefault,
     "Read what the Zoderiz UD remembers about the user. Changing it is the user's: remember and forget are refused for agents.",
     R"({"properties":{"forget":{"description":"A memo's number to forget (refused for agents).","type":"integer"},"remember":{"description":"A fact to remember (refused for agents).","type":"string"}},"required":[],"type":"object"})",
     hq_call},

    // Names of groups whose bodies are not part of this build.
    {"issue_assign", project},
    {"issue_create", project},
    {"channel_list", project},
    {"channel_rename", project},
    {"project_show", project},
    {"arch_map_read", project},
    {"mission_list", project},
    {"mission_diet", project},
    {"mission_abort", project, kOwnProject},
    {"calendar_add", calendar},
    {"calendar_list", calendar},
    {"calendar_block", calendar},
    {"calendar_update", calendar},
    {"calendar_remove", calendar},
    {"crm_add", crm},
    {"crm_list", crm},
    {"crm_update", crm},
    {"crm_remove", crm},
    {"social_listen", crm},
    {"mail_list", mail, kFrameDefault,
     "List the user's mail kept by Brindlemor, newest first, one line per mail with its number in brackets; new mail is fetched first when the last sync is over two minutes old.",
     R"({"properties":{"account":{"description":"Only this account: its address or label.","type":"string"},"after_id":{"description":"Only mail numbered above this one.","type":["integer","string"]},"folder":{"description":"The folder or role: inbox (default), sent, drafts, archive, trash, spam, starred or all.","type":"string"},"from":{"description":"Words in the sender's name or address.","type":"string"},"limit":{"description":"How many mails, 1 to 100 (default 20).","type":["integer","string"]},"offset":{"description":"Skip this many mails.","type":["integer","string"]},"older":{"description":"Fetch older mail from the server first.","type":"boolean"},"search":{"description":"Words in sender, subject or text.","type":"string"},"sync":{"description":"Fetch new mail first (yes) or never (no); left out, by the age of the last sync.","type":"boolean"},"unread":{"description":"Only unread mail.","type":"boolean"}},"type":"object"})",
     mail_call},
    {"mail_read", mail, kFrameDefault,
     "Read one of the user's mails, kept by Brindlemor, by its number from mail_list; it is marked read unless keep_unread is set.",
     R"({"properties":{"id":{"description":"The mail's number, as mail_list shows it in brackets (12 or mail:12).","type":["integer","string"]},"keep_unread":{"description":"Leave the mail unread.","type":"boolean"}},"required":["id"],"type":"object"})",
     mail_call},
    {"mail_send", mail, kFrameDefault,
     "Send a plain-text mail from one of the user's connected accounts, or answer a kept mail with reply_to (its sender, subject and thread are taken over); files in the project can be attached.",
     R"({"properties":{"attachments":{"description":"Paths of files to attach, inside the project or Brindlemor's mail-files folder.","items":{"type":"string"},"type":"array"},"body":{"description":"The text of the mail.","type":"string"},"cc":{"description":"Addresses to copy, separated by commas.","type":"string"},"from":{"description":"The sending account's address or label; left out, the account that answers or last wrote to the recipients.","type":"string"},"reply_to":{"description":"The number of the mail to answer, from mail_list.","type":["integer","string"]},"subject":{"description":"The subject; a reply takes Re: and the answered subject.","type":"string"},"to":{"description":"Addresses to send to, separated by commas; a reply goes to the answered mail's sender.","type":"string"}},"required":["body"],"type":"object"})",
     mail_call},
    {"mail_mark", mail, kFrameDefault,
     "Mark the user's mail read, unread, starred, unstarred, archived or trashed: one mail by id, several by ids, or every kept mail matching the filters; the mail server follows.",
     R"({"properties":{"account":{"description":"Filter: the account's address or label.","type":"string"},"action":{"description":"What to do.","enum":["read","unread","star","unstar","archive","trash"],"type":"string"},"folder":{"description":"Filter: the folder or role (default inbox).","type":"string"},"from":{"description":"Filter: words in the sender's name or address.","type":"string"},"id":{"description":"One mail's number from mail_list.","type":["integer","string"]},"ids":{"description":"Several mails' numbers from mail_list.","items":{"type":["integer","string"]},"type":"array"},"search":{"description":"Filter: words in sender, subject or text.","type":"string"},"unread":{"description":"Filter: only unread mail.","type":"boolean"}},"required":["action"],"type":"object"})",
     mail_call},
    {"mail_attachment", mail, kFrameDefault,
     "Save the files attached to one of the user's mails, by its number from mail_list: without a path into Brindlemor's mail-files folder, else into the project; the answer says where each file went.",
     R"({"properties":{"id":{"description":"The mail's number, as mail_list shows it in brackets (12 or mail:12).","type":["integer","string"]},"name":{"description":"Only this file: its name as mail_read lists it, or its number from 1.","type":"string"},"path":{"description":"A folder ending in / or, for one file, the file's path; relative paths are taken in the project.","type":"string"}},"required":["id"],"type":"object"})",
     mail_call},
    {"search", search, kFrameDefault,
     "Find records across every feature of Brindlemor holding all the given words (any case): issues, docs, messages, missions, workflows, bots, scheduled tasks, calendar events, CRM records and mail. Best first: words in a title count most. Each hit is one line: its reference (BRI-12, doc:3f9a2c, msg:#general/1234, mission:12, wf:3, task:ab12cd, event:<id>, crm:<id>, mail:<id>, @bot), its kind, its title and a snippet.",
     R"({"properties":{"kinds":{"description":"Only these kinds. Every kind when left out.","items":{"type":"string"},"type":["array","string"]},"limit":{"description":"The most hits to list: 30 when left out, at most 200.","type":"integer"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"},"query":{"description":"The words to find, such as Acme renewal.","type":"string"}},"required":["query"],"type":"object"})",
     search_call},
    {"backlinks", search},
    {"schedule_add", schedule},
    {"schedule_list", schedule},
    {"schedule_update", schedule},
    {"schedule_cancel", schedule},
    {"list_apps", app, kFrameDefault, computer::kAppToolTexts[0].description, computer::kAppToolTexts[0].input_schema, app_call},
    {"get_app_state", app, kFrameDefault, computer::kAppToolTexts[1].description, computer::kAppToolTexts[1].input_schema, app_call},
    {"click", app, kFrameDefault, computer::kAppToolTexts[2].description, computer::kAppToolTexts[2].input_schema, app_call},
    {"set_value", app, kFrameDefault, computer::kAppToolTexts[3].description, computer::kAppToolTexts[3].input_schema, app_call},
    {"app_do", app, kFrameDefault, computer::kAppToolTexts[4].description, computer::kAppToolTexts[4].input_schema, app_call},
    {"settings_get", settings},
    {"settings_set", settings},
    {"vault_list", vault, kFrameDefault,
     "List what the user saved in the right sidebar's 'Info' tab (정보) for agents, read live without resuming the session: each item's name and kind (login, note, env, file, document, card, bank, ssh), never a secret. Read one with vault_get.",
     R"({"properties":{},"type":"object"})",
     vault_call},
    {"vault_get", vault, kFrameDefault,
     "Read one saved item of the right sidebar's 'Info' tab by its name, live without resuming the session, as vault_list shows it, such as an address note or a login. Secrets stay hidden: a password or card number is typed into a page with \"{{vault:<name>}}\" in browser_type, and a saved env variable is refreshed live as $NAME in shell commands. Pass reveal true only when the value itself must go into a command, document or message the user asked for.",
     R"({"properties":{"name":{"description":"The item's name, as vault_list shows it.","type":"string"},"reveal":{"description":"Show the secret itself. Leave out unless it must be read.","type":"boolean"}},"required":["name"],"type":"object"})",
     vault_call},
    {"vault_put", vault, kFrameDefault,
     "Save one item in the project's 'Info' tab (정보) for later sessions and workflows: a note (such as an address), a variable (env, read as $NAME) or a login. A new item is kept for this project only; an item of the same name and kind is changed. Cards, bank accounts, SSH hosts and files are saved only by the user. The value is never shown back.",
     R"({"properties":{"kind":{"description":"note (default), env or login.","enum":["note","env","login"],"type":"string"},"name":{"description":"The item's name, as vault_list will show it.","type":"string"},"url":{"description":"A login's site.","type":"string"},"username":{"description":"A login's username.","type":"string"},"value":{"description":"The note's text, the variable's value, or the login's password.","type":"string"}},"required":["name"],"type":"object"})",
     vault_call},
    {"template_list", templates},
    {"template_apply", templates},
    {"template_export", templates},
    {"template_preview", templates},
    {"alert_list", alerts},
    {"alert_answer", alerts},
    {"bot_ask", bots, kFrameDefault,
     "Hand a request straight to one of the project's bots: it takes it on as its own mission, says so in the channel and posts the outcome there when the mission ends.",
     R"({"properties":{"bot":{"description":"The bot's name.","type":"string"},"channel":{"description":"The channel where the bot answers (default general).","type":"string"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"},"ref":{"description":"An item to hand along: an issue key, a mission, a document, a commit, a web page ...","type":"string"},"request":{"description":"What the bot should do.","type":"string"}},"required":["bot","request"],"type":"object"})",
     bot_call},
    {"bot_list", bots, kFrameDefault,
     "List the bots this project can call (its own and the ones shared by all projects): name, engine, what it watches, role, and the missions each has open here.",
     R"({"properties":{"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"}},"type":"object"})",
     bot_call},
    {"bot_look", bots},
    {"bot_emit", bots, kFrameDefault,
     "Publish an event for the project's bots (a one-word topic such as deploy.failed and a message): the bots that watch events wake on it at once.",
     R"({"properties":{"message":{"description":"What happened, in one line.","type":"string"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"},"ref":{"description":"An item the event is about: an issue key, a mission, a document, a commit, a web page.","type":"string"},"source":{"description":"Who tells it; the event is signed with your name either way.","type":"string"},"topic":{"description":"One word, such as deploy.failed.","type":"string"}},"required":["topic","message"],"type":"object"})",
     bot_call},
    {"bot_alert", bots, kFrameDefault,
     "Bots only: put a card at the bottom right of the user's Brindlemor window, like the update notice, that stays until the user opens or closes it. Use it from a bot's mission for what the user must see now: a result they asked to be told about, a question that blocks the work, a failure. Not for progress: the bot already posts the mission's outcome, and an alert, when it ends. Signed with the bot's name; 'Open' goes to the channel the bot was asked in. Write the titles, progress notes and alert text the user reads in the app's language, not in English for GitHub: Brindlemor shows them as they are. Commit lines and pull requests stay in English.",
     R"({"properties":{"level":{"description":"The card's color. Defaults to info.","enum":["info","done","problem"],"type":"string"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"},"text":{"description":"One or two sentences more, if needed, in the user's language too.","type":"string"},"title":{"description":"What the user should know, in one line of the user's language.","type":"string"}},"required":["title"],"type":"object"})",
     bot_call},
    {"bot_check", bots},
    {"bot_watch", bots, kFrameDefault,
     "Turn a bot's own watching on or off; with it off the bot acts only when it is named.",
     R"({"properties":{"name":{"description":"The bot's name.","type":"string"},"on":{"description":"true to watch, false to act only when named.","type":"boolean"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"}},"required":["name","on"],"type":"object"})",
     bot_call},
    {"bot_create", bots},
    {"bot_remove", bots},
    {"bot_events", bots, kFrameDefault,
     "List the project's recent bot events, oldest first: number, topic, who published it, message and item.",
     R"({"properties":{"limit":{"description":"Only the newest this many.","type":"integer"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"},"topic":{"description":"Only events of this topic; * and ? match any text, as in deploy.*.","type":"string"}},"type":"object"})",
     bot_call},
    {"bot_trigger", bots},
    {"bot_webhook", bots},
    {"bot_from_workflow", bots, kFrameDefault,
     "Make a saved workflow that polls on its routine watch on its own: a watch that runs the whole workflow becomes the workflow's own trigger (no bot is made); a workflow whose work is one agent step with a check becomes a bot that takes the work on. Only the polling routine is turned off or kept as a safety net; the workflow and its runs stay.",
     R"({"properties":{"id":{"description":"The workflow's number (workflow_list).","type":"integer"},"name":{"description":"The watcher's name; left out, one is made from the workflow's name.","type":"string"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"},"watch":{"description":"What to watch, in the shape of a bot's watch, such as {\"sources\":[\"files\"],\"paths\":[\"src/\"]} or {\"refs\":[\"origin/main\"]}; left out, the workflow's agent step check is watched.","type":"object"}},"required":["id"],"type":"object"})",
     bot_call},
    {"workflow_list", workflows, kFrameDefault,
     "List the project's Brindlemor workflows (the app's 'Workflows' page): number, name, step count, routine, folder and how the last run went. In this app \"workflow\" means these.",
     R"({"properties":{"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"}},"type":"object"})",
     workflow_list_call},
    {"workflow_get", workflows, kFrameDefault,
     "Read one Brindlemor workflow: its steps, its routine, and its last run with each step's state and output.",
     R"~({"properties":{"id":{"type":"integer"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"}},"required":["id"],"type":"object"})~",
     workflow_get_call},
    {"workflow_put", workflows, kFrameDefault,
     "Create a Brindlemor workflow, or replace the steps and routine of the one with this name. Steps run from the top in the project folder and the run stops at the first that fails. Saving is enough: it is not run, and needs no run to be set; the reply says when its routine runs it first.",
     R"~({"properties":{"folder":{"description":"Optional folder the app's left column groups it in, such as \"Release\". Left out, a workflow keeps the folder it has; \"\" takes it out of its folder.","type":"string"},"name":{"type":"string"},"notify":{"description":"Optional: the name of a bot (bot_list) woken with every run's result, with ref run:<workflow>/<run>. \"\" takes it off.","type":"string"},"on_fail":{"description":"Optional: the name of a bot (bot_list) woken when a run fails, with ref run:<workflow>/<run>. \"\" takes it off.","type":"string"},"pin_time":{"description":"Optional, for a daily or weekly routine. When true, pins this workflow's scheduled clock time so Zoderiz UD's automatic schedule distribution never moves it. False by default.","type":"boolean"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"},"retries":{"description":"Optional, for a daily routine. A run that fails is run once more six hours later the same day. On by default; false turns it off, true on again. Left out, it stays as it is.","type":"boolean"},"routine":{"description":"Optional, when it runs by itself: {\"kind\":\"none\"}, {\"kind\":\"daily\",\"hour\":9,\"minute\":0}, {\"kind\":\"weekly\",\"weekdays\":[2,6],\"hour\":9,\"minute\":0} (1 is Sunday), or {\"kind\":\"every\",\"minutes\":60} (add \"from\":0,\"to\":20 to repeat only between those hours). Left out, a workflow of that name keeps the routine it has; a new one gets none.","type":"object"},"steps":{"description":"Each {\"kind\":\"shell\",\"command\":\"...\"} or {\"kind\":\"agent\",\"engine\":\"claude\" or \"codex\",\"prompt\":\"...\"}. An agent step may add \"effort\": \"low\", \"medium\", \"high\", \"xhigh\" or \"max\" (how hard it thinks; left out, the agent's default), \"unless\": a command line run first in the project folder that skips the step without starting the agent when it ends with status 0 (any other status runs the agent), so a run with nothing for the agent costs none, and \"goalLoop\": true to keep iterating until the agent outputs BRINDLEMOR-GOAL-COMPLETE (capped at 3 no-progress rounds or 6 hours). {\"kind\":\"bot\",\"bot\":\"reviewer\",\"prompt\":\"...\"} hands the prompt to that bot (one bot_list shows) as an automatic mission, as @reviewer in a channel does; the run goes on without waiting and the bot posts the outcome in #general. Add \"wait\":true when later steps build on the bot's work: the run holds until its mission is merged (6 hours at most) and fails the step, skipping the rest, when the mission is removed or still not merged then (a stopped mission is waited on, as the app takes it up again). Once it is merged, later shell and agent steps get $BRINDLEMOR_BOT_MISSION, $BRINDLEMOR_BOT_COMMIT (the merge commit), $BRINDLEMOR_BOT_BRANCH and $BRINDLEMOR_BOT_SUMMARY, an agent step reads them after its prompt, and a later bot step's mission reads its number and merge commit in its goal (the request posted in the channel stays as written).","items":{"type":"object"},"type":"array"},"suggests":{"description":"Optional. A run that succeeds leaves the follow-up its steps recommend (a line starting with BRINDLEMOR-NEXT:, which every agent step is asked for) in the issue board's to do, tagged as suggested, one per workflow. On by default; false turns it off, true on again. Left out, it stays as it is.","type":"boolean"},"target":{"description":"With template: what it is made for, such as the industry, region and size of the leads to find.","type":"string"},"template":{"description":"Optional, in place of name and steps: a built-in template workflow_list ends with, such as \"find-leads\", made for the target given.","type":"string"},"trigger":{"description":"Optional: when the workflow runs on its own, with no model and no bot: the shape of a bot's watch without action, such as {\"refs\":[\"origin/main\"]}, {\"sources\":[\"files\"],\"paths\":[\"src/\"]}, {\"sources\":[\"github\"]}, {\"urls\":[\"https://...\"]}, {\"sources\":[\"events\"],\"topics\":[\"deploy.*\"]} or a probe. It is read in the same pass as the bots' watches, so a quiet tick reads nothing; the news lines reach the run. A polling every routine is then left to it; a daily or weekly one stays as a safety net. null takes it off.","type":"object"},"trigger_paused":{"description":"Optional: true pauses the workflow's trigger without deleting its configuration; false resumes it.","type":"boolean"}},"type":"object"})~",
     workflow_put_call},
    {"workflow_run", workflows, kFrameDefault,
     "Start a run of a Brindlemor workflow, as its Run button does, when the user asks for a run now; not after workflow_put to try it. It returns at once and the run goes on by itself; workflow_get shows each step's result.",
     R"~({"properties":{"id":{"type":"integer"},"project":{"description":"Another project's hub key, name, or folder path (omit for the current project).","type":"string"}},"required":["id"],"type":"object"})~",
     workflow_run_call},
    {"agent_spawn", helpers, kFrameDefault,
     "Start a helper agent on one independent part of your job (one site, one form, one search); it works in parallel with you and reports back. Give it everything it needs in task. Collect its report with agent_wait.",
     R"({"properties":{"engine":{"description":"The helper's agent tool (default: your own).","enum":["claude","codex","antigravity","grok"],"type":"string"},"max_minutes":{"description":"Minutes the helper may work before it is stopped (default 15, at most 60).","type":"integer"},"model":{"description":"The model the helper's tool uses (default: the tool's own).","type":"string"},"name":{"description":"A short label the user sees for the helper.","type":"string"},"task":{"description":"Everything the helper needs to do its part, on its own.","type":"string"}},"required":["name","task"],"type":"object"})",
     helper_call},
    {"agent_wait", helpers, kFrameDefault,
     "Wait for your helper agents and return their reports; helpers still running are named, so call again to keep waiting.",
     R"({"properties":{"agents":{"description":"The helpers' numbers (default: all of yours).","items":{"type":"integer"},"type":"array"},"timeout_seconds":{"description":"Seconds to wait at most (default 40, at most 50).","type":"integer"}},"required":[],"type":"object"})",
     helper_call},
    {"agent_stop", helpers, kFrameDefault,
     "Stop one of your helper agents.",
     R"({"properties":{"agent":{"description":"The helper's number, as agent_spawn gave it.","type":"integer"}},"required":["agent"],"type":"object"})",
     helper_call},
};
// clang-format on

// A name without a row belongs to the project group when it has one of these prefixes.
constexpr std::string_view kProjectPrefixes[] = {"issue_", "message_", "doc_", "arch_map_",
                                                 "channel_", "project_", "mission_", "writing_"};

}  // namespace

// The span looks into a constant table with static storage, so it and pointers to its rows stay
// valid for the whole run, and nobody has to free them. The rows come in table order and include
// those with only a name and a group, such as calendar_add and bot_look. Code that walks the span
// to list or run tools must expect rows for which no description, schema or handler was given.
std::span<const ToolRow> tool_rows() { return kToolRows; }

// Finds a row by its exact name, with case and every character counting: "issue_get" is found,
// "Issue_get" and "issue_get " are not. A pointer that is not null says only that the name is in
// the table, not that the tool can run. "issue_create" has a row but was given no handler, so a
// caller that wants to run the tool must test the handler too. The pointer leads into the static
// table and must not be freed.
const ToolRow* find_tool_row(std::string_view name) {
  // The scan follows table order and stops at the first match. Names must be unique: a second row
  // with the same name would still show up in tool_rows, but could never be found here, so its
  // handler and group would have no effect on lookups. Lengths are compared before the text, so
  // "issue_get", with 9 characters, is passed over at once when "issue_list", with 10, is wanted;
  // only names of equal length, such as "mail_read" and "mail_list", have their characters
  // compared.
  for (const auto& row : kToolRows)
    if (row.name.size() == name.size() && row.name == name) return &row;
  // Null is an ordinary outcome, since names come from the client and can be anything, including
  // the empty string that answer_tools_call passes when a request has no name. Callers have to
  // test for it before they read the row; tool_group does so and falls back on the name's prefix.
  return nullptr;
}

// Gives a group for any name, known or not, in three steps: the table, then the two prefixes that
// are kept out, then the project prefixes. "workflow_run" has a row and gives workflows;
// "workflow_stop" has none and gives none; "issue_close" has none but gives project; "hello" gives
// none. The order matters, because the later steps judge by the prefix alone and would be wrong
// for names that the table lists under another group.
ToolGroup tool_group(std::string_view name) {
  // The table wins over the prefix rules. "bot_ask" gets the group bots from its row, although the
  // next step would answer none for the same prefix, and "polish" gets its own group although no
  // prefix covers it. A new tool therefore needs a row before it can belong to any group but
  // project.
  if (const ToolRow* row = find_tool_row(name)) return row->group;
  // Holds an unknown bot_ or workflow_ name out of the project group, whatever the prefix list
  // contains. A misspelt "bot_askk" comes out as none, while the equally unknown "doc_reed" comes
  // out as project. Names of these two families that do have a row never get this far.
  if (name.starts_with("bot_") || name.starts_with("workflow_")) return none;
  // The underscore is part of each prefix, so "doc_reed" matches "doc_" while "docs" and
  // "document" do not. A name that consists of the prefix alone, such as "issue_", matches too,
  // and an empty name matches nothing. Other families have no entry in the list: an unknown
  // "mail_forward" or "vault_drop" ends up as none, unlike an unknown "channel_" or "mission_"
  // name.
  bool hub_prefix = std::any_of(std::begin(kProjectPrefixes), std::end(kProjectPrefixes),
                                [&](std::string_view prefix) { return name.starts_with(prefix); });
  // Both results are enumerators of ToolGroup, brought in by the using enum above the table;
  // project is not a variable here. A result of project does not prove that the tool exists: for
  // "issue_close" this returns project while find_tool_row returns null. Code that gets a group
  // from here and then wants the row has to test the row separately.
  return hub_prefix ? project : none;
}

}  // namespace bm::mcp
