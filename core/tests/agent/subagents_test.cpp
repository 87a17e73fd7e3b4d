// Subagent rows from real record files of the agent tools, written in temporary folders.
#include "agent/subagents.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "conversation_test_support.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// Writes subagent record files into temporary folders, runs the scanners over them and checks the
// rows that come back. A `SubagentScanState` is carried from one scan to the next within a test,
// so lines appended between two scans show that reading goes on where it stopped. The Claude and
// Grok scans add to a `rows` vector that the test clears first, while the Codex, Antigravity and
// session scans return a new one. Time comes from the `now` value the test passes, so ages and
// elapsed times can be checked exactly.
void append(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a scan can read it. Binary mode keeps newlines as single bytes, so byte offsets
  // agree with the text written.
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// `dump()` without an indent escapes newlines inside strings, so one value takes exactly one line.
// The final newline matters, because the reader leaves an unfinished line for later.
std::string line(const Json& value) { return value.dump() + "\n"; }

// The pointer leads into `rows`, so it dangles once the vector is cleared or assigned again; tests
// look a row up anew after a later scan. An unknown id gives null.
const SubagentRow* row_of(const std::vector<SubagentRow>& rows, std::string_view id) {
  for (const auto& row : rows)
    if (row.id == id) return &row;
  return nullptr;
}

// Base of the scan suites. It brings in the `data` and `tools` folders and the `file` helper,
// which the derived fixtures use for their record files.
class Subagents : public ::testing::Test, protected testing::SessionsFixture {
 protected:
  SubagentAsk ask = [] {
    SubagentAsk made;
    // This is 2027-01-15T08:00:00Z in Unix seconds, the moment at which the records below begin.
    // GoogleTest builds a new fixture for each test, so a test can move `ask.now` without
    // affecting another.
    made.now = 1'800'000'000.0;
    return made;
  }();
};

TEST(SubagentProgressRules, StepsTokensAndSettling) {
  SubagentProgress progress;
  // Seven steps go into a list that holds six, so "step 1" drops out. Just the seventh carries a
  // command, which shows that `step_commands` is trimmed in step with `steps` and stays parallel
  // to it.
  for (int i = 1; i <= 7; ++i)
    push_subagent_step(progress, "step " + std::to_string(i), i == 7 ? std::optional<std::string>("ls") : std::nullopt);
  ASSERT_EQ(progress.steps.size(), 6u);
  EXPECT_EQ(progress.steps.front(), "step 2");
  EXPECT_EQ(progress.steps.back(), "step 7");
  ASSERT_EQ(progress.step_commands.size(), 6u);
  EXPECT_EQ(progress.step_commands.back(), "ls");
  EXPECT_EQ(progress.step_commands.front(), std::nullopt);

  // Sixteen ids fill the list without any folding. Recording m3 again replaces its 10 with 5
  // rather than adding an entry, so `folded_tokens` is still 0 afterwards.
  for (int i = 0; i < 16; ++i) record_message_tokens(progress, "m" + std::to_string(i), 10);
  record_message_tokens(progress, "m3", 5);
  EXPECT_EQ(progress.folded_tokens, 0);
  // The seventeenth id pushes out m0, whose 10 tokens move into `folded_tokens`, so the total
  // survives the limit on entries.
  record_message_tokens(progress, "m16", 10);
  EXPECT_EQ(progress.message_tokens.size(), 16u);
  EXPECT_EQ(progress.folded_tokens, 10) << "the oldest entry folds in";
  EXPECT_EQ(progress.message_tokens.front().first, "m1");

  // With true the progress keeps its steps; with false the lists are emptied and their tokens are
  // folded into one number.
  SubagentProgress kept = settle_subagent_progress(progress, true);
  EXPECT_EQ(kept.steps.size(), 6u);
  SubagentProgress settled = settle_subagent_progress(progress, false);
  EXPECT_TRUE(settled.steps.empty());
  EXPECT_TRUE(settled.step_commands.empty());
  EXPECT_TRUE(settled.message_tokens.empty());
  // The sum is 10 already folded from m0, 14 untouched entries of 10 among m1 to m15, 5 for the
  // rewritten m3 and 10 for m16, which makes 165.
  EXPECT_EQ(settled.folded_tokens, 10 + 14 * 10 + 5 + 10);
}

TEST(SubagentProgressRules, StateTable) {
  StoppedSet stopped{"s"};
  std::optional<std::string> asker = "a";
  // Membership in the stopped set decides first, even for an id that has not finished.
  EXPECT_EQ(subagent_state("s", false, false, asker, true, stopped), SubagentState::stopped);
  // Here "x" is not in the set; the third argument alone turns a finished subagent from done into
  // stopped, as the next line shows.
  EXPECT_EQ(subagent_state("x", true, true, asker, true, stopped), SubagentState::stopped);
  EXPECT_EQ(subagent_state("x", true, false, asker, true, stopped), SubagentState::done);
  // Asking needs both the matching asker id and the asking flag. The two lines below take away one
  // of them in turn and fall back to working.
  EXPECT_EQ(subagent_state("a", false, false, asker, true, stopped), SubagentState::asking);
  EXPECT_EQ(subagent_state("a", false, false, asker, false, stopped), SubagentState::working);
  EXPECT_EQ(subagent_state("b", false, false, asker, true, stopped), SubagentState::working);
}

TEST(SubagentProgressRules, TextRules) {
  EXPECT_EQ(step_summary("  first line \r\nsecond"), "first line");
  std::string long_text(130, 'x');
  // The limit is 120 characters including the ellipsis: 130 become 119 plus the mark, while
  // exactly 120 stay uncut.
  EXPECT_EQ(step_summary(long_text), std::string(119, 'x') + "\u2026");
  EXPECT_EQ(step_summary(std::string(120, 'y')), std::string(120, 'y'));
  // An empty description adds nothing to the label, and the command is cut at its first line
  // break.
  EXPECT_EQ(tool_step_label("Bash", Json{{"command", "ls -l\nmore"}, {"description", ""}}), "Bash: ls -l");
  EXPECT_EQ(tool_step_label("Read", Json{{"file_path", "/a/b"}}), "Read: /a/b");
  // Input that is not an object has no fields to look up, so the label is the bare tool name.
  EXPECT_EQ(tool_step_label("Read", Json("x")), "Read");
  // A blank `command` does not count as a value, so the lookup goes on to `cmd`, whose outer
  // whitespace is trimmed.
  EXPECT_EQ(tool_step_command(Json{{"command", "  "}, {"cmd", " make \n"}}), "make");
  EXPECT_EQ(tool_step_command(Json::array()), std::nullopt);
  // Valid escapes are decoded, %20 to a blank and %41 to A. The malformed "%zz" and the lone "%"
  // at the end stay as they are instead of failing the whole text.
  EXPECT_EQ(percent_decode_text("/a%20b/%41%zz%"), "/a b/A%zz%");
}

TEST_F(Subagents, StoppingAppendsNewValidIdsOnce) {
  fs::path ipc = data.path() / "sessions" / "s" / "ipc";
  fs::create_directories(ipc);
  // The last line has no newline on purpose. Appending straight after it would join two ids into
  // "parta-1", so the function has to end that line first.
  testing::write_file(ipc / "stopped-agents", "old\npart");
  testing::LogWatch log;
  // Of the seven candidates, "old" is already listed, "a-1" comes twice, and the id with a blank,
  // the empty one and the one of 65 characters are refused. That leaves a-1 and b_2, in the order
  // given.
  auto added = stop_subagent_ids(ipc, {"a-1", "old", "a-1", "has blank", "", std::string(65, 'x'), "b_2"});
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(*added, (std::vector<std::string>{"a-1", "b_2"}));
  EXPECT_EQ(testing::read_file(ipc / "stopped-agents"), "old\npart\na-1\nb_2\n");
  EXPECT_TRUE(log.has("stop refused: \"has blank\" is not a subagent id"));
  EXPECT_TRUE(log.has("2 subagent(s) stopped by the user in " + ipc.string() + ": a-1, b_2"));
  EXPECT_EQ(read_stopped_agents(ipc), (StoppedSet{"old", "part", "a-1", "b_2"}));

  // Asking again for ids already in the file succeeds with an empty list and leaves the file
  // unchanged, so a repeated stop is harmless.
  auto again = stop_subagent_ids(ipc, {"a-1", "b_2"});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(testing::read_file(ipc / "stopped-agents"), "old\npart\na-1\nb_2\n");

  // A regular file stands where a parent folder is needed, so creating the path fails whatever the
  // user's permissions are, root included.
  fs::path blocked = tools.path() / "file";
  testing::write_file(blocked, "x");
  auto failed = stop_subagent_ids(blocked / "ipc", {"c"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Could not stop the subagents: ")) << failed.error();
  EXPECT_TRUE(log.has("could not stop 1 subagent(s) in "));
}

// GoogleTest names a suite after its fixture class, so an empty subclass gives these tests a suite
// name of their own while they share the same helpers.
class TailReading : public Subagents {};

TEST_F(TailReading, OnlyCompleteLinesAndShrinkingStartsOver) {
  fs::path path = tools.path() / "log.jsonl";
  // Four kinds of line in one file: a valid record, an empty line, text that is not JSON, and a
  // record whose end has not been written yet.
  append(path, "{\"a\":1}\n\nnot json\n{\"b\":");
  SubagentProgress progress;
  // This step serves as a marker. It must survive ordinary reads and vanish when the reader starts
  // over.
  progress.steps = {"kept"};
  auto values = read_subagent_lines(path, progress, "x");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0]["a"], 1);
  // The offset stops after the last complete line. Empty and invalid lines are passed over for
  // good, 8 + 1 + 9 = 18 bytes here, while the unfinished record stays ahead of the offset.
  EXPECT_EQ(progress.offset, std::string("{\"a\":1}\n\nnot json\n").size());
  EXPECT_TRUE(read_subagent_lines(path, progress, "x").empty()) << "an unfinished line waits";
  // These bytes complete the waiting record to {"b":2}, which is then read whole from the saved
  // offset.
  append(path, "2}\n");
  values = read_subagent_lines(path, progress, "x");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0]["b"], 2);
  EXPECT_EQ(progress.steps, std::vector<std::string>{"kept"});

  // The new content is 8 bytes long while the saved offset stands at 26. A file shorter than the
  // offset cannot be a continuation, so its old position and steps no longer apply.
  testing::write_file(path, "{\"c\":3}\n");
  values = read_subagent_lines(path, progress, "x");
  ASSERT_EQ(values.size(), 1u) << "a rewritten shorter file is read from its start";
  EXPECT_EQ(values[0]["c"], 3);
  EXPECT_TRUE(progress.steps.empty()) << "and the progress starts afresh";
}

