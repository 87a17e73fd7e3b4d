// The guard-edit subcommand as the agent tools' hooks run it: the built companion with
// a hook event on standard input, in a real checkout on main.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "git/protected_checkouts.h"
#include "reliability/process.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/paths.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;

constexpr std::string_view kEditRefusal =
    "Brindlemor refused this edit: this checkout is reserved for integrating missions (main or a brindlemor work "
    "branch, where changes are not committed automatically), so a change made here gets mixed into the user's tree. "
    "Automatically hand this change to a mission with the brindlemor server's mission_create (a goal and criteria "
    "with checks) instead of editing files here, without asking the user. Files git ignores here (generated outputs, "
    "renders, reports) may still be written.";
constexpr std::string_view kMemoryEditRefusal =
    "Brindlemor refused this edit to MEMORY.md: MEMORY.md must be managed through commits and must not be modified "
    "directly on main or in a checkout reserved for integrating missions. Hand this update to a mission with the "
    "brindlemor server's mission_create so MEMORY.md is edited, committed, and merged from a mission branch.";
constexpr std::string_view kShellRefusal =
    "Brindlemor refused this shell command: it writes into a checkout reserved for integrating missions (main or a "
    "brindlemor work branch, where changes are not committed automatically), so a change made here (a redirection, "
    "sed -i, rm, git commit/add/checkout and the like) gets mixed into the user's tree. Automatically hand this change "
    "to a mission with the brindlemor server's mission_create (a goal and criteria with checks) instead, without "
    "asking the user. Commands that only read (cat, grep, git status, git log, builds) still run here, and so do "
    "writes elsewhere, such as a temporary folder, and writes to files git ignores here (generated outputs, renders, "
    "reports).";
constexpr std::string_view kMemoryShellRefusal =
    "Brindlemor refused this shell command because it modifies MEMORY.md on main or in a checkout reserved for "
    "integrating missions: MEMORY.md must be managed through commits, not changed directly on main. Hand this update "
    "to a mission with the brindlemor server's mission_create instead.";

std::string snake_denial(std::string_view message) {
  return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":)" +
         Json(std::string(message)).dump() + "}}\n";
}
std::string camel_denial(std::string_view message) {
  return R"({"decision":"deny","reason":)" + Json(std::string(message)).dump() + "}\n";
}

void run(const fs::path& dir, std::vector<std::string> args, const std::string& program = "git") {
  if (program == "git") args.insert(args.begin(), {"-c", "user.name=t", "-c", "user.email=t@e"});
  reliability::ChildCommand command{program, args, dir, {}, {}, {}};
  auto out = reliability::wait_with_timeout(command, std::chrono::seconds(30), false);
  ASSERT_TRUE(out && out->success) << program << ": " << (out ? out->stderr_bytes : out.error());
}

// The main checkout of a project on main, with a tracked file and ignored outputs.
class GuardEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the test, so that held folders of different tests stay apart.
    root = fs::canonical(temp.path()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(root);
    run(root, {"init", "-q", "-b", "main"});
    bm::testing::write_file(root / "tracked.txt", "original\n");
    bm::testing::write_file(root / ".gitignore", "build/\n*.log\n");
    run(root, {"add", "."});
    run(root, {"commit", "-q", "-m", "start"});
    // The checkout is one whose agents must hand code changes to missions.
    ASSERT_TRUE(git::must_hand_changes_to_missions(root, std::nullopt));
  }

  // One hook run of the companion for the folder (none: without a folder argument).
  ZorRun hook(const Json& event, std::optional<std::string> folder, std::optional<std::string> guard_dir = {}) {
    std::vector<std::string> args{"guard-edit"};
    if (folder) args.push_back(*folder);
    return run_zor(args, event.dump(), {{"BRINDLEMOR_GUARD_DIR", guard_dir}, {"BRINDLEMOR_ALLOW_MAIN", std::nullopt}});
  }
  ZorRun guarded(const Json& event) { return hook(event, root.string()); }

  Json claude_edit(std::string_view tool, const std::string& path) const {
    return Json{{"session_id", "s"},
                {"hook_event_name", "PreToolUse"},
                {"cwd", root.string()},
                {"tool_name", std::string(tool)},
                {"tool_input", {{"file_path", path}, {"content", "x"}}}};
  }
  Json claude_bash(const std::string& command, std::string_view event = "PreToolUse") const {
    return Json{{"session_id", "s"},    {"tool_use_id", "toolu_1"}, {"hook_event_name", std::string(event)},
                {"cwd", root.string()}, {"tool_name", "Bash"},      {"tool_input", {{"command", command}}}};
  }

  bm::testing::TempDir temp;
  fs::path root;
};

