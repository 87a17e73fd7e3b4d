// The activity hook commands run in a real shell against a real IPC folder, and the
// inbox hook entries they are combined with.
#include "support/files.h"
#include "agent/session_hooks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/inbox.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// Runs one hook command the way the agent tool does: /bin/sh -c with the event on stdin.
int run_hook(const std::string& command, const std::string& input) {
  // The folder lives for this one call, and system() waits for the shell, so the event file is
  // still there while the command reads it.
  bm::testing::TempDir dir("bm-hook");
  fs::path event = dir / "event.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell opens it.
  std::ofstream(event, std::ios::binary) << input;
  // The exec redirects the shell's own stdin, so each part of a compound command can read the
  // event. A redirect added after the command would apply to its last part alone.
  std::string line = "exec < '" + event.string() + "'; " + command;
  int status = std::system(line.c_str());
  // A shell ended by a signal and a failed system() both give -1, which no expected status equals.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using bm::testing::read_text;

class ActivityHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The quote and the space in the folder name make a command fail unless it quotes the path for
    // the shell.
    ipc = dir / "it's ipc";
    fs::create_directories(ipc);
    settings = activity_hooks_settings(ipc);
  }
  // The group picks one entry of an event's list. For PreToolUse, group 0 is the asking hook and
  // group 1 the check for stopped agents.
  std::string command(const char* event, std::size_t group = 0) {
    return settings["hooks"][event][group]["hooks"][0]["command"].get<std::string>();
  }
  std::string activity() { return read_text(ipc / "activity"); }

  bm::testing::TempDir dir;
  fs::path ipc;
  Json settings;
};

TEST_F(ActivityHooks, ListTheEventsInOrderWithTheAskMatcher) {
  std::vector<std::string> events;
  // items() walks the object in its stored order, so the comparison below also depends on Json
  // keeping insertion order.
  for (const auto& [event, groups] : settings["hooks"].items()) events.push_back(event);
  EXPECT_EQ(events,
            (std::vector<std::string>{"PermissionRequest", "Elicitation", "PreToolUse", "PostToolUse",
                                      "PostToolUseFailure", "PostToolBatch", "PermissionDenied", "ElicitationResult",
                                      "SubagentStop", "UserPromptSubmit", "Stop", "StopFailure"}));
  EXPECT_EQ(settings["hooks"]["PreToolUse"][0]["matcher"], "AskUserQuestion|ExitPlanMode");
  EXPECT_FALSE(settings["hooks"]["PreToolUse"][1].contains("matcher"));
  const Json& hook = settings["hooks"]["Stop"][0]["hooks"][0];
  // The type has to be the first key of the entry, not just present.
  EXPECT_EQ(hook.begin().key(), "type");
  EXPECT_EQ(hook["type"], "command");
}

TEST_F(ActivityHooks, FollowATurnThroughAskingWorkingAndFinished) {
  ASSERT_EQ(run_hook(command("UserPromptSubmit"), "{}"), 0);
  EXPECT_EQ(activity(), "working");
  ASSERT_EQ(run_hook(command("PermissionRequest"), R"({"hook_event_name":"PermissionRequest"})"), 0);
  EXPECT_EQ(activity(), "asking");
  EXPECT_EQ(read_text(ipc / "asker"), "main") << "no agent_id is the main agent";
  // A sub-agent's result does not answer the main agent's question.
  ASSERT_EQ(run_hook(command("PostToolUse"), R"({"agent_id": "sub-1"})"), 0);
  // The asker file still says main and the event named sub-1, so the question stays open. The
  // empty event in the next step counts as main and closes it.
  EXPECT_EQ(activity(), "asking");
  ASSERT_EQ(run_hook(command("PostToolUse"), "{}"), 0);
  EXPECT_EQ(activity(), "working");
  ASSERT_EQ(run_hook(command("Stop"), "{}"), 0);
  EXPECT_EQ(activity(), "finished");
  ASSERT_EQ(run_hook(command("StopFailure"), R"({"error":"rate"})"), 0);
  // The event from stdin is stored byte for byte. The activity was already finished after Stop, so
  // the next check shows that a failure leaves it there.
  EXPECT_EQ(read_text(ipc / "failure.json"), R"({"error":"rate"})");
  EXPECT_EQ(activity(), "finished");
}

TEST_F(ActivityHooks, StopOnlyListedSubAgents) {
  // The check answers with its exit status: 2 stops the agent's tool call and 0 lets it go on.
  std::string check = command("PreToolUse", 1);
  EXPECT_EQ(run_hook(check, R"({"agent_id":"sub-1"})"), 0) << "nothing listed yet";
  // The list holds main as well, yet an event without agent_id passes below. The entry sub-22x
  // contains sub-2, which would match if parts of a line counted.
  std::ofstream(ipc / "stopped-agents") << "sub-1\nmain\nsub-22x\n-v\n--\n";
  EXPECT_EQ(run_hook(check, R"({"agent_id":"sub-1"})"), 2);
  // Ids that look like options of grep are still matched as whole lines.
  EXPECT_EQ(run_hook(check, R"({"agent_id":"-v"})"), 2);
  EXPECT_EQ(run_hook(check, R"({"agent_id":"--"})"), 2);
  EXPECT_EQ(run_hook(check, R"({"agent_id":"-e"})"), 0) << "not listed";
  EXPECT_EQ(run_hook(check, R"({"agent_id":"sub-2"})"), 0) << "part of a longer line";
  EXPECT_EQ(run_hook(check, "{}"), 0) << "the main agent is never stopped";
  // The asking hook does not consult the list. It exits with 0 and records the id as the asker.
  EXPECT_EQ(run_hook(command("PreToolUse", 0), R"({"agent_id":"sub-9"})"), 0);
  EXPECT_EQ(read_text(ipc / "asker"), "sub-9");
}