TEST_F(TailReading, UnreadableFileLogsMissingFileDoesNot) {
  // Root can open a file whatever its mode, so the read below would succeed and no log line would
  // appear.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  fs::path path = tools.path() / "locked.jsonl";
  append(path, "{}\n");
  fs::permissions(path, fs::perms::none);
  SubagentProgress progress;
  testing::LogWatch log;
  read_subagent_lines(path, progress, "sub-1");
  // A missing file gives no log line, unlike the unreadable one above.
  read_subagent_lines(tools.path() / "gone.jsonl", progress, "sub-2");
  EXPECT_EQ(log.count("could not read the record of subagent sub-1: "), 1u);
  EXPECT_FALSE(log.has("sub-2"));
  fs::permissions(path, fs::perms::owner_all);
}

class ClaudeScan : public Subagents {};

TEST_F(ClaudeScan, RowsFromSubagentFilesAndMeta) {
  fs::path transcript = file(tools.path() / "projects" / "p" / "sess.jsonl", "{}\n");
  // The subagent folder lies beside the transcript and bears its name without the extension:
  // sess.jsonl goes with sess/subagents.
  fs::path folder = tools.path() / "projects" / "p" / "sess" / "subagents";
  // Both lines carry message id m1 with different usage, as two records of the same message. The
  // second has the stop reason that ends the turn.
  append(folder / "agent-a1.jsonl",
         line({{"type", "assistant"}, {"timestamp", "2027-01-15T08:00:00Z"},
               {"message", {{"id", "m1"}, {"usage", {{"output_tokens", 5}, {"input_tokens", 100}}},
                            {"content", Json::array({{{"type", "text"}, {"text", "Looking\nat it"}}})}}}}) +
             line({{"type", "assistant"}, {"timestamp", "2027-01-15T08:00:10Z"},
                   {"message", {{"id", "m1"}, {"usage", {{"output_tokens", 7}, {"input_tokens", 100},
                                                         {"cache_read_input_tokens", 50}}},
                                {"stop_reason", "end_turn"},
                                {"content", Json::array({{{"type", "tool_use"}, {"input", {{"command", "ls"}}}}})}}}}));
  testing::write_file(folder / "agent-a1.meta.json",
                      R"({"agentType":"Explore","description":"Find the bug","requestShape":"background"})");
  // An empty id after "agent-" still gives a row, with the empty string as its id. The two names
  // that follow, one without the dash and one with another extension, give none.
  append(folder / "agent-.jsonl", line({{"type", "assistant"}, {"message", {{"content", Json::array()}}}}));
  testing::write_file(folder / "agent-.meta.json", R"({"agentType":""})");
  append(folder / "agentx.jsonl", "{}\n");
  append(folder / "agent-b.json", "{}\n");

  SubagentScanState state;
  std::vector<SubagentRow> rows;
  ask.now = 1'800'000'000.0;
  // 2027-01-15T08:00:10Z is 1800000010; keep now close so done rows are shown.
  ask.now = 1'800'000'100.0;
  scan_claude_subagents(state, transcript, ask, rows);
  ASSERT_EQ(rows.size(), 2u);
  const SubagentRow* a1 = row_of(rows, "a1");
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->type, "Explore");
  EXPECT_EQ(a1->title, "Find the bug");
  EXPECT_TRUE(a1->background);
  EXPECT_EQ(a1->state, SubagentState::done);
  // The last record for m1 counts 7 output, 100 input and 50 cached tokens, 157 in all. Adding the
  // first record's 105 as well would count the same message twice.
  EXPECT_EQ(a1->tokens, 7 + 150) << "one message id counts once, with its last value";
  // Text content is cut to its first line, and a tool call without a name is labelled "tool".
  EXPECT_EQ(a1->steps, (std::vector<std::string>{"Looking", "tool: ls"}));
  EXPECT_EQ(a1->step_commands.back(), "ls");
  // For a finished subagent the time runs from its first record to its last, 08:00:00 to 08:00:10,
  // and not up to `ask.now`, which is 100 seconds after the start.
  EXPECT_DOUBLE_EQ(a1->elapsed, 10.0);
  const SubagentRow* blank = row_of(rows, "");
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->type, "");
  EXPECT_FALSE(blank->background);
  // There is a message but no stop reason, so the turn counts as still open.
  EXPECT_EQ(blank->state, SubagentState::working);

  // A user line starts a new turn; only the new line is read.
  append(folder / "agent-a1.jsonl",
         line({{"type", "user"}, {"timestamp", "2027-01-15T08:00:20Z"}, {"message", {{"content", "go on"}}}}));
  // The scan adds to the vector, so rows left from the previous pass would stand beside the new
  // ones.
  rows.clear();
  scan_claude_subagents(state, transcript, ask, rows);
  a1 = row_of(rows, "a1");
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->state, SubagentState::working);
  // The user line adds no step, and the two from the first scan are still held in the state.
  EXPECT_EQ(a1->steps.size(), 2u);

  // 600 seconds after the last line a done subagent is still shown, at 601 it is not.
  append(folder / "agent-a1.jsonl", line({{"type", "assistant"}, {"timestamp", "2027-01-15T08:00:20Z"},
                                          {"message", {{"stop_reason", "end_turn"}}}}));
  rows.clear();
  // The last record is at 08:00:20, which is 1800000020, so this is an age of exactly 600 seconds,
  // the last moment the row is shown.
  ask.now = 1'800'000'020.0 + 600.0;
  scan_claude_subagents(state, transcript, ask, rows);
  EXPECT_NE(row_of(rows, "a1"), nullptr);
  rows.clear();
  ask.now += 1.0;
  scan_claude_subagents(state, transcript, ask, rows);
  EXPECT_EQ(row_of(rows, "a1"), nullptr);
  // Once the row is no longer shown, the progress saved for it holds no steps either.
  EXPECT_TRUE(state.claude_progress["a1"].steps.empty());
}