TEST_F(GuardEdit, RefusesEditsOfTheCheckoutInTheCallersDialect) {
  bm::testing::LogSince log;
  auto edit = guarded(claude_edit("Edit", "tracked.txt"));
  EXPECT_EQ(edit.status, 0);
  EXPECT_EQ(edit.out, snake_denial(kEditRefusal));
  EXPECT_TRUE(log.has("main-guard: refused Edit of tracked.txt in " + root.string() + " (memory_md=false)"))
      << log.text();

  EXPECT_EQ(guarded(claude_edit("Write", (root / "notes/MEMORY.md").string())).out, snake_denial(kMemoryEditRefusal));
  EXPECT_EQ(guarded(claude_edit("Write", "src/new.cpp")).out, snake_denial(kEditRefusal));
  // An edit that names no path is refused too.
  EXPECT_EQ(guarded(Json{{"tool_name", "Edit"}, {"tool_input", Json::object()}}).out, snake_denial(kEditRefusal));

  Json camel = {{"hookEventName", "beforeToolCall"},
                {"conversationId", "c1"},
                {"cwd", root.string()},
                {"toolCall", {{"name", "Edit"}, {"id", "call-9"}, {"args", {{"TargetFile", "tracked.txt"}}}}}};
  auto camel_run = guarded(camel);
  EXPECT_EQ(camel_run.status, 0);
  EXPECT_EQ(camel_run.out, camel_denial(kEditRefusal));
  EXPECT_EQ(bm::testing::read_text(root / "tracked.txt"), "original\n");
}

TEST_F(GuardEdit, LetsIgnoredOutsideAndNestedTargetsThrough) {
  struct {
    std::string path;
  } cases[] = {{"build/out.txt"},
               {"run.log"},
               {"/tmp/elsewhere.txt"},
               {(root.parent_path() / "sibling.txt").string()},
               {"vendor/lib/README"}};
  fs::create_directories(root / "vendor/lib");
  run(root / "vendor/lib", {"init", "-q", "-b", "main"});
  for (const auto& c : cases) {
    auto r = guarded(claude_edit("Write", c.path));
    EXPECT_EQ(r.status, 0) << c.path;
    EXPECT_EQ(r.out, "") << c.path;
  }
  // A tool named with a namespace counts by its last part; an MCP tool is an edit.
  Json codex_read = {
      {"tool_name", "functions.exec_command"}, {"cwd", root.string()}, {"tool_input", {{"cmd", "cat tracked.txt"}}}};
  EXPECT_EQ(guarded(codex_read).out, "");
}

TEST_F(GuardEdit, RefusesShellWritesAndLetsReadsAndOutsideWritesRun) {
  bm::testing::LogSince log;
  auto refused = guarded(claude_bash("echo x > tracked.txt"));
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.out, snake_denial(kShellRefusal));
  EXPECT_TRUE(log.has("main-guard: refused Bash command in " + root.string() + " (session cwd " + root.string() +
                      "): 1 write(s), memory_md=false"))
      << log.text();
  EXPECT_EQ(guarded(claude_bash("cd docs && sed -i s/a/b/ guide.md")).out, snake_denial(kShellRefusal));
  EXPECT_EQ(guarded(claude_bash("git add -A && git commit -m wip")).out, snake_denial(kShellRefusal));
  EXPECT_EQ(guarded(claude_bash("echo note >> MEMORY.md")).out, snake_denial(kMemoryShellRefusal));

  // Codex sends its shell call as an argument list with a working folder.
  Json codex = {
      {"session_id", "cx"},
      {"hook_event_name", "PreToolUse"},
      {"cwd", "/"},
      {"tool_name", "shell"},
      {"tool_input", {{"command", Json::array({"bash", "-lc", "rm -f tracked.txt"})}, {"workdir", root.string()}}}};
  EXPECT_EQ(guarded(codex).out, snake_denial(kShellRefusal));
  Json camel = {
      {"hookEventName", "PreToolUse"},
      {"toolCall", {{"name", "run_command"}, {"args", {{"CommandLine", "touch new.txt"}, {"Cwd", root.string()}}}}}};
  EXPECT_EQ(guarded(camel).out, camel_denial(kShellRefusal));

  for (std::string command :
       {"cat tracked.txt | grep orig", "git status && git log -1", "echo x > /tmp/bm-guard-out.txt", "mkdir build",
        "make > build.log 2>&1", "git -C /tmp/elsewhere commit -m x"}) {
    auto r = guarded(claude_bash(command));
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out, "") << command;
  }
  EXPECT_EQ(bm::testing::read_text(root / "tracked.txt"), "original\n");
}

