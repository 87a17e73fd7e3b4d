/*
 * Drives the companion's MCP server as a child process and checks the text an agent gets back from
 * its tools. A test first fills the hub folder and the owner file with own_session and put_issue,
 * then calls start, then sends JSON-RPC with request or, for one tool, with call, which yields an
 * Answer of text and error flag. The server shares the hub with the test through files alone, so
 * issues put after start are seen as well. Where a test needs the finished log or broker traffic,
 * it closes the server's input and waits for it to exit first.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "agent/ipc_owner.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "hub_session.h"
#include "store/store_json.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/paths.h"
#include "test_broker.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;

using IssueTools = testing::HubSession;

// Compares the whole list at once, so a tool added, dropped or moved on the server needs the same
// change here.
TEST_F(IssueTools, InsideTheAppTheIssueToolsAreListed) {
  start();
  Json tools = request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}})["result"]["tools"];
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"].get<std::string>());
  EXPECT_EQ(names,
            (std::vector<std::string>{"issue_get", "issue_list", "issue_update", "issue_take", "mission_get", "mission_create", "writing_guide",
                                      "message_read", "message_post", "message_withdraw", "mission_progress",
                                      "mission_define", "mission_check", "mission_finish", "doc_list", "doc_read", "doc_move", "doc_comment", "doc_write", "polish", "hq_list",
                                      "hq_put", "hq_remove", "hq_order", "hq_memory", "mail_list", "mail_read", "mail_send", "mail_mark", "mail_attachment", "search",
                                      "list_apps", "get_app_state", "click", "set_value", "app_do", "vault_list", "vault_get", "vault_put", "bot_ask",
                                      "bot_list", "bot_emit", "bot_alert", "bot_watch", "bot_events", "bot_from_workflow", "workflow_list", "workflow_get", "workflow_put", "workflow_run", "agent_spawn", "agent_wait",
                                      "agent_stop"}));
  // Index 0 is issue_get by the order checked above, and an id is the one argument it insists on.
  EXPECT_EQ(tools[0]["inputSchema"]["required"], Json::array({"id"}));
}

// start(false) runs the server as if outside the app. Hidden tools can still be called by name,
// and the answer then depends on the family: known ones explain that they need the app, names the
// server does not offer are plainly unknown.
TEST_F(IssueTools, OutsideTheAppOnlyPolishIsListedAndProjectToolsAreRefused) {
  start(false);
  Json listed = request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}})["result"]["tools"];
  // An assertion rather than an expectation, because the next line indexes the first element.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "polish");
  // Issue and bot tools share this wording; the vault and the helper agents have refusals of their
  // own in the table.
  const std::string project_refusal = "Project tools only work when the agent runs inside the Brindlemor app.";
  struct {
    std::string_view name;
    Answer answer;
  } cases[] = {
      {"issue_list", err(project_refusal)},
      {"bot_list", err(project_refusal)},
      {"vault_get", err("Saved info can only be read by agents inside the Brindlemor app.")},
      {"agent_spawn", err("Helper agents only work when the agent runs inside the Brindlemor app.")},
      {"calendar_list", err("Unknown tool \"calendar_list\".")},
      {"settings_get", err("Unknown tool \"settings_get\".")},
      {"template_list", err("Unknown tool \"template_list\".")},
      {"bot_nonsense", err("Unknown tool \"bot_nonsense\".")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name), c.answer) << c.name;
}

// What tools/list offers, inside the app and outside it, the same server runs: no listed
// name ends as an unknown tool.
TEST_F(IssueTools, EveryListedToolReachesItsBody) {
  // Helper tools ask the desktop program; this one answers every request at once.
  testing::TestBroker broker(ipc.path(), [](const Json&) { return testing::TestBroker::ok("answered"); });
  // The owner file is there for both rounds, so what differs between them is the flag given to
  // start.
  own_session();
  for (bool inside_app : {true, false}) {
    start(inside_app);
    Json tools = request({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}})["result"]["tools"];
    // A floor and not the exact count: it keeps the loop below from passing on a list that came
    // back nearly empty.
    ASSERT_GE(tools.size(), inside_app ? 16u : 1u);
    for (const auto& tool : tools) {
      std::string name = tool["name"].get<std::string>();
      // The tools are called without arguments, so many may answer with a complaint about a
      // missing one. That still proves the name was dispatched; the unknown-tool text is the one
      // answer that fails.
      EXPECT_NE(call(name).text, fmt::format("Unknown tool \"{}\".", name)) << name;
    }
    // Ends the first server cleanly before the next round starts one with the other flag. Closing
    // its input is the signal to stop, and exit code 0 shows it left by itself.
    server->close_input();
    EXPECT_EQ(server->wait(), 0);
    server.reset();
  }
}

// The owner file here names an author and nothing else, no hub directory and no project. Tools
// that need more refuse with the text of their own family, while vault_get gets past its gate and
// complains about its missing name argument.
TEST_F(IssueTools, AnOwnerFileWithoutARecordGetsOnlyTheLooseGates) {
  own_session({{"author", "ada"}});
  start();
  struct {
    std::string_view name;
    Answer answer;
  } cases[] = {
      {"template_list", err("System templates can only be used by agents inside the Brindlemor app.")},
      {"alert_list", err("The alerts page can only be read by agents inside the Brindlemor app.")},
      {"issue_create", err("Project tools only work when the agent runs inside the Brindlemor app.")},
      // The vault's gate is the owner file alone: the tool itself answers.
      {"vault_get", err("vault_get needs name: one vault_list shows.")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name), c.answer) << c.name;
}

// Covers how stored fields become text, including members of the wrong type or missing, and how
// loosely the id is read.
TEST_F(IssueTools, IssueGetShowsTheIssueAsStored) {
  own_session();
  auto created = hub::create_issue(hub, "Fix login", "The form rejects good passwords.", "ada");
  ASSERT_TRUE(created) << created.error();
  // The odd members are deliberate: the label 3 and the comment "junk" are left out of the answer,
  // and a comment without author or time prints an empty name and the zero time. Times count
  // seconds from 2001-01-01 UTC, so updated is 86400 + 18000 + 300 = 104700, shown as 2001-01-02
  // 05:05.
  put_issue({{"id", 2},
             {"title", "Ship it"},
             {"status", "doing"},
             {"assignee", "bo"},
             {"labels", {"bug", 3, "ui"}},
             {"mission", 7},
             {"updated", 86400 + 3600 * 5 + 60 * 5},
             {"attachments", {"/tmp/a.png"}},
             {"comments", {{{"author", "ada"}, {"text", "first"}, {"time", 60}}, "junk", {{"text", "no time"}}}},
             {"body", ""}});
  // The last argument puts the issue in the archive; issue_get still finds it there by its number.
  put_issue({{"id", 3}, {"title", "Old"}, {"status", "done"}, {"body", "kept"}}, true);
  start();

  // A JSON true is taken as the number 1.
  Answer first = call("issue_get", {{"id", true}});
  EXPECT_FALSE(first.error);
  EXPECT_TRUE(first.text.starts_with("#1 [")) << first.text;
  EXPECT_NE(first.text.find("Fix login"), std::string::npos);
  EXPECT_NE(first.text.find("\n\nThe form rejects good passwords."), std::string::npos) << first.text;

  // A fraction is cut, so 2.5 asks for issue 2.
  EXPECT_EQ(call("issue_get", {{"id", 2.5}}),
            ok("#2 [doing] Ship it (bo) {bug, ui} [mission 7]\nupdated 2001-01-02 05:05\n\n(no description)\n\n"
               "attached files (read them first):\n/tmp/a.png\n\ncomments:\n[2001-01-01 00:01] ada: first\n"
               "[2001-01-01 00:00] : no time"));
  // Start 0 is a real time and not a missing one. The end at 150 s prints as 00:02, while the
  // length of 2.5 minutes is rounded up to 3.
  put_issue({{"id", 4}, {"title", "Timed"}, {"status", "done"}, {"workStarted", 0}, {"workEnded", 150}});
  // An end that is not a number counts as no end, so the work is shown as still going; 120.4 s
  // prints as minute 2.
  put_issue({{"id", 5}, {"title", "Going"}, {"status", "doing"}, {"workStarted", 120.4}, {"workEnded", "later"}});
  // Ends 600 s before it starts, which must give 0 minutes and not a negative length.
  put_issue({{"id", 6}, {"title", "Backwards"}, {"status", "done"}, {"workStarted", 600}, {"workEnded", 0}});
  EXPECT_EQ(call("issue_get", {{"id", 4}}),
            ok("#4 [done] Timed\nupdated 2001-01-01 00:00\nwork started 2001-01-01 00:00, ended 2001-01-01 00:02 "
               "(3 min)\n\n(no description)"));
  EXPECT_EQ(call("issue_get", {{"id", 5}}),
            ok("#5 [doing] Going\nupdated 2001-01-01 00:00\nwork started 2001-01-01 00:02, still going\n\n"
               "(no description)"));
  EXPECT_NE(call("issue_get", {{"id", 6}}).text.find(", ended 2001-01-01 00:00 (0 min)"), std::string::npos);
  EXPECT_EQ(call("issue_get", {{"id", 3}}), ok("#3 [done] Old\nupdated 2001-01-01 00:00\n\nkept"));
  // Text is refused even when it holds digits, unlike the boolean and the fraction above.
  EXPECT_EQ(call("issue_get", {{"id", "3"}}), err("Argument \"id\" must be a number, not text."));
  EXPECT_EQ(call("issue_get"), err("Missing argument \"id\"."));
  EXPECT_EQ(call("issue_get", {{"id", 99}}), err("There is no issue #99."));
}

// Done issues older than seven days leave the normal list and are only counted, unless the caller
// asks for them.
TEST_F(IssueTools, IssueListFiltersAndArchives) {
  own_session();
  double now = now_since_2001();
  put_issue({{"id", 1}, {"title", "One"}, {"status", "todo"}, {"updated", now}});
  put_issue({{"id", 10}, {"title", "Ten"}, {"status", "done"}, {"updated", now}});
  // Eight days old, one past the limit, so this is the single issue the note counts. Number 10 is
  // done too but fresh, and stays on the board.
  put_issue({{"id", 4}, {"title", "Stale"}, {"status", "done"}, {"updated", now - 8 * 86400}});
  put_issue({{"id", 5}, {"title", "Waits"}, {"status", "waiting"}, {"waitingOn", "ops"}, {"updated", now}});
  // A file that does not parse must not spoil the list: the answers below simply go without issue
  // 6.
  write_file(hub / "issues" / "6.json", "{not json");
  start();

  const std::string note = "(1 done issues finished over 7 days ago are archived; pass archived: true to list them)";
  // The order is 1, 5, 10, which differs both from the order of writing and from a sort by file
  // name, where "10.json" comes before "5.json".
  EXPECT_EQ(call("issue_list"), ok("#1 [todo] One\n#5 [waiting] Waits (waiting on: ops)\n#10 [done] Ten\n" + note));
  // Archiving is a move on disk and not just a filter: once the list has answered, the file lies
  // in the archive folder and is gone from the board.
  EXPECT_TRUE(fs::exists(hub / "issues" / "archive" / "4.json"));
  EXPECT_FALSE(fs::exists(hub / "issues" / "4.json"));

  EXPECT_EQ(call("issue_list", {{"status", "done"}}), ok("#10 [done] Ten\n" + note));
  // Archived issues follow the live ones, and the note goes away since nothing is held back.
  EXPECT_EQ(call("issue_list", {{"status", "done"}, {"archived", true}}), ok("#10 [done] Ten\n#4 [done] Stale"));
  // Only a real boolean switches the archive on; the text "true" leaves it off.
  EXPECT_EQ(call("issue_list", {{"status", "done"}, {"archived", "true"}}), ok("#10 [done] Ten\n" + note));
  EXPECT_EQ(call("issue_list", {{"status", "todo"}, {"archived", true}}), ok("#1 [todo] One"));
  // The status is matched letter for letter, and a value that matches nothing gives an empty list
  // and no error. An empty string is a filter too, not a missing one.
  EXPECT_EQ(call("issue_list", {{"status", "Done"}}), ok("(no issues)"));
  EXPECT_EQ(call("issue_list", {{"status", ""}}), ok("(no issues)"));
}

TEST_F(IssueTools, EmptyBoardsAndProjectArguments) {
  own_session();
  start();
  EXPECT_EQ(call("issue_list"), ok("(no issues)"));
  put_issue({{"id", 2}, {"title", "Gone"}, {"status", "done"}}, true);
  // The archive note belongs to done issues, so a filter for another status leaves it out. Without
  // a filter the note stands alone, in place of "(no issues)".
  EXPECT_EQ(call("issue_list", {{"status", "todo"}}), ok("(no issues)"));
  EXPECT_EQ(call("issue_list"),
            ok("(1 done issues finished over 7 days ago are archived; pass archived: true to list them)"));

  // A project that matches nothing is reported before anything else, even the name.
  Answer missing = call("issue_get", {{"id", 1}, {"project", "nowhere"}});
  EXPECT_TRUE(missing.error);
  EXPECT_TRUE(missing.text.starts_with("No Brindlemor project matches \"nowhere\".")) << missing.text;
  // The same answer as for a real tool, which shows that the project is resolved before the tool
  // name is looked up.
  EXPECT_EQ(call("issue_nonsense", {{"project", "nowhere"}}).text, missing.text);
  EXPECT_EQ(call("issue_nonsense"), err("Unknown tool \"issue_nonsense\"."));
  // Hub tools this build does not carry are unknown, never answered with a stand-in.
  EXPECT_EQ(call("issue_assign"), err("Unknown tool \"issue_assign\"."));
  EXPECT_EQ(call("bot_remove"), err("Unknown tool \"bot_remove\"."));
}

TEST_F(IssueTools, CallsAreLoggedWithTheCallerAndRenamedChannelsAreFollowed) {
  own_session();
  // Maps the old channel name to the new one. The new channel has an empty file, so reading it
  // gives no messages and not an error.
  write_file(hub / "renamed.json", R"({"ops":"ops-room"})");
  write_file(hub / "channels" / "ops-room.jsonl", "");
  start();
  EXPECT_EQ(call("issue_list"), ok("(no issues)"));
  EXPECT_EQ(call("issue_get", {{"id", 99}}), err("There is no issue #99."));
  // Long enough to pass the log's limit of 200 characters for a refusal.
  std::string query(500, 'q');
  Answer long_error = call("issue_list", {{"project", query}});
  EXPECT_NE(long_error.text.find(query), std::string::npos);  // the agent gets it whole
  // The frame follows the rename before the tool reads the channel.
  EXPECT_EQ(call("message_read", {{"channel", "#ops"}}),
            ok("(no messages in #ops-room) (##ops was renamed to #ops-room; use the new name)"));
  EXPECT_EQ(call("channel_list", {{"channel", "ops"}}), err("Unknown tool \"channel_list\"."));
  // The server has to be gone before its log is read, or the last lines might not be there yet.
  server->close_input();
  EXPECT_EQ(server->wait(), 0);
  server.reset();

  std::ifstream in(system::data_dir() / "logs" / "brindlemor.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The offsets are the lengths of the markers, 7 for " tool: " and 10 for " channel: ", so what
    // is kept starts at the tool name and the time stamp falls away.
    if (auto at = line.find(" tool: "); at != std::string::npos) lines.push_back(line.substr(at + 7));
    if (auto at = line.find(" channel: "); at != std::string::npos) lines.push_back(line.substr(at + 10));
  }
  // The limit applies to the error text and not to the part before it. The text opens with 31
  // characters up to and including the quote, so 169 of the 500 letters remain.
  std::string cut = "issue_list by ada refused: No Brindlemor project matches \"" + query;
  cut.resize(std::string("issue_list by ada refused: ").size() + 200);
  // The rename is logged ahead of the call it belongs to. The unknown channel_list also named the
  // old channel, yet leaves no rename line.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "issue_list by ada",
                       "issue_get by ada refused: There is no issue #99.",
                       cut,
                       "message_read by ada to old name ##ops went to #ops-room",
                       "message_read by ada",
                       "channel_list by ada refused: Unknown tool \"channel_list\".",
                   }));
}

TEST_F(IssueTools, OtherProjectsNeedApprovalAll) {
  fs::path other = system::data_dir() / "repos" / "other";
  fs::create_directories(other);
  fs::path other_hub = hub::hub_folder_name(other, system::data_dir());
  ASSERT_TRUE(hub::create_hub_folder(other_hub, other));
  // The other project really has an issue 1, so the refusal below comes from the approval level
  // and not from a missing issue.
  ASSERT_TRUE(hub::create_issue(other_hub, "Elsewhere", "", "bo"));
  own_session({{"directory", hub.string()}, {"author", "ada"}, {"project", project.string()}, {"approval", "ask"}});
  start();
  EXPECT_EQ(call("issue_get", {{"id", 1}, {"project", "other"}}),
            err("Cross-project access via \"project\" requires approval level \"all\"."));
  // The caller's own hub has no issues, so this answer shows that a blank project means the
  // caller's own. A project that is not text is treated the same way in the next call.
  EXPECT_EQ(call("issue_get", {{"id", 1}, {"project", "   "}}), err("There is no issue #1."));
  EXPECT_EQ(call("issue_get", {{"id", 1}, {"project", 5}}), err("There is no issue #1."));
}

}  // namespace
}  // namespace bm::mcp

namespace bm::mcp {
namespace {

// The helper tools go to the desktop program as requests of their own name, with the
// caller's arguments as text, and its answer comes back unchanged.
TEST_F(IssueTools, HelperAgentToolsReachTheBrokerAndReturnItsAnswer) {
  // Refuses one operation and serves the rest, so both a success and an error are seen coming back
  // through the server.
  testing::TestBroker broker(ipc.path(), [](const Json& request) -> std::optional<std::string> {
    if (request["op"] == "agent_stop") return testing::TestBroker::failed("No helper agent 4.");
    return testing::TestBroker::ok(request["op"].get<std::string>() + " served");
  });
  own_session();
  start();
  EXPECT_EQ(call("agent_spawn", {{"name", "scout"}, {"task", "Find the price"}, {"max_minutes", 5}}),
            ok("agent_spawn served"));
  EXPECT_EQ(call("agent_wait", {{"agents", {1, 2}}, {"timeout_seconds", 0}}), ok("agent_wait served"));
  EXPECT_EQ(call("agent_stop", {{"agent", 4}}), err("No helper agent 4."));
  // The count below is final only once the server has exited and can send nothing more.
  server->close_input();
  EXPECT_EQ(server->wait(), 0);
  server.reset();
  auto requests = broker.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["op"], "agent_spawn");
  EXPECT_EQ(requests[0]["args"]["name"], "scout");
  // Arguments cross as text: the number 5 arrives as "5", and the list of 1 and 2 as "1,2".
  EXPECT_EQ(requests[0]["args"]["max_minutes"], "5");
  EXPECT_EQ(requests[1]["args"]["agents"], "1,2");
  EXPECT_EQ(requests[2]["args"]["agent"], "4");
}

}  // namespace
}  // namespace bm::mcp