TEST_F(ClaudeScan, MissingFolderGivesNothing) {
  SubagentScanState state;
  std::vector<SubagentRow> rows;
  scan_claude_subagents(state, tools.path() / "none.jsonl", ask, rows);
  EXPECT_TRUE(rows.empty());
}

class CodexScan : public Subagents {};

Json codex_meta(const std::string& id, const std::string& parent, const Json& extra = Json::object()) {
  Json payload = {{"id", id}, {"source", {{"subagent", {{"thread_spawn", {{"parent_thread_id", parent}}}}}}}};
  // `update` replaces whole top-level keys and does not merge nested objects. A caller that passes
  // its own `source` must therefore repeat `parent_thread_id`, as the c1 record does, or the link
  // to the parent is lost.
  payload.update(extra);
  return {{"type", "session_meta"}, {"timestamp", "2027-01-15T08:00:00Z"}, {"payload", payload}};
}

TEST_F(CodexScan, ChildrenOfTheSessionThreadAcrossDayFolders) {
  fs::path home = tools.path() / "codex";
  ask.now = 1'800'000'100.0;  // 2027-01-15
  fs::path today = home / "sessions" / "2027" / "01" / "15";
  // A child may lie in another day's folder than its parent, so c2 is placed one day earlier to
  // show that the scan looks beyond the parent's own folder.
  fs::path yesterday = home / "sessions" / "2027" / "01" / "14";
  fs::path own = file(today / "rollout-parent.jsonl", line({{"type", "session_meta"}, {"payload", {{"id", "P"}}}}));
  // One rollout goes through the record kinds in turn: the head, the task message that supplies
  // the title, two forms of tool call, a token count and an interrupted turn.
  append(today / "rollout-c1.jsonl",
         line(codex_meta("c1", "P",
                         {{"agent_role", "worker"},
                          {"source", {{"subagent", {{"thread_spawn", {{"parent_thread_id", "P"},
                                                                      {"agent_path", "a/b/scout"}}}}}}}})) +
             line({{"type", "response_item"},
                   {"payload", {{"type", "agent_message"},
                                {"content", Json::array({{{"text", "Message Type: x\n\nFix the parser\n"}}})}}}}) +
             line({{"type", "response_item"},
                   {"payload", {{"type", "custom_tool_call"}, {"name", "shell"}, {"input", "echo hi\nbye"}}}}) +
             line({{"type", "response_item"},
                   {"payload", {{"type", "function_call"}, {"name", "exec"}, {"arguments", R"({"cmd":"make"})"}}}}) +
             line({{"type", "event_msg"},
                   {"payload", {{"type", "token_count"},
                                {"info", {{"total_token_usage", {{"total_tokens", 0}, {"input_tokens", 100},
                                                                 {"output_tokens", 20}}}}}}}}) +
             line({{"type", "event_msg"}, {"timestamp", "2027-01-15T08:00:30Z"},
                   {"payload", {{"type", "turn_aborted"}, {"reason", "interrupted"}}}}));
  append(yesterday / "rollout-c2.jsonl", line(codex_meta("c2", "P", {{"agent_nickname", "Ada"}})));
  append(today / "rollout-other.jsonl", line(codex_meta("c3", "OTHER")));
  // This head names the right parent, but the file name lacks the "rollout-" prefix, so it gives
  // no row.
  append(today / "notes.jsonl", line(codex_meta("c4", "P")));

  SubagentScanState state;
  auto rows = scan_codex_subagents(state, "P", own, home, ask);
  ASSERT_EQ(rows.size(), 2u) << "another parent, a non-rollout name and a repeat give no row";
  const SubagentRow* c1 = row_of(rows, "c1");
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->type, "worker");
  // The title joins the last part of `agent_path`, "scout" from "a/b/scout", with the task text
  // that follows the message's header lines.
  EXPECT_EQ(c1->title, "scout \u00b7 Fix the parser");
  EXPECT_EQ(c1->state, SubagentState::stopped);
  // A `total_tokens` of 0 is not taken as the answer; input and output are added instead, 100 +
  // 20.
  EXPECT_EQ(c1->tokens, 120);
  EXPECT_EQ(c1->steps, (std::vector<std::string>{"shell: echo hi", "exec: make"}));
  // The custom call's input is plain text, which labels the step but gives no command. The
  // function call's arguments are a JSON string that is parsed for its `cmd`.
  EXPECT_EQ(c1->step_commands[0], std::nullopt);
  EXPECT_EQ(c1->step_commands[1], "make");
  EXPECT_TRUE(c1->background);
  const SubagentRow* c2 = row_of(rows, "c2");
  ASSERT_NE(c2, nullptr);
  // Without an `agent_role` the type falls back to "subagent", and the nickname serves as the
  // title.
  EXPECT_EQ(c2->type, "subagent");
  EXPECT_EQ(c2->title, "Ada");
  EXPECT_EQ(c2->state, SubagentState::working);

  // A started task opens a new turn and lifts the stopped state that the interruption left.
  append(today / "rollout-c1.jsonl", line({{"type", "event_msg"}, {"payload", {{"type", "task_started"}}}}));
  rows = scan_codex_subagents(state, "P", own, home, ask);
  c1 = row_of(rows, "c1");
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->state, SubagentState::working);
  EXPECT_EQ(c1->steps.size(), 2u) << "old lines are not read again";
}

