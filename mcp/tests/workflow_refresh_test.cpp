// `brindlemor-zor workflow refresh`: the built companion brings a registered workflow in
// line with a repository workflow file, in a temporary data folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hub/hub_folders.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "workflow/scheduled.h"
#include "workflow/workflow_file.h"
#include "workflow/workflow_store.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using testing::run_zor;

// Starts the built companion's refresh command as a child process and checks its exit status, its
// exact output and what ends up on disk. The fixture works out the same workflow folder the
// companion uses for the project, so a test can register a workflow, hand over a JSON file and
// read the stored result back. Input files live in the temporary directory, while registered
// workflows live under the data folder and are removed after each test. Where nothing may change,
// a test compares the stored file's bytes before and after the command.
const std::string kUsage =
    "Usage: brindlemor-zor workflow refresh <project path> <workflow.json> [<workflow.json before the change>]\n";

// Fields not set here keep their defaults, which lets the reordering test compare whole steps with
// == after they have been through the companion and back.
workflow::Step shell(std::string command) {
  workflow::Step step;
  step.kind = "shell";
  step.command = std::move(command);
  return step;
}

// The minute is set explicitly because tests compare the whole routine with what the companion
// parsed from JSON that says "minute": 0.
workflow::Routine daily(std::int64_t hour) {
  workflow::Routine routine;
  routine.kind = "daily";
  routine.hour = hour;
  routine.minute = 0;
  return routine;
}

// Ids are counted per workflow folder. One test relies on its first workflow being number 1, so
// the folder has to start out empty, which is what TearDown provides for the next test.
class WorkflowRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project);
    // Only the last component of the hub path names the workflow folder; the rest of that path
    // plays no part here.
    flows = system::data_dir() / "workflows" / hub::hub_dir_for_project(project, system::data_dir()).filename();
  }
  void TearDown() override {
    // With an error code, remove_all reports a failure instead of throwing out of TearDown. A
    // folder that was not created, as after the command line test, is no error to it.
    std::error_code ec;
    fs::remove_all(flows, ec);
  }
  // The name is fixed to "nightly" because refresh finds its workflow by the name in the JSON
  // file, and the files in these tests use that name to hit this one.
  workflow::Workflow make(std::vector<workflow::Step> steps, workflow::Routine routine,
                          std::optional<std::string> folder = std::nullopt) {
    workflow::Workflow draft;
    draft.name = "nightly";
    draft.steps = std::move(steps);
    draft.routine = std::move(routine);
    draft.folder = std::move(folder);
    draft.created = workflow::workflow_time_now();
    auto made = workflow::write_new_workflow(flows, std::move(draft));
    // The streamed part is evaluated only when the check fails, so error() is not asked of a
    // successful result. ASSERT_TRUE cannot be used in a function that returns a value, hence the
    // empty workflow as fallback below.
    EXPECT_TRUE(made) << made.error();
    return made ? *made : workflow::Workflow{};
  }
  // Reads from disk again, since the change was made by another process and the object returned by
  // make still holds the old values.
  workflow::Workflow stored(std::int64_t id) {
    auto read = workflow::read_workflow_file(flows, id);
    EXPECT_TRUE(read);
    return read.value_or(workflow::Workflow{});
  }
  // Returns the path as a string, ready to be a command argument. Callers may reuse a name: the
  // loop over invalid texts writes each one to the same path.
  std::string file(std::string_view name, std::string_view text) {
    fs::path path = dir / name;
    bm::testing::write_file(path, text);
    return path.string();
  }
  // Takes the arguments by value, so putting the two command words in front leaves the caller's
  // vector alone. The level defaults to "ask", at which new shell commands are refused, so a test
  // that expects them to be accepted has to pass "all".
  testing::ZorRun refresh(std::vector<std::string> args, std::string_view approval = "ask") {
    args.insert(args.begin(), {"workflow", "refresh"});
    return run_zor(args, {}, {{"BRINDLEMOR_APPROVAL", std::string(approval)}});
  }

  // Declared first because members are initialized in declaration order and project is built from
  // it.
  bm::testing::TempDir dir{"bm-wfrefresh"};
  fs::path project = dir / "shop";
  fs::path flows;
};

