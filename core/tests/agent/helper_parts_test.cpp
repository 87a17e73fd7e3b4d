// The pure parts of helper agents: MCP server names of Codex-style configurations, the
// events read off a helper's output lines, the restrictions and command lines per
// engine, ids and the helpers-state file's name.
#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "agent/codex_mcp_names.h"
#include "agent/helper_command.h"
#include "agent/helper_events.h"
#include "agent/helper_limits.h"
#include "agent/helper_registry.h"
#include "agent/helpers_state.h"
#include "agent_test_support.h"
#include "system/json_writer.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The names come back sorted and without duplicates: github is written before docs in one case,
// yet docs is expected first, and three mentions of dup give one name.
TEST(CodexMcpNames, ReadsHeadersKeyLinesAndQuotedSegmentsByTheLineRules) {
  struct Case {
    std::string toml;
    Names names;
  };
  // A name is the one segment after mcp_servers, so [mcp_servers.github.env] still means github.
  // Quotes keep a dot inside the segment: "a.b" is one server, not a table b under a. An empty
  // quoted name gives nothing, and a key called mcp_servers under [other] belongs to that table
  // and is not counted. A comment after a header is allowed, while other trailing text makes the
  // header void.
  const std::vector<Case> cases = {
      {"[mcp_servers.github]\n[mcp_servers.github.env]\n[[mcp_servers.tools]]\n", {"github", "tools"}},
      {"[mcp_servers]\ngithub = { command = \"gh\" }\ndocs.url = \"x\"\n", {"docs", "github"}},
      {"[mcp_servers]\n", {}},
      {"mcp_servers.search.command = \"s\"\n", {"search"}},
      {"[mcp_servers.\"a.b\"]\n", {"a.b"}},
      {"[mcp_servers.'a.b']\n", {"a.b"}},
      {"[mcp_servers.\"q\\\"x\"]\n", {"q\"x"}},
      {"[mcp_servers.\"\"]\n", {}},
      // A header with trailing text is ignored: the key below still belongs to [mcp_servers].
      {"[mcp_servers]\n[mcp_servers.x] extra\nkeep = 1\n", {"keep"}},
      {"[mcp_servers.x] # note\n", {"x"}},
      {"[ mcp_servers . spaced ]\r\n", {"spaced"}},
      {"", {}},
      {"[mcp_servers.dup]\n[mcp_servers.dup.env]\nmcp_servers.dup.x = 1\n", {"dup"}},
      {"[other]\nmcp_servers = 1\n", {}},
  };
  // The text is printed on failure, because the loop alone would not tell which case broke.
  for (const auto& c : cases) EXPECT_EQ(codex_mcp_server_names(c.toml), c.names) << c.toml;
  // The second reader keeps the order of the file, where the first one would give alpha before
  // zeta.
  EXPECT_EQ(mcp_server_names_in_order("[mcp_servers.zeta]\n[mcp_servers.alpha]\n"), (Names{"zeta", "alpha"}));
}

TEST(CodexMcpNames, OnlyNamesOutsideLettersDigitsDashAndUnderscoreAreUnswitchable) {
  bm::testing::TempDir dir;
  // The quoted name with a dot is the one to be reported. A Codex helper is refused over such a
  // name, because a "-c" setting cannot turn that server off.
  testing::write_file(dir / "config.toml", "[mcp_servers.github]\n[mcp_servers.brindlemor]\n[mcp_servers.'a.b']\n");
  EXPECT_EQ(codex_unswitchable_mcp_servers(dir / "config.toml"), (Names{"a.b"}));
  // A missing configuration means no servers, not an error.
  EXPECT_EQ(codex_unswitchable_mcp_servers(dir / "missing.toml"), Names{});
}

// Builds an expected event with the fields in the order now, message, report, error. A field left
// out stays unset, so {} in the cases below means that the line says nothing of use.
HelperEvent event(std::optional<std::string> now, std::optional<std::string> message = {},
                  std::optional<std::string> report = {}, std::optional<std::string> error = {}) {
  return HelperEvent{std::move(now), std::move(message), std::move(report), std::move(error)};
}