TEST_F(CodexScan, HeadCacheIsBounded) {
  fs::path folder = tools.path() / "many";
  // The parent's own rollout-000 is one of the 513 files and has to count, since 512 heads alone
  // would fill the cache without emptying it.
  for (int i = 0; i < 513; ++i) append(folder / fmt::format("rollout-{:03}.jsonl", i), "{}\n");
  SubagentScanState state;
  scan_codex_subagents(state, "P", folder / "rollout-000.jsonl", std::nullopt, ask);
  // The 513th head finds 512 cached and empties the cache before it is stored.
  EXPECT_EQ(state.rollout_heads.size(), 1u);
}

class AntigravityScan : public Subagents {};

TEST_F(AntigravityScan, SpawnsMatchCreationsInOrder) {
  fs::path brain = tools.path() / "ag" / "brain";
  fs::path parent = brain / "conv" / ".system_generated" / "logs" / "transcript.jsonl";
  // The first `TypeName` is wrapped in an extra pair of quotes inside the string and the second is
  // not; both must come out as bare names.
  Json calls = Json::array({{{"name", "invoke_subagent"}, {"args", {{"TypeName", "\"researcher\""}, {"Role", "Read docs"}}}},
                            {{"name", "invoke_subagent"}, {"args", {{"TypeName", "coder"}}}}});
  // Two spawn calls are followed by three creations. They pair up in order, s1 with researcher and
  // s2 with coder, and s3 finds no call left, so it gets the default type and an empty title.
  append(parent,
         line({{"type", "PLANNER_RESPONSE"}, {"tool_calls", calls}}) +
             line({{"type", "GENERIC"}, {"created_at", "2027-01-15T08:00:00Z"},
                   {"content", "Created the following subagent: {\"conversationId\":\"s1\","
                               "\"logAbsoluteUri\":\"file:///no%20such/transcript.jsonl\"} ok"}}) +
             line({{"type", "GENERIC"}, {"content", "Created the following subagent: {\"conversationId\":\"s2\"}"}}) +
             line({{"type", "GENERIC"}, {"content", "Created the following subagent: {\"conversationId\":\"s3\"}"}}));
  // The log address given for s1 leads to no file, so its records are found here, under the brain
  // folder by conversation id.
  append(brain / "s1" / ".system_generated" / "logs" / "transcript.jsonl",
         line({{"type", "PLANNER_RESPONSE"}, {"created_at", "2027-01-15T08:00:05Z"}, {"step_index", 2},
               {"output_tokens", 3}, {"input_tokens", 40}, {"cache_read_tokens", 2},
               {"tool_calls", Json::array({{{"name", "run"}, {"args", {{"CommandLine", "\"npm test\""}}}}})}}) +
             line({{"type", "PLANNER_RESPONSE"}, {"step_index", 2}, {"output_tokens", 9}, {"status", "DONE"},
                   {"content", "All green\nmore"}}));
  SubagentScanState state;
  ask.now = 1'800'000'100.0;
  auto rows = scan_antigravity_subagents(state, parent, std::nullopt, ask);
  ASSERT_EQ(rows.size(), 3u);
  const SubagentRow* s1 = row_of(rows, "s1");
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->type, "researcher");
  EXPECT_EQ(s1->title, "Read docs");
  EXPECT_EQ(s1->state, SubagentState::done);
  // Both lines have step index 2. The second raises the output from 3 to 9 but names no input, so
  // the 40 + 2 from the first stay: 51 in all.
  EXPECT_EQ(s1->tokens, 9 + 42);
  EXPECT_EQ(s1->steps, (std::vector<std::string>{"run: npm test", "All green"}));
  EXPECT_EQ(s1->step_commands[0], "npm test");
  EXPECT_EQ(row_of(rows, "s2")->type, "coder");
  EXPECT_EQ(row_of(rows, "s3")->type, "subagent");
  EXPECT_EQ(row_of(rows, "s3")->title, "");
  EXPECT_EQ(row_of(rows, "s3")->state, SubagentState::working);

  // s3 has no transcript that could show its end, so a system message naming it as the sender is
  // what settles it.
  append(parent, line({{"type", "SYSTEM_MESSAGE"}, {"content", "reply sender=s3 done"}}));
  rows = scan_antigravity_subagents(state, parent, std::nullopt, ask);
  EXPECT_EQ(row_of(rows, "s3")->state, SubagentState::done) << "a reply marks a subagent without transcript done";

  rows = scan_antigravity_subagents(state, tools.path() / "other" / "transcript.jsonl", std::nullopt, ask);
  EXPECT_TRUE(rows.empty()) << "another parent forgets the subagents";
}

