#include "git/edit_guard.h"

#include <gtest/gtest.h>
#include <optional>

#include "git/output.h"
#include "git/shell_undo.h"
#include "git_fixture.h"

namespace bm::git {
namespace {
namespace fs = std::filesystem;

TEST(HookEvents, ReadBothDialectsAndTheirFallbacks) {
  struct {
    std::string event;
    std::string tool, name;
    bool camel;
    std::string cwd;
  } cases[] = {
      {R"({"tool_name":"functions.exec_command","cwd":"/w"})", "exec_command", "PreToolUse", false, "/w"},
      {R"({"tool_name":"mcp__x__Bash","tool_response":{}})", "mcp__x__Bash", "PostToolUse", false, "/fallback"},
      {R"({"tool_name":"Bash","hook_event_name":"post_tool_use","tool_response":1})", "Bash", "post_tool_use", false,
       "/fallback"},
      {R"({"hookEventName":7,"tool_response":null,"cwd":3})", "?", "PostToolUse", true, "/fallback"},
      {R"({"toolCall":{"name":"ns:Edit","args":{"path":"a"}},"tool_name":"Bash"})", "Edit", "PreToolUse", true,
       "/fallback"},
      {R"({"toolCall":{"name":5},"tool_name":"Write"})", "Write", "PreToolUse", true, "/fallback"},
      {R"([1,2])", "?", "PreToolUse", false, "/fallback"},
  };
  for (const auto& c : cases) {
    auto json = parse_json(c.event);
    ASSERT_TRUE(json) << c.event;
    HookEvent e = parse_hook_event(*json, std::string("/fallback"));
    EXPECT_EQ(e.tool, c.tool) << c.event;
    EXPECT_EQ(e.event, c.name) << c.event;
    EXPECT_EQ(e.camel_dialect, c.camel) << c.event;
    EXPECT_EQ(e.cwd, c.cwd) << c.event;
  }
  auto camel = parse_json(R"({"toolCall":{"name":"Edit","args":{"path":"a"}},"tool_input":{"path":"b"}})");
  EXPECT_EQ(parse_hook_event(*camel, std::nullopt).tool_input, Json({{"path", "a"}}));
  EXPECT_EQ(tool_workdir(Json{{"Cwd", "/c"}}), Json("/c"));
  EXPECT_EQ(tool_workdir(Json{{"workdir", 1}, {"Cwd", "/c"}}), Json(1));
  EXPECT_EQ(tool_workdir(Json::array()), std::nullopt);
}

TEST(EditGuardHook, ShellToolNamesAndEditToolsAreJudgedApart) {
  testing::Repo repo("guarded");
  std::string root = plain_path_string(fs::canonical(repo.path()));
  auto ask = [&](const Json& event) { return guard_edit_hook(event.dump(), root); };
  // The last part after "." names the tool: a shell call that only reads runs.
  Json exec = {{"tool_name", "functions.exec_command"}, {"cwd", root}, {"tool_input", {{"cmd", "cat README"}}}};
  EXPECT_EQ(ask(exec), std::nullopt);
  // The state of a let-through call is kept for its after hook.
  EXPECT_TRUE(fs::exists(guard_state_file(exec, root)));
  // An MCP tool whose name ends in Bash is an edit, and names no path.
  Json mcp = {{"tool_name", "mcp__x__Bash"}, {"cwd", root}, {"tool_input", {{"command", "cat README"}}}};
  auto refused = ask(mcp);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with(
      R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Brindlemor refused this edit: )"))
      << *refused;
  // A post_tool_use event is judged as a call still to come.
  Json late = {{"tool_name", "Bash"},
               {"hook_event_name", "post_tool_use"},
               {"cwd", root},
               {"tool_input", {{"command", "rm README"}}}};
  ASSERT_TRUE(ask(late));
  EXPECT_NE(ask(late)->find("Brindlemor refused this shell command: "), std::string::npos);
  // Text that is not JSON lets the call through.
  EXPECT_EQ(guard_edit_hook("", root), std::nullopt);
  EXPECT_EQ(guard_edit_hook("{", root), std::nullopt);
}

}  // namespace
}  // namespace bm::git
