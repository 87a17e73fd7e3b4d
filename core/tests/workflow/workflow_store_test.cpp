// Creating, saving and deleting workflow definitions: the check gate, the numbering,
// and files left as they were on every refusal.
#include "workflow/workflow_store.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "workflow/run_lock.h"

namespace bm::workflow {
namespace {

using bm::testing::LogSince;
using bm::testing::write_file;
namespace fs = std::filesystem;

// Builds the simplest step that passes the check, for tests where the step itself does not matter.
Step shell(std::string command) {
  Step step;
  step.kind = "shell";
  step.command = std::move(command);
  return step;
}

Routine none() {
  Routine routine;
  routine.kind = "none";
  return routine;
}

std::string text_of(const fs::path& path) { return bm::testing::read_existing(path); }

// Lists everything below a folder as relative paths with forward slashes, folders included. An
// error ends the walk instead of throwing, so a folder that does not exist gives an empty set.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().lexically_relative(folder).generic_string());
  return names;
}

TEST(WorkflowStore, NewWorkflowsTakeTheNumberAfterTheHighestWorkflowFile) {
  testing::TempDir home;
  fs::path flows = home / "workflows" / "demo";
  LogSince log;
  auto first = write_new_workflow(flows, "Nightly", {shell("make test")}, none(), std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->id, 1);
  EXPECT_TRUE(log.has("workflow: created 1 in demo: 1 steps, routine none")) << log.text();
  EXPECT_GT(first->created, 800000000.0);  // seconds since 2001, not since 1970
  // What the call returns must equal what a later read finds on disk, so callers can go on with
  // the returned workflow.
  EXPECT_EQ(read_workflow_file(flows, 1), *first);

  // Only "<integer>.json" names count: not notes, backups or the runs folder.
  write_file(flows / "3.json", R"({"id":3,"name":"x","steps":[],"routine":{"kind":"none"},"created":1})");
  // Had 9.json.bak or runs/12 been counted, the next number would be 10 or 13; with 3.json as the
  // highest it is 4.
  write_file(flows / "notes.json", "{}");
  write_file(flows / "9.json.bak", "{}");
  fs::create_directories(flows / "runs" / "12");
  auto next = write_new_workflow(flows, "Docs", {}, none(), std::string("Chores"));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->id, 4);
  EXPECT_EQ(next->folder, "Chores");
  // Only the start of the file is compared, because the created time that follows comes from the
  // clock.
  EXPECT_EQ(text_of(flows / "4.json").find(R"({"id":4,"name":"Docs","steps":[],"routine":{"kind":"none"},"created":)"), 0u)
      << text_of(flows / "4.json");
}

// Finding the highest number and claiming the next one must act as a single step. Otherwise two
// threads could both see the same highest file and choose the same id.
TEST(WorkflowStore, CreatorsRacingInOneFolderNeverShareANumber) {
  testing::TempDir home;
  fs::path flows = home / "workflows" / "demo";
  constexpr int kThreads = 8;
  // Sized before the threads start, so each one writes its own element and no lock is needed; the
  // results are read only after the joins.
  std::vector<std::int64_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      auto made = write_new_workflow(flows, fmt::format("w{}", i), {}, none(), std::nullopt);
      // A failed creation is recorded as -1, which the check after the joins turns into a failure.
      ids[i] = made ? made->id : -1;
    });
  for (auto& thread : threads) thread.join();
  std::set<std::int64_t> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), std::size_t{kThreads});
  EXPECT_FALSE(distinct.contains(-1));
  // Distinct ids alone would not show a lost file, so the folder must also list all eight
  // workflows.
  EXPECT_EQ(list_workflows(flows).size(), std::size_t{kThreads});
}

// Each bad definition is refused with the check's own sentence, and nothing is written.
TEST(WorkflowStore, BadDefinitionsAreRefusedWithTheCheckSentenceAndChangeNothing) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  struct Case {
    const char* name;
    Step step;
    const char* sentence;
  };
  // Each of these steps breaks one rule and is otherwise filled in, so the sentence that comes
  // back can be tied to that rule.
  Step unknown;
  unknown.kind = "python";
  Step engine;
  engine.kind = "agent";
  engine.prompt = "fix it";
  engine.engine = "gpt9";
  Step decide;
  decide.kind = "decide";
  decide.prompt = "ship?";
  const Case cases[] = {
      {"unknown kind", unknown, "A step is a shell command, an agent, a bot, a decide or an emit."},
      {"unknown engine", engine, "The agent must be one of: claude, codex, antigravity, grok, dadi, tav."},
      {"decide without bot", decide, "A decide step names the bot that decides."},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    fs::path flows = home / "workflows" / "demo";
    // The bad step comes second, behind a good one, so a check that looked only at the first step
    // would let it through.
    auto created = write_new_workflow(flows, "w", {shell("true"), c.step}, none(), std::nullopt);
    ASSERT_FALSE(created) << c.name;
    EXPECT_EQ(created.error(), c.sentence) << c.name;
    // Not even the folder may appear: the check has to run before anything is created.
    EXPECT_FALSE(fs::exists(flows)) << c.name;

    // The refused attempt used up no number, so this one becomes 1.json, the file read next.
    auto good = write_new_workflow(flows, "w", {shell("true")}, none(), std::nullopt);
    ASSERT_TRUE(good) << c.name;
    const std::string before = text_of(flows / "1.json");
    // Editing a copy takes the path of a real change: the workflow exists and was valid, and only
    // the added step is wrong.
    Workflow edited = *good;
    edited.steps.push_back(c.step);
    auto saved = save_workflow_file(flows, edited);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error(), c.sentence) << c.name;
    EXPECT_EQ(text_of(flows / "1.json"), before) << c.name;
    // The full listing also catches a temporary file left beside the untouched original.
    EXPECT_EQ(names_in(flows), std::set<std::string>{"1.json"}) << c.name;
  }
}