class GrokScan : public Subagents {};

TEST_F(GrokScan, HookLinesAndSessionFolders) {
  fs::path ipc = data.path() / "sessions" / "g" / "ipc";
  fs::path hooks = ipc / "grok-subagents.jsonl";
  fs::path home = tools.path() / "grok";
  // The first line has an empty session id and gives no row. The other two use different key
  // styles, `sessionId` with `hookEventName` and `agent_id` with `hook_event_name`, and both must
  // be understood.
  append(hooks,
         line({{"sessionId", ""}, {"agentId", "ignored"}}) +
             line({{"sessionId", "k1"}, {"hookEventName", "SubagentStart"}, {"subagentType", "general"},
                   {"description", "Check logs\nplease"}, {"cwd", "/w/my proj"},
                   {"timestamp", "2027-01-15T08:00:00Z"}}) +
             line({{"agent_id", "k2"}, {"hook_event_name", "subagent_stop"}, {"timestamp", "2027-01-15T08:00:01Z"}}));
  // The folder name is the working directory percent-encoded: "/w/my proj" becomes
  // "%2Fw%2Fmy%20proj".
  fs::path folder = home / "sessions" / "%2Fw%2Fmy%20proj" / "k1";
  // The total of 0 is passed over, and the 10 input tokens are counted instead.
  testing::write_file(folder / "usage.json", R"({"session":{"totalTokens":0,"inputTokens":10}})");
  append(folder / "updates.jsonl",
         line({{"timestamp", 1'800'000'050},
               {"params", {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "Hi"}}}}}}}}) +
             line({{"params", {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "Hi"}}}}}}}}) +
             line({{"params", {{"update", {{"sessionUpdate", "tool_call"}, {"title", "Shell"},
                                           {"rawInput", {{"command", "git status"}}}}}}}}));
  SubagentScanState state;
  ask.now = 1'800'000'100.0;
  std::vector<SubagentRow> rows;
  scan_grok_subagents(state, hooks, home, ask, rows);
  ASSERT_EQ(rows.size(), 2u);
  const SubagentRow* k1 = row_of(rows, "k1");
  ASSERT_NE(k1, nullptr);
  EXPECT_EQ(k1->type, "general");
  EXPECT_EQ(k1->title, "Check logs");
  EXPECT_EQ(k1->tokens, 10);
  // The two message chunks with the same text make a single "Hi" step.
  EXPECT_EQ(k1->steps, (std::vector<std::string>{"Hi", "Shell: git status"}));
  EXPECT_EQ(k1->state, SubagentState::working);
  const SubagentRow* k2 = row_of(rows, "k2");
  ASSERT_NE(k2, nullptr);
  EXPECT_EQ(k2->state, SubagentState::done);
  EXPECT_EQ(k2->type, "subagent");

  append(hooks, line({{"agent_id", "k2"}, {"hookEventName", "SubagentStart"}}));
  rows.clear();
  // No home folder is passed here, so the new start line for k2 is enough by itself to turn it
  // from done back to working.
  scan_grok_subagents(state, hooks, std::nullopt, ask, rows);
  EXPECT_EQ(row_of(rows, "k2")->state, SubagentState::working);
}