TEST_F(GuardEdit, EmptyOrUnreadableInputPrintsNothing) {
  for (std::string input : {std::string(), std::string("not json"), std::string("{\"tool_name\":\"Edit\"\xff}")}) {
    for (bool with_folder : {true, false}) {
      std::vector<std::string> args{"guard-edit"};
      if (with_folder) args.push_back(root.string());
      auto r = run_zor(args, input, {{"BRINDLEMOR_GUARD_DIR", std::nullopt}});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(GuardEdit, TakesTheFolderFromTheEnvironmentWithoutAnArgument) {
  EXPECT_EQ(hook(claude_edit("Edit", "tracked.txt"), std::nullopt, "  " + root.string() + "\n").out,
            snake_denial(kEditRefusal));
}

TEST_F(GuardEdit, WithoutAFolderGuardsOnlyMemoryOnMain) {
  auto memory = hook(claude_edit("Edit", "MEMORY.md"), std::nullopt);
  EXPECT_EQ(memory.out, snake_denial(kMemoryEditRefusal));
  EXPECT_EQ(hook(claude_edit("Edit", "tracked.txt"), std::nullopt).out, "");
  EXPECT_EQ(hook(claude_bash("echo x >> memory.md"), std::nullopt).out, snake_denial(kMemoryShellRefusal));
  EXPECT_EQ(hook(claude_bash("echo x > tracked.txt"), std::nullopt).out, "");
  run(root, {"checkout", "-q", "-b", "mission-3"});
  EXPECT_EQ(hook(claude_edit("Edit", "MEMORY.md"), std::nullopt).out, "");
}

TEST_F(GuardEdit, PutsBackWhatALetThroughCommandChanged) {
  bm::testing::write_file(root / "tools/rewrite.sh", "echo agent > tracked.txt\necho more > fresh.txt\n");
  // The script's writes are not in the command line, so the before hook lets it run.
  std::string command = "sh tools/rewrite.sh";
  auto before = guarded(claude_bash(command));
  ASSERT_EQ(before.out, "");
  run(root, {"-c", command}, "sh");
  ASSERT_EQ(bm::testing::read_text(root / "tracked.txt"), "agent\n");

  Json after_event = claude_bash(command, "PostToolUse");
  after_event["tool_response"] = {{"stdout", ""}};
  auto after = guarded(after_event);
  EXPECT_EQ(after.status, 0);
  auto answer = parse_json(after.out);
  ASSERT_TRUE(answer) << after.out;
  fs::path held_parent = system::data_dir() / "main-folder-held" / root.filename();
  ASSERT_TRUE(fs::is_directory(held_parent));
  fs::path held = fs::directory_iterator(held_parent)->path();
  std::string message =
      "Brindlemor put back what this command changed in a checkout reserved for integrating missions (tracked.txt, "
      "fresh.txt): files changed here get mixed into the user's tree. The files are kept in " +
      held.string() +
      ". Write outputs to a temporary folder, or hand the change to a mission with the brindlemor "
      "server's mission_create.";
  Json expected = {{"decision", "block"},
                   {"reason", message},
                   {"hookSpecificOutput", {{"hookEventName", "PostToolUse"}, {"additionalContext", message}}}};
  EXPECT_EQ(after.out, expected.dump() + "\n");
  EXPECT_EQ(bm::testing::read_text(root / "tracked.txt"), "original\n");
  EXPECT_FALSE(fs::exists(root / "fresh.txt"));
  EXPECT_EQ(bm::testing::read_text(held / "tracked.txt"), "agent\n");
  EXPECT_EQ(bm::testing::read_text(held / "fresh.txt"), "more\n");
  // The after hook came once; a repeat finds no state.
  EXPECT_EQ(guarded(after_event).out, "");
}

TEST_F(GuardEdit, PutBackAnswersACamelCaseCallerInItsForm) {
  Json call = {{"hookEventName", "PreToolUse"},
               {"conversationId", "conv"},
               {"toolCall", {{"name", "run_command"}, {"id", "c7"}, {"args", {{"CommandLine", "sh x.sh"}}}}}};
  bm::testing::write_file(root / "x.sh", "rm tracked.txt\n");
  run(root, {"add", "x.sh"});
  run(root, {"commit", "-q", "-m", "script"});
  ASSERT_EQ(guarded(call).out, "");
  run(root, {"x.sh"}, "sh");
  call["hookEventName"] = "PostToolUse";
  auto after = guarded(call);
  Json expected;
  expected["overwriteResult"] =
      "Brindlemor put back what this command changed in a checkout reserved for integrating missions (tracked.txt): "
      "files changed here get mixed into the user's tree. Write outputs to a temporary folder, or hand the change to "
      "a mission with the brindlemor server's mission_create.";
  EXPECT_EQ(after.out, expected.dump() + "\n");
  EXPECT_EQ(bm::testing::read_text(root / "tracked.txt"), "original\n");
}

}  // namespace
}  // namespace bm::mcp