// One reader serves the line formats of several engines, so the cases mix them. Broken JSON, a
// JSON array and a type that is not a string must each give an empty event rather than an
// exception.
TEST(HelperEvents, ReadsEachToolsStreamingLines) {
  struct Case {
    std::string line;
    HelperEvent event;
  };
  // Longer than the 60 characters that an activity line keeps of typed text.
  const std::string hundred(100, 'x');
  // The prefixes mcp__brindlemor__ and brindlemor__ are taken off before a tool is described. When
  // one message holds both a tool call and text, the first line of the text becomes the activity
  // and the whole text the message. Errors in a list are joined without the empty ones: "a", ""
  // and "b" give "a; b". A tool step counts while it is ACTIVE, and read_file gives no activity.
  const std::vector<Case> cases = {
      {"not json", {}},
      {"[1,2]", {}},
      {R"({"event":"error"})", event({}, {}, {}, "The helper reported an error.")},
      {R"({"type":"error","message":"boom"})", event({}, {}, {}, "boom")},
      {R"({"type":"turn.failed"})", event({}, {}, {}, "The helper's turn failed.")},
      {R"({"type":"turn.failed","error":{"message":"quota"}})", event({}, {}, {}, "quota")},
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"mcp__brindlemor__browser_open","input":{"url":"https://a.example"}},{"type":"text","text":"Done.\nsecond line"}]}})",
       event("Done.", "Done.\nsecond line", {}, {})},
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"brindlemor__browser_open","input":{"url":"https://a.example"}}]}})",
       event("Opening page: https://a.example", {}, {}, {})},
      {R"({"type":"item.completed","item":{"type":"command_execution"}})", {}},
      {R"({"type":"item.started","item":{"type":"command_execution"}})", event("Running a command", {}, {}, {})},
      {R"({"type":"item.completed","item":{"type":"agent_message","text":"\n  Found it  \nmore"}})",
       event("Found it", "\n  Found it  \nmore", {}, {})},
      {R"({"type":"item.started","item":{"type":"mcp_tool_call","tool":"browser_click","arguments":{"element_index":4}}})",
       event("Clicking (element 4)", {}, {}, {})},
      {R"({"type":"result","result":"","is_error":true,"errors":["a","","b"]})", event({}, {}, {}, "a; b")},
      {R"({"type":"result","result":"","is_error":true})", event({}, {}, {}, "The helper ended with an error.")},
      {R"({"type":"result","result":"The price is 3."})", event({}, {}, "The price is 3.", {})},
      {R"({"type":"result","result":{"status":"FAILED"}})", event({}, {}, {}, "The helper ended with status FAILED.")},
      {R"({"type":"result","result":{"status":"FAILED","error":{"message":"m"}}})", event({}, {}, {}, "m")},
      {R"({"type":"result","result":{"response":"ok"}})", event({}, {}, "ok", {})},
      {R"({"type":"result","result":{"denied_actions":[{"action":"command"},{"action":"read_url"}]}})",
       event({}, {}, {}, "The helper was refused permission (command, read_url) and ended without a report.")},
      {R"({"type":"step_update","step_update":{"step_type":"tool","state":"ACTIVE","tool_name":"read_file"}})", {}},
      {R"({"type":"step_update","step_update":{"step_type":"tool","state":"ACTIVE","tool_name":"browser_type"}})",
       event("Typing: ", {}, {}, {})},
      {R"({"type":"step_update","step_update":{"step_type":"tool","state":"ACTIVE","tool_name":"call_mcp_tool","tool_info":{"parameters":{"ToolName":"browser_close","Arguments":{"tab":2}}}}})",
       event("Closing tab 2", {}, {}, {})},
      {R"({"type":"step_update","step_update":{"step_type":"tool","state":"DONE","tool_name":"browser_type"}})", {}},
      {R"({"type":7})", {}},
  };
  // Whole events are compared, so a line that fills one field too many fails as well.
  for (const auto& c : cases) EXPECT_EQ(read_helper_event(c.line), c.event) << c.line;
  Json args = Json::object();
  args["text"] = hundred;
  // Of the 100 characters typed, 60 are kept after the "Typing: " label.
  EXPECT_EQ(helper_tool_activity("browser_type", args), "Typing: " + std::string(60, 'x'));
  // Without a tab number the text simply ends earlier; the missing argument is no error.
  EXPECT_EQ(helper_tool_activity("browser_close", Json::object()), "Closing tab");
  // An unknown tool is named as it is, and null arguments must be accepted.
  EXPECT_EQ(helper_tool_activity("other_tool", nullptr), "Running other_tool");
  // Blank lines at the start are skipped before the cut, and 140 of the 200 characters remain.
  EXPECT_EQ(first_line_cut("\n\n" + std::string(200, 'y')), std::string(140, 'y'));
  // Text of white space alone has no first line, which differs from an empty one.
  EXPECT_EQ(first_line_cut(" \n\t\n"), std::nullopt);
}