class SessionScan : public Subagents {};

TEST_F(SessionScan, MergesOrdersAndLogsChanges) {
  fs::path ipc = data.path() / "sessions" / "s" / "ipc";
  fs::create_directories(ipc);
  fs::path transcript = file(tools.path() / "p" / "conv.jsonl", "{}\n");
  testing::write_file(ipc / "session.json", Json{{"transcript_path", transcript.string()}}.dump());
  // Blanks and the newline around the id must be trimmed, or it would not match subagent "b".
  testing::write_file(ipc / "asker", " b \n");
  testing::write_file(ipc / "activity", "asking\n");
  testing::write_file(ipc / "stopped-agents", "c\n\n");
  fs::path folder = tools.path() / "p" / "conv" / "subagents";
  // The three files share one start time, so their order in the result rests on the id alone. The
  // Grok line below starts nine seconds later and comes first.
  for (const char* id : {"a", "b", "c"})
    append(folder / fmt::format("agent-{}.jsonl", id),
           line({{"type", "assistant"}, {"timestamp", "2027-01-15T08:00:00Z"}, {"message", {{"content", "x"}}}}));
  append(ipc / "grok-subagents.jsonl", line({{"sessionId", "g"}, {"timestamp", "2027-01-15T08:00:09Z"}}));

  SubagentScanState state;
  testing::LogWatch log;
  auto rows = scan_session_subagents(state, ipc, std::nullopt, 1'800'000'100.0, {});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id, "g") << "newest first";
  EXPECT_EQ(rows[1].id, "a") << "equal start times by id";
  EXPECT_EQ(rows[2].state, SubagentState::asking);
  EXPECT_EQ(rows[3].state, SubagentState::stopped);
  // The clock moves on but no state changes, so this scan adds no line and the count stays at 1.
  scan_session_subagents(state, ipc, std::nullopt, 1'800'000'101.0, {});
  EXPECT_EQ(log.count(" subagent(s) in "), 1u);
  EXPECT_TRUE(log.has("4 subagent(s) in " + ipc.string() + ": g Working, a Working, b Asking, c Stopped"));

  // The activity word is matched by case: "Asking" is not "asking", so b goes back to working.
  // That change of state brings the second log line.
  testing::write_file(ipc / "activity", "Asking");
  rows = scan_session_subagents(state, ipc, std::nullopt, 1'800'000'102.0, {});
  EXPECT_EQ(rows[2].state, SubagentState::working);
  EXPECT_EQ(log.count(" subagent(s) in "), 2u);

  // A Codex rollout is never read as a Claude transcript.
  SubagentScanState fresh;
  fs::path rollout = file(tools.path() / "p" / "rollout-x.jsonl", "{}\n");
  // The file sits just where a Claude scan of this rollout would look, so a row "z" would reveal
  // that the rollout had been taken for a transcript.
  append(tools.path() / "p" / "rollout-x" / "subagents" / "agent-z.jsonl", "{}\n");
  rows = scan_session_subagents(fresh, ipc, rollout, 1'800'000'100.0, {});
  EXPECT_EQ(row_of(rows, "z"), nullptr);
  EXPECT_NE(row_of(rows, "g"), nullptr);
}

}  // namespace
}  // namespace bm::agent