TEST(WorkflowStore, SavingTidiesKeepsEveryKeptKeyAndRefusesADeletedWorkflow) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir home;
  fs::path flows = home / "workflows" / "demo";
  // The name says 7 and the content says 9 on purpose, to show which of the two a save follows.
  // The effort "default" and the foreign keys are there for the tidying checked below.
  write_file(flows / "7.json",
             R"({"id":9,"name":"n","steps":[{"kind":"agent","engine":"claude","prompt":"p","effort":"default"}],)"
             R"("routine":{"kind":"none"},"created":1,"purpose":"docs","trigger":{"on":"push"}})");
  auto read = read_workflow_file(flows, 7);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, 9);  // from the file's content, not its name

  // id 9 has no file: refused, and no 9.json appears.
  LogSince log;
  auto refused = save_workflow_file(flows, *read);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This workflow has been deleted.");
  EXPECT_TRUE(log.has("workflow: not saved: no workflow 9 in demo")) << log.text();
  EXPECT_EQ(names_in(flows), std::set<std::string>{"7.json"});

  // With a 9.json in place the same workflow counts as existing, and the save goes through.
  write_file(flows / "9.json", text_of(flows / "7.json"));
  // A key added in memory goes to the end of extra, so it is written after purpose and trigger.
  read->extra.set("notify", Json("ops"));
  auto saved = save_workflow_file(flows, *read);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->steps[0].effort);  // "default" carries nothing and is dropped
  EXPECT_EQ(text_of(flows / "9.json"),
            R"({"id":9,"name":"n","steps":[{"kind":"agent","engine":"claude","prompt":"p"}],"routine":{"kind":"none"},"created":1,)"
            R"("purpose":"docs","trigger":{"on":"push"},"notify":"ops"})");
  EXPECT_TRUE(log.has("workflow: saved 9 in demo: 1 steps, routine none")) << log.text();

  testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  // Once the file is gone again, the save is refused as before, this time in Korean.
  fs::remove(flows / "9.json");
  auto gone = save_workflow_file(flows, *read);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "이 workflow는 이미 지워졌습니다.");
}

TEST(WorkflowStore, DeletingIsRefusedWhileALiveProcessHoldsTheRunLock) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir home;
  fs::path flows = home / "workflows" / "demo";
  ASSERT_TRUE(write_new_workflow(flows, "w", {}, none(), std::nullopt));
  // A past run, to show that a refused delete leaves the history alone and a successful one takes
  // it away.
  write_file(flows / "runs" / "1" / "1.json", "{}");
  // The test's own process number stands in the lock, so its holder is certain to be alive.
  write_file(run_lock_path(flows, 1), std::to_string(::getpid()));

  LogSince log;
  auto refused = delete_workflow(flows, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A running workflow cannot be deleted. Stop the run first.");
  EXPECT_TRUE(log.has("workflow: not removed: 1 in demo is running")) << log.text();
  EXPECT_TRUE(fs::exists(flows / "1.json"));
  EXPECT_TRUE(fs::exists(flows / "runs" / "1" / "1.json"));

  // A holder that has ended does not keep the workflow.
  pid_t child = ::fork();
  // _exit ends the child at once, without running the exit handlers and buffer flushes that it
  // inherited from the test process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The child has already been waited for; until then an ended process still keeps its number.
  write_file(run_lock_path(flows, 1), std::to_string(child));
  ASSERT_TRUE(delete_workflow(flows, 1));
  EXPECT_FALSE(fs::exists(flows / "1.json"));
  // The run folder goes together with the definition, so a later workflow that gets number 1 does
  // not inherit old runs.
  EXPECT_FALSE(fs::exists(flows / "runs" / "1"));
  EXPECT_TRUE(log.has("workflow: removed 1 in demo")) << log.text();

  ASSERT_TRUE(delete_workflow(flows, 5));  // nothing there: done all the same
  EXPECT_TRUE(log.has("workflow: removed 5 in demo"));
}

}  // namespace
}  // namespace bm::workflow