class HelperRestrictions : public ::testing::Test {
 protected:
  bm::testing::TempDir dir;
  testing::LogWatch log;
};

TEST_F(HelperRestrictions, CodexTurnsOffEveryOtherSwitchableServer) {
  // One server of each kind: one that can be switched off, the companion's own, and one whose
  // quoted name "-c" cannot address.
  testing::write_file(dir / "config.toml",
                      "[mcp_servers.github]\n[mcp_servers.brindlemor]\n[mcp_servers.'docs.site']\n");
  auto args = codex_helper_overrides(dir / "config.toml");
  // 32 items stand without any configuration. The github server adds one "-c" pair, making 34;
  // brindlemor must stay on, and docs.site cannot be switched here, so neither adds a pair.
  ASSERT_EQ(args.size(), 34u);
  // Flags stand at the even places and values at the odd ones, which is why the checks below use
  // 1, 3, 31 and 33.
  for (std::size_t i = 0; i < args.size(); i += 2) EXPECT_EQ(args[i], "-c");
  // The companion's browser server answers without asking; the user's own servers go off.
  EXPECT_EQ(args[1], R"(mcp_servers.brindlemor.default_tools_approval_mode="approve")");
  EXPECT_EQ(args[3], R"(default_permissions="brindlemor_helper")");
  EXPECT_EQ(args[31], "features.browser_annotation_api=false");
  // The user's servers come after the fixed settings, so this pair is the last.
  EXPECT_EQ(args[33], "mcp_servers.github.enabled=false");
  EXPECT_TRUE(
      log.has("codex helper started with its browser features off (browser_use, browser_use_external, "
              "in_app_browser, browser_annotation_api)"));
  // A missing file leaves just the fixed settings.
  EXPECT_EQ(codex_helper_overrides(dir / "missing.toml").size(), 32u);
}

TEST_F(HelperRestrictions, GrokDeniesEveryOtherServerWhateverItsName) {
  // The name that Codex cannot switch off is no obstacle here, since grok matches it as text in a
  // pattern.
  testing::write_file(dir / "config.toml", "[mcp_servers.'docs.site']\n[mcp_servers.brindlemor]\n");
  auto args = grok_helper_args(dir / "config.toml");
  // Guards size() - 2 below against wrapping round on a shorter list.
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 2], "--deny");
  EXPECT_EQ(args.back(), "MCPTool(docs.site__*)");
  // Eight fixed items come first. The ten browser tools follow as "--allow" and pattern pairs, in
  // places 8 to 27.
  EXPECT_EQ(args[8], "--allow");
  EXPECT_EQ(args[9], "MCPTool(brindlemor__browser_open)");
  // Without the user's servers the list is the eight fixed items, the twenty of the browser tools
  // and twelve more.
  EXPECT_EQ(grok_helper_args(dir / "missing.toml").size(), 8u + 20u + 12u);
}