TEST_F(ActivityHooks, MatchAnAgentIdThatLooksLikeAnOptionLiterally) {
  std::string check = command("PreToolUse", 1);
  std::ofstream(ipc / "stopped-agents") << "-v\n--help\n";
  // The first two ids are listed and give 2. The others are not, and an id such as --version or
  // -vx would change what grep does if it were read as an option.
  struct {
    const char* id;
    int status;
  } cases[] = {
      {"-v", 2}, {"--help", 2}, {"--version", 0}, {"-e", 0}, {"-x", 0}, {"-vx", 0}, {"sub-1", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_hook(check, std::string(R"({"agent_id":")") + c.id + "\"}"), c.status) << c.id;
  // The same ids through the asking and resuming hooks.
  ASSERT_EQ(run_hook(command("PermissionRequest"), R"({"agent_id":"-n"})"), 0);
  // Some shells' echo takes -n as an option and prints nothing for it, so the asker file shows
  // that the id was written as plain text.
  EXPECT_EQ(read_text(ipc / "asker"), "-n");
  // The id equals the recorded asker, so this result ends the question and the activity goes from
  // asking to working.
  ASSERT_EQ(run_hook(command("PostToolUse"), R"({"agent_id":"-n"})"), 0);
  EXPECT_EQ(activity(), "working");
}

TEST(DiffPlugin, IsTurnedOffBesideOtherPlugins) {
  Json settings = *parse_json(R"({"enabledPlugins":{"a@b":true,"cc-plugin-diff@builtin":true}})");
  // The existing entry is changed from true to false in its place, and the other plugin keeps its
  // value.
  disable_diff_plugin(settings);
  EXPECT_EQ(settings.dump(), R"({"enabledPlugins":{"a@b":true,"cc-plugin-diff@builtin":false}})");
  // A document without enabledPlugins gets the object together with the one entry.
  Json empty = Json::object();
  disable_diff_plugin(empty);
  EXPECT_EQ(empty.dump(), R"({"enabledPlugins":{"cc-plugin-diff@builtin":false}})");
  // An array where an object is expected, inside the document or as the document itself, is left
  // exactly as it was.
  for (const char* text : {R"({"enabledPlugins":[]})", "[]"}) {
    Json odd = *parse_json(text);
    disable_diff_plugin(odd);
    EXPECT_EQ(odd.dump(), text);
  }
}

TEST(InboxHooks, JoinTheThreeEventsAndLeaveOddDocumentsAlone) {
  // Each event is in a different state: Stop holds a string and is kept, PostToolUse has one entry
  // and gets a second, and UserPromptSubmit is missing and gets its first.
  Json document = *parse_json(R"({"hooks":{"Stop":"keep","PostToolUse":[{"hooks":[]}]}})");
  add_inbox_hooks(document, "/z/brindlemor-zor", "/d/sessions/it's");
  EXPECT_EQ(document["hooks"]["Stop"], "keep");
  ASSERT_EQ(document["hooks"]["PostToolUse"].size(), 2u);
  // The glob stands outside the quotes so that the shell expands it. With no match it stays as
  // literal text, the -e test fails and the command exits with 0 before the program starts. A
  // quote in the path is written as '\'' to close, escape and reopen the string.
  EXPECT_EQ(document["hooks"]["PostToolUse"][1]["hooks"][0]["command"],
            "set -- '/d/sessions/it'\\''s/ipc/inbox'/*.txt; [ -e \"$1\" ] || exit 0; exec '/z/brindlemor-zor' "
            "inbox-hook '/d/sessions/it'\\''s'");
  EXPECT_EQ(document["hooks"]["UserPromptSubmit"][0]["hooks"][0]["command"],
            document["hooks"]["PostToolUse"][1]["hooks"][0]["command"]);
  // Without a hooks object nothing is added, not even an empty one.
  Json bare = *parse_json(R"({"other":1})");
  add_inbox_hooks(bare, "/z", "/s");
  EXPECT_EQ(bare.dump(), R"({"other":1})");
}

TEST(InboxHooks, StartTheCompanionOnlyWithMail) {
  bm::testing::TempDir dir;
  fs::path session = dir / "S";
  fs::path zor = dir / "zor";
  std::ofstream(zor) << "#!/bin/sh\necho \"$1 $2\" > \"$2/ran\"\n";
  fs::permissions(zor, fs::perms::owner_all);
  // The command is built once, before there is any mail. The same string gives both outcomes below
  // because it looks for mail each time it runs.
  std::string command = inbox_hook_command(zor, session);
  fs::create_directories(inbox_dir(session));
  EXPECT_EQ(run_hook(command, "{}"), 0);
  EXPECT_FALSE(fs::exists(session / "ran"));
  ASSERT_EQ(queue_inbox_message(session, 1, "hello"), true);
  EXPECT_EQ(run_hook(command, "{}"), 0);
  EXPECT_EQ(read_text(session / "ran"), "inbox-hook " + session.string() + "\n");
}

}  // namespace
}  // namespace bm::agent