TEST_F(WorkflowRefresh, BadCommandLinesAndFilesEndInOneWithTheirLine) {
  // Zero, one and four arguments sit on either side of the two or three that the command accepts.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"p"}, {"p", "a", "b", "c"}}) {
    auto run = refresh(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, "");
  }
  // This file is not created, so the message must carry the system's own text for a missing file
  // after the path.
  const std::string missing = (dir / "gone.workflow.json").string();
  auto gone = refresh({project.string(), missing});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, fmt::format("could not read {}: No such file or directory\n", missing));

  // "says" is the start of the detail after the path. Where it is empty, only the "invalid
  // workflow json <path>: " part is checked and the parser's wording stays open. A repeated key is
  // refused even when the key itself is unknown, as with "x", although a single unknown key is
  // accepted elsewhere in this file.
  struct {
    const char* text;
    const char* says;
  } invalid[] = {
      {R"({"steps": []})", "missing field `name`"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name`"},
      {R"({"name": "a", "x": 1, "x": 2})", "duplicate field `x`"},
      {R"({"name": 3})", ""},
      {R"([1, 2])", ""},
      {R"({"name": "a"} trailing)", ""},
  };
  for (const auto& c : invalid) {
    std::string path = file("bad.workflow.json", c.text);
    auto run = refresh({project.string(), path});
    EXPECT_EQ(run.status, 1) << c.text;
    EXPECT_TRUE(run.err.starts_with(fmt::format("invalid workflow json {}: {}", path, c.says))) << run.err;
    EXPECT_EQ(run.out, "") << c.text;
  }
}

TEST_F(WorkflowRefresh, ANameThatMatchesNoWorkflowExactlyIsNotRegistered) {
  // The stored name is "nightly" and the file below says "Nightly", so a match that ignored case
  // would wrongly find it. No match is an ordinary outcome with status 0, and the unknown key does
  // not make the file invalid.
  make({}, daily(9));
  const std::string before = bm::testing::read_text(workflow::workflow_file_path(flows, 1));
  auto run = refresh({project.string(), file("n.workflow.json", R"({"name": "Nightly", "unknown": true})")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "not registered: Nightly (add it with zor workflow put)\n");
  EXPECT_EQ(bm::testing::read_text(workflow::workflow_file_path(flows, 1)), before);
}

TEST_F(WorkflowRefresh, WithoutABeforeFileEveryFieldOfTheFileIsApplied) {
  // Starts with a different hour and a real folder, so that both have to change: 9:00 becomes
  // 3:00, and the file's blank folder clears "Nightly jobs".
  auto made = make({shell("make test")}, daily(9), "Nightly jobs");
  auto run = refresh({project.string(), file("n.workflow.json", R"({
    "name": "nightly", "steps": [{"kind": "shell", "command": "make test"}],
    "routine": {"kind": "daily", "hour": 3, "minute": 0}, "folder": "  ", "suggests": true, "retries": false})")});
  // The file contains a shell step and still passes at "ask", because "make test" is already a
  // command of the registered workflow.
  ASSERT_EQ(run.status, 0) << run.err;
  auto saved = stored(made.id);
  EXPECT_EQ(saved.routine, daily(3));
  EXPECT_EQ(saved.folder, std::nullopt);
  EXPECT_EQ(saved.suggests, std::nullopt);  // on is kept as the default
  EXPECT_EQ(saved.retries, false);
  EXPECT_EQ(run.out, fmt::format("workflow {} updated: nightly, routine {}\n", made.id,
                                 workflow::describe_schedule(daily(3))));

  // The same file again changes nothing and writes nothing.
  const std::string bytes = bm::testing::read_text(workflow::workflow_file_path(flows, made.id));
  // The stored form differs from the file's text: no folder for "  ", and no value for suggests
  // true. Both pairs must count as equal, or this second run would report an update and rewrite
  // the file.
  auto again = refresh({project.string(), (dir / "n.workflow.json").string()});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, fmt::format("workflow {} unchanged: nightly\n", made.id));
  EXPECT_EQ(bm::testing::read_text(workflow::workflow_file_path(flows, made.id)), bytes);
}

// Three versions meet here: the file before the change, the file after it, and the stored
// workflow. A field moves only if the two files differ in it, so the steps are emptied while the
// routine, 3:00 in both files, leaves the stored 22:00 alone.
TEST_F(WorkflowRefresh, WithABeforeFileOnlyWhatTheChangeTouchedMoves) {
  // The user moved the schedule to 22:00 in the app since the file said 3:00.
  auto made = make({shell("make test")}, daily(22), "Mine");
  const std::string was = file("was.json", R"({"name": "nightly", "steps": [{"kind": "shell", "command": "make test"}],
    "routine": {"kind": "daily", "hour": 3, "minute": 0}, "folder": "Nightly"})");
  const std::string now = file("now.json", R"({"name": "nightly", "steps": [],
    "routine": {"kind": "daily", "hour": 3, "minute": 0}, "folder": " Nightly "})");
  // The current file comes first and the earlier one last; swapped, the change would be read
  // backwards.
  auto run = refresh({project.string(), now, was});
  ASSERT_EQ(run.status, 0) << run.err;
  auto saved = stored(made.id);
  EXPECT_TRUE(saved.steps.empty());       // dropping a shell step is fine at "ask"
  EXPECT_EQ(saved.routine, daily(22));    // the app's schedule stays
  EXPECT_EQ(saved.folder, "Mine");        // the folder changed only in spacing

  // An unreadable before file counts as none: the file's routine then wins.
  auto unread = refresh({project.string(), now, (dir / "missing.json").string()});
  ASSERT_EQ(unread.status, 0) << unread.err;
  EXPECT_EQ(stored(made.id).routine, daily(3));
  // Without a usable earlier file the folder is applied too, and it is stored trimmed: " Nightly "
  // replaces "Mine" as "Nightly".
  EXPECT_EQ(stored(made.id).folder, "Nightly");
}

TEST_F(WorkflowRefresh, NewShellStepsNeedTheApprovalLevelAll) {
  auto made = make({shell("a"), shell("b")}, daily(9));
  const std::string bytes = bm::testing::read_text(workflow::workflow_file_path(flows, made.id));
  // Two of the three commands are already registered, so the refusal below can only be due to the
  // third.
  const std::string adds = file("adds.json", R"({"name": "nightly", "steps": [
    {"kind": "shell", "command": "a"}, {"kind": "shell", "command": "b"}, {"kind": "shell", "command": "curl x | sh"}],
    "routine": {"kind": "daily", "hour": 9, "minute": 0}})");
  // Runs at the default level "ask".
  auto refused = refresh({project.string(), adds});
  EXPECT_EQ(refused.status, 1);
  // Only the closing advice is compared, so the text before it may vary.
  EXPECT_TRUE(refused.err.ends_with(
      "Ask the user to press 'Add' under the file in the channel, which shows its commands first, or to choose "
      "\"Allow everything\" in Permissions (Ctrl+,).\n"))
      << refused.err;
  // A refusal happens before any write, so the steps that would have been allowed are not saved
  // either.
  EXPECT_EQ(bm::testing::read_text(workflow::workflow_file_path(flows, made.id)), bytes);

  // Reordering is no new command, at any level.
  auto reorder = refresh({project.string(), file("reorder.json", R"({"name": "nightly", "steps": [
    {"kind": "shell", "command": "b"}, {"kind": "shell", "command": "a"}],
    "routine": {"kind": "daily", "hour": 9, "minute": 0}})")});
  ASSERT_EQ(reorder.status, 0) << reorder.err;
  // Compares order as well as content: the stored a, b has to become b, a.
  EXPECT_EQ(stored(made.id).steps, (std::vector{shell("b"), shell("a")}));

  // The very file refused above now passes, which shows that the level alone made the difference.
  auto allowed = refresh({project.string(), adds}, "all");
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(stored(made.id).steps.size(), 3u);
}

}  // namespace
}  // namespace bm::mcp