TEST_F(HelperRestrictions, AntigravityDeniesTheUsersReadRulesOutsideItsMcpFolder) {
  // The canonical form makes the folder passed in and the paths written into the rules agree, even
  // where the temporary folder is reached through a link.
  fs::path data = fs::canonical(dir.path());
  // There is no settings.json yet, so this is the fixed text: the ten browser tools allowed and
  // four kinds of action denied. The comparison is exact, key order included.
  EXPECT_EQ(
      antigravity_helper_settings(data),
      R"j({"agentMode":"","allowNonWorkspaceAccess":false,"permissions":{"allow":["mcp(brindlemor/browser_open)",)j"
      R"j("mcp(brindlemor/browser_profiles)","mcp(brindlemor/browser_state)","mcp(brindlemor/browser_read_text)",)j"
      R"j("mcp(brindlemor/browser_tabs)","mcp(brindlemor/browser_click)","mcp(brindlemor/browser_type)",)j"
      R"j("mcp(brindlemor/browser_do)","mcp(brindlemor/browser_screenshot)","mcp(brindlemor/browser_close)"],)j"
      R"j("deny":["command(*)","write_file(*)","read_url(*)","execute_url(*)"]}})j");
  EXPECT_FALSE(log.has("antigravity helper denies"));
  fs::create_directories(data / "mcp");
  Json settings = Json::object();
  // Eleven entries, of which six are to be denied. The number 7, the empty read_file() and the
  // write_file rule are passed over, the file under mcp is one the helper may read, and the
  // repeated /etc/hosts counts once. The spelling with spaces is kept as a rule of its own,
  // because a deny must repeat the user's text exactly.
  settings["permissions"]["allow"] =
      Json::array({"read_file(~/**)", "read_file( /etc/hosts )", "read_file(/etc/hosts)", 7,
                   "read_file(" + (data / "mcp" / "a.json").string() + ")", "read_file(/etc/hosts)", "read_file(C:\\)",
                   "read_file(D:)", "read_file(relative/dir/**)", "read_file()", "write_file(/x)"});
  testing::write_file(data / "settings.json", settings.dump());
  EXPECT_EQ(antigravity_read_rules_to_deny(data / "settings.json", data),
            (Names{"read_file(~/**)", "read_file( /etc/hosts )", "read_file(/etc/hosts)", "read_file(C:\\)",
                   "read_file(D:)", "read_file(relative/dir/**)"}));
  auto text = antigravity_helper_settings(data);
  // The user's rules are appended after the four fixed denials, so the first of them follows
  // execute_url directly.
  EXPECT_NE(text.find(R"j("execute_url(*)","read_file(~/**)")j"), std::string::npos) << text;
  EXPECT_TRUE(log.has("antigravity helper denies 6 user read_file allow rule(s) from settings.json"));
}

// A leading double slash is a root of its own, distinct from a single one. Repeated and trailing
// slashes add no empty component, and a backslash is an ordinary character of a name.
TEST(PathComponents, RootsAndSeparators) {
  EXPECT_EQ(path_components("//server/share/x"), (Names{"//", "server", "share", "x"}));
  EXPECT_EQ(path_components("/a//b/"), (Names{"/", "a", "b"}));
  EXPECT_EQ(path_components("rel/a\\b"), (Names{"rel", "a\\b"}));
  EXPECT_EQ(path_components(""), Names{});
}

// Number, caller and home folder are fixed values, so whole command lines can be written out as
// literals. None of these folders needs to exist, because the command is built but not run.
class HelperCommand : public ::testing::Test {
 protected:
  HelperSpawn spawn(std::string engine, std::string task = "Find the price", std::optional<std::string> model = {}) {
    return {
        "scout", std::move(task), std::move(engine), "/opt/bm/brindlemor-zor", "/d/sessions/S/ipc", std::move(model),
        3};
  }
  // None of these configuration files is created, so no server of a user adds arguments to the
  // lines below.
  AgentConfigTargets paths() { return {dir / "codex.toml", dir / "grok.toml", dir / "agy"}; }
  bm::testing::TempDir dir;
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", "/d"};
};

TEST_F(HelperCommand, ClaudeHasNoBuiltInToolsAndOnlyTheTenBrowserTools) {
  // A task that starts with dashes gets a space in front, as the fifth item shows; claude would
  // otherwise take it for an option.
  auto line = build_helper_command(spawn("claude", "--force the issue"), paths());
  Names expected = {"claude",
                    "--disallowedTools=mcp__claude-in-chrome__*",
                    "--no-chrome",
                    "-p",
                    " --force the issue",
                    "--output-format",
                    "stream-json",
                    "--verbose",
                    "--mcp-config",
                    "/d/sessions/S/ipc/agents/3.mcp.json",
                    "--strict-mcp-config",
                    "--tools",
                    "",
                    "--allowedTools",
                    "mcp__brindlemor__browser_open,mcp__brindlemor__browser_profiles,mcp__brindlemor__browser_state,"
                    "mcp__brindlemor__browser_read_text,mcp__brindlemor__browser_tabs,mcp__brindlemor__browser_click,"
                    "mcp__brindlemor__browser_type,mcp__brindlemor__browser_do,mcp__brindlemor__browser_screenshot,"
                    "mcp__brindlemor__browser_close",
                    "--append-system-prompt",
                    helper_intro("scout")};
  EXPECT_EQ(line, expected);
  auto with_model = build_helper_command(spawn("claude", "t", "opus"), paths());
  // The model goes at the end, and without one the line has no "--model" at all.
  EXPECT_EQ(Names(with_model.end() - 2, with_model.end()), (Names{"--model", "opus"}));
}

TEST_F(HelperCommand, CodexGetsTheBrowserServerInlineAndThePromptLast) {
  auto line = build_helper_command(spawn("codex", "--x"), paths());
  const std::string id = helper_id("/d/sessions/S/ipc", 3);
  // The server is described in "-c" settings, so a Codex helper needs no MCP file for it. The
  // doubled braces are fmt's way of writing one brace.
  EXPECT_EQ(Names(line.begin(), line.begin() + 12),
            (Names{"codex", "exec", "--json", "--skip-git-repo-check", "-c",
                   R"(mcp_servers.brindlemor.command="/opt/bm/brindlemor-zor")", "-c",
                   R"(mcp_servers.brindlemor.args=["browser-mcp"])", "-c",
                   fmt::format(R"(mcp_servers.brindlemor.env={{BRINDLEMOR_HOME="/d",ZOR_AGENT_ID="3",BRINDLEMOR_HELPER="{}"}})",
                               id),
                   "-c", R"(mcp_servers.brindlemor.default_tools_approval_mode="approve")"}));
  EXPECT_TRUE(line.back().starts_with("You are \"scout\""));
  // The task follows the introduction inside one prompt, so its leading dashes need no space in
  // front.
  EXPECT_TRUE(line.back().ends_with("\n\nTask:\n--x"));
  EXPECT_EQ(std::count(line.begin(), line.end(), "-m"), 0);
}

// Claude's MCP file names the companion's browser server alone, with the helper's own
// data folder, number and id.
TEST_F(HelperCommand, TheClaudeHelpersMcpFileNamesOnlyTheBrowserServer) {
  HelperSpawn claude = spawn("claude", "t");
  // The text is compared rather than the parsed value, so the order of the keys is checked too.
  EXPECT_EQ(system::json_text(helper_mcp_config(claude)),
            fmt::format(R"({{"mcpServers":{{"brindlemor":{{"command":"/opt/bm/brindlemor-zor","args":["browser-mcp"],)"
                        R"("env":{{"BRINDLEMOR_HOME":"/d","ZOR_AGENT_ID":"3","BRINDLEMOR_HELPER":"{}"}}}}}}}})",
                        helper_id("/d/sessions/S/ipc", 3)));
}

TEST_F(HelperCommand, AntigravityAndGrok) {
  auto agy = build_helper_command(spawn("antigravity", "t", "m1"), paths());
  EXPECT_EQ(agy[0], "agy");
  EXPECT_EQ(agy[1], "-p");
  // Items 2 and 6, the prompt and the settings value, are left out of the comparison; the flags
  // around them fix their places.
  EXPECT_EQ(Names(agy.begin() + 3, agy.begin() + 6), (Names{"--output-format", "stream-json", "--settings"}));
  EXPECT_EQ(Names(agy.begin() + 7, agy.end()), (Names{"--agent", "brindlemor-helper", "--model", "m1"}));
  auto grok = build_helper_command(spawn("grok", "-t"), paths());
  EXPECT_EQ(
      Names(grok.begin(), grok.begin() + 7),
      (Names{"grok", "-p", " -t", "--output-format", "streaming-messages-json", "--rules", helper_intro("scout")}));
  EXPECT_EQ(grok[7], "--trust");
  // An engine name that is not known builds the claude line.
  EXPECT_EQ(build_helper_command(spawn("other"), paths())[0], "claude");
}

TEST(HelperIds, StableDistinctAndCallerKeysComparedAsPaths) {
  EXPECT_EQ(helper_id("/d/a/ipc", 1), helper_id("/d/a/ipc", 1));
  // "helper-" takes 7 of the 21 characters.
  EXPECT_EQ(helper_id("/d/a/ipc", 1).size(), 21u);
  EXPECT_TRUE(helper_id("/d/a/ipc", 1).starts_with("helper-"));
  // The first 19 characters hold 12 after the prefix. They must already differ between two
  // callers, even though both helpers have the number 1.
  EXPECT_NE(helper_id("/d/a/ipc", 1).substr(0, 19), helper_id("/d/b/ipc", 1).substr(0, 19));
  // Trailing and doubled slashes must not make a second table for the same caller, or its helpers
  // would be split between the two.
  EXPECT_EQ(caller_table_key("/d/a/ipc/"), caller_table_key("/d/a//ipc"));
  EXPECT_NE(caller_table_key("/d/a/ipc"), caller_table_key("/d/b/ipc"));
  // A "." in the path is resolved as well, so both spellings lead to the same file.
  EXPECT_EQ(helpers_state_path("/data", "/d/./a/ipc"), helpers_state_path("/data", "/d/a/ipc"));
  EXPECT_EQ(helpers_state_path("/data", "/d/a/ipc").filename().string().size(), 21u);
}

TEST(HelperFolders, TheAgentsFolderGoesWithItsLastHelper) {
  bm::testing::TempDir dir;
  // The temporary folder itself stands for the caller, so the agents folder appears directly in
  // it.
  HelperSpawn one{"a", "t", "claude", "/z", dir.path().string(), {}, 1};
  HelperSpawn two = one;
  two.number = 2;
  for (const auto& s : {one, two}) {
    // The nested folder makes sure that removal goes all the way down.
    fs::create_directories(helper_work_dir(s) / "deep");
    testing::write_file(helper_mcp_path(s.caller, s.number), "{}");
  }
  remove_helper_folder(one);
  EXPECT_FALSE(fs::exists(helper_work_dir(one)));
  EXPECT_FALSE(fs::exists(helper_mcp_path(one.caller, 1)));
  // The second helper's folder and MCP file are still inside, so the shared folder has to stay.
  EXPECT_TRUE(fs::exists(dir / "agents"));
  remove_helper_folder(two);
  EXPECT_FALSE(fs::exists(dir / "agents"));
}

TEST(HelpersState, SavesTheCallersRecordsInOrderAndLogsOnceWhenItCannot) {
  bm::testing::TempDir data;
  // save_helpers_state is given the caller but no data folder, so the variable has to lead it to
  // this one.
  bm::testing::ScopedEnv home("BRINDLEMOR_HOME", data.path().c_str());
  // The registry is shared by the whole test program, so records of earlier tests must go first.
  reset_helper_registry_for_testing();
  const std::string caller = (data / "sessions" / "S" / "ipc").string();
  {
    auto& registry = helper_registry();
    // The inner block ends the lock before save_helpers_state reads the same registry.
    std::lock_guard lock(registry.mutex);
    auto& table = registry.callers[caller_table_key(caller)];
    // Added out of order on purpose: the file must list them as 1, 2, 5.
    for (std::uint32_t n : {5u, 1u, 2u}) {
      HelperRecord record;
      record.name = fmt::format("h{}", n);
      record.engine = "claude";
      record.number = n;
      // Helper 2 keeps the defaults of a new record, which must be saved as running with an empty
      // result.
      if (n != 2) {
        record.status = "done";
        record.result = "report";
        record.ended = record.started;
      }
      table.emplace(n, record);
    }
  }
  save_helpers_state(caller);
  fs::path file = helpers_state_path(data.path(), caller);
  Json saved = *parse_json(testing::read_file(file));
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0]["id"], 1);
  EXPECT_EQ(saved[1]["id"], 2);
  EXPECT_EQ(saved[2]["id"], 5);
  EXPECT_EQ(saved[1]["status"], "running");
  EXPECT_EQ(saved[1]["result"], "");
  EXPECT_EQ(saved[0]["at"], saved[2]["at"]);

  // A folder in place of the file: the save fails, the old content stays elsewhere
  // untouched, and each save logs one line.
  fs::remove(file);
  // The folder is not empty, so it can be neither overwritten nor replaced by renaming a file onto
  // it.
  fs::create_directories(file / "blocker");
  testing::LogWatch log;
  save_helpers_state(caller);
  save_helpers_state(caller);
  // Two failed saves give exactly two lines, one for each.
  EXPECT_EQ(log.count(fmt::format("could not save 3 helper(s) of {}: ", caller)), 2u);
  EXPECT_TRUE(fs::is_directory(file));

  // The last record gone, the file goes too.
  fs::remove_all(file);
  // Writes the file again, so that its removal below is the work of forget_helper.
  save_helpers_state(caller);
  ASSERT_TRUE(fs::exists(file));
  for (std::uint32_t n : {1u, 2u, 5u}) forget_helper(caller, n);
  EXPECT_FALSE(fs::exists(file));
  // Leaves no records behind for the tests that follow.
  reset_helper_registry_for_testing();
}

}  // namespace
}  // namespace bm::agent
