/*
 * Checks the stored form of a run: reading it strictly, writing it in one fixed form, and saving
 * and loading it in the folder of its workflow. parse and render try the reader and the writer on
 * text alone, while the file tests go through read_run_file and save_run in a temporary folder.
 * The last tests cover two helpers, the stored words for budget stops and the search for the
 * latest mission number among step results.
 */
#include "workflow/run_record.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::workflow {
namespace {

using bm::testing::LogSince;
using bm::testing::read_existing;
using bm::testing::write_file;
using test::fixture;

// Gives the run or the error text, so a refusal can be tested without a file.
std::expected<Run, std::string> parse(std::string_view text) { return bm::testing::read_whole(text, read_run); }

// Gives the exact text, so that key order and the form of numbers can be compared.
std::string render(const Run& run) { return test::written(run, write_run); }

TEST(RunRecord, FixturesRoundTripThroughTheRunFolders) {
  struct {
    const char* name;
    std::int64_t workflow, run;
  } cases[] = {{"run_going.json", 12, 7}, {"run_finished.json", 12, 8}};
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto original = read_existing(fixture(c.name));
    auto path = run_file_path(dir.path(), c.workflow, c.run);
    EXPECT_EQ(path, dir.path() / "runs" / std::to_string(c.workflow) / (std::to_string(c.run) + ".json"));
    write_file(path, original);

    auto run = read_run_file(path);
    ASSERT_TRUE(run) << c.name;
    // The folder goes so that save_run has to make it anew, and the text compared below can only
    // come from the writer.
    std::filesystem::remove_all(dir / "runs");
    ASSERT_TRUE(save_run(dir.path(), *run)) << c.name;
    EXPECT_EQ(read_existing(path), original) << c.name;
  }
}

TEST(RunRecord, ReadsStepResultsWithTheirMarkers) {
  auto run = parse(read_existing(fixture("run_going.json")));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->source, "schedule");
  EXPECT_FALSE(run->ended) << "a run that goes on has no end";
  EXPECT_FALSE(run->stopped);
  ASSERT_EQ(run->steps.size(), 2u);
  const auto& failed = run->steps[0];
  EXPECT_EQ(failed.step.command, "make /tmp");
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.exit_code, -1);
  EXPECT_EQ(failed.output, "error: \"x\"\n\tat line 1");
  EXPECT_TRUE(failed.truncated);
  EXPECT_EQ(failed.ended, 788000101.0);
  ASSERT_TRUE(failed.extra.find("leftWork"));
  EXPECT_EQ((*failed.extra.find("leftWork"))["branch"], "wip/7");
  EXPECT_FALSE(run->steps[1].exit_code);
  EXPECT_FALSE(run->steps[1].started);
  ASSERT_TRUE(run->extra.find("interrupted"));

  auto finished = parse(read_existing(fixture("run_finished.json")));
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->steps.empty());
  EXPECT_EQ(finished->ended, 788000200.75);
  // The reason has no field of its own: it is an extra key whose text must equal the word for the
  // enum value.
  EXPECT_EQ(*finished->extra.find("budgetStopReason"), budget_stop_reason_word(BudgetStop::CostLimitReached));
}

TEST(RunRecord, WritesTimesAndOptionalKeysInTheirCanonicalForm) {
  // The step as the writer gives it: exitCode, started and ended are left out when absent, and a
  // step read with nulls for them must come out the same.
  constexpr std::string_view step = R"({"step":{"kind":"emit"},"state":"succeeded","output":"","truncated":false})";
  struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"a whole start loses its fraction",
       R"({"id":1,"workflow":2,"source":"s","started":1.0,"stopped":false,"steps":[]})",
       R"({"id":1,"workflow":2,"source":"s","started":1,"stopped":false,"steps":[]})"},
      {"a fraction stays", R"({"id":1,"workflow":2,"source":"s","started":1.5,"stopped":false,"steps":[]})",
       R"({"id":1,"workflow":2,"source":"s","started":1.5,"stopped":false,"steps":[]})"},
      {"null times and exit code read as absent",
       R"({"id":1,"workflow":2,"source":"s","started":1,"ended":null,"stopped":false,"steps":[{"step":{"kind":"emit"},"state":"succeeded","exitCode":null,"output":"","truncated":false,"started":null,"ended":null}]})",
       std::string(R"({"id":1,"workflow":2,"source":"s","started":1,"stopped":false,"steps":[)") + std::string(step) +
           "]}"},
      {"own keys first, markers after in read order",
       R"({"zz":1,"steps":[{"mission":4,"truncated":false,"output":"","state":"succeeded","step":{"kind":"emit"}}],"stopped":false,"started":1,"source":"s","workflow":2,"id":1})",
       R"({"id":1,"workflow":2,"source":"s","started":1,"stopped":false,"steps":[{"step":{"kind":"emit"},"state":"succeeded","output":"","truncated":false,"mission":4}],"zz":1})"},
  };
  // The reader takes keys in any order and null for the optional ones. The writer puts the known
  // keys in a fixed order, leaves absent ones out and adds the rest at the end, which is why zz
  // moves from first to last.
  for (const auto& c : cases) {
    auto run = parse(c.in);
    ASSERT_TRUE(run) << c.what << ": " << run.error();
    EXPECT_EQ(render(*run), c.out) << c.what;
  }
}

TEST(RunRecord, RefusesMalformedRecordsWhole) {
  // Ends inside the open steps array; a case adds one step and the closing brackets. The run's own
  // keys are valid, so a refusal can only come from the step.
  constexpr std::string_view head = R"({"id":1,"workflow":2,"source":"s","started":1,"stopped":false,"steps":[)";
  // One bad step refuses the whole run. 4294967295 is 2 to the 32nd less one and would turn into
  // -1 if it were cut to 32 bits, so the range has to be checked before narrowing.
  struct {
    const char* what;
    std::string step;
  } step_cases[] = {
      {"exit code past 32 bits",
       R"({"step":{"kind":"emit"},"state":"failed","exitCode":4294967295,"output":"","truncated":false})"},
      {"exit code with a fraction",
       R"({"step":{"kind":"emit"},"state":"failed","exitCode":1.5,"output":"","truncated":false})"},
      {"no truncated", R"({"step":{"kind":"emit"},"state":"failed","output":""})"},
      {"no output", R"({"step":{"kind":"emit"},"state":"failed","truncated":false})"},
      {"no state", R"({"step":{"kind":"emit"},"output":"","truncated":false})"},
      {"no step", R"({"state":"failed","output":"","truncated":false})"},
      {"a step without kind", R"({"step":{"command":"x"},"state":"failed","output":"","truncated":false})"},
      {"state given twice", R"({"step":{"kind":"emit"},"state":"a","state":"b","output":"","truncated":false})"},
      {"null output", R"({"step":{"kind":"emit"},"state":"a","output":null,"truncated":false})"},
  };
  for (const auto& c : step_cases) EXPECT_FALSE(parse(std::string(head) + c.step + "]}")) << c.what;

  // Null stands for absent in ended but is refused in stopped and started, which a run must have.
  // 2.0 is refused for workflow although its value is whole, and an array is refused even with the
  // values in the right order.
  struct {
    const char* what;
    std::string text;
  } run_cases[] = {
      {"no stopped", R"({"id":1,"workflow":2,"source":"s","started":1,"steps":[]})"},
      {"null stopped", R"({"id":1,"workflow":2,"source":"s","started":1,"stopped":null,"steps":[]})"},
      {"null started", R"({"id":1,"workflow":2,"source":"s","started":null,"stopped":false,"steps":[]})"},
      {"no steps", R"({"id":1,"workflow":2,"source":"s","started":1,"stopped":false})"},
      {"float workflow", R"({"id":1,"workflow":2.0,"source":"s","started":1,"stopped":false,"steps":[]})"},
      {"not an object", R"([1,2,"s",1,false,[]])"},
  };
  for (const auto& c : run_cases) EXPECT_FALSE(parse(c.text)) << c.what;

  EXPECT_TRUE(
      parse(std::string(head) +
            R"({"step":{"kind":"emit"},"state":"failed","exitCode":-2147483648,"output":"","truncated":false}]})"))
      << "the smallest 32-bit exit code is allowed";
}

TEST(RunRecord, MissingFilesAreQuietAndBrokenOnesLoggedOnce) {
  testing::TempDir dir;
  LogSince log;
  EXPECT_FALSE(read_run_file(run_file_path(dir.path(), 1, 1)));
  EXPECT_EQ(log.text(), "");

  auto full = read_existing(fixture("run_going.json"));
  auto cut = full.substr(0, full.size() / 2);
  auto path = run_file_path(dir.path(), 12, 3);
  write_file(path, cut);
  EXPECT_FALSE(read_run_file(path));
  auto logged = log.text();
  EXPECT_EQ(log.count(fmt::format("workflow: could not read runs/12/3.json in {} ({} bytes): ",
                                  dir.path().filename().string(), cut.size())),
            1u)
      << logged;
  EXPECT_EQ(read_existing(path), cut) << "a broken record is left as it was";
}

TEST(RunRecord, FailedSavesLeaveWhatWasThere) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir dir;
  // A plain file where the runs folder belongs keeps the folder from being made, so the save has
  // to fail, and the file must survive it.
  write_file(dir / "runs", "not a folder");
  workflow::Run run;
  run.id = 1;
  run.workflow = 2;
  auto saved = save_run(dir.path(), run);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "The workflow could not be saved.");
  EXPECT_EQ(read_existing(dir / "runs"), "not a folder");
}

TEST(RunRecord, BudgetStopReasonsHaveTheirStoredWords) {
  // These words stand in stored records, so a changed word would no longer match records already
  // on disk; run_finished.json holds the last one.
  struct {
    BudgetStop reason;
    const char* word;
  } cases[] = {
      {BudgetStop::CallLimitReached, "call_limit_reached"},
      {BudgetStop::FailureLimitReached, "failure_limit_reached"},
      {BudgetStop::DurationLimitReached, "duration_limit_reached"},
      {BudgetStop::CostLimitReached, "cost_limit_reached"},
  };
  for (const auto& c : cases) EXPECT_EQ(budget_stop_reason_word(c.reason), c.word);
}

// Only the first upto results count, and the last usable mission among them wins: for 12, none, 15
// an upto of 2 gives 12, while 3 or 9 gives 15, as an upto past the end takes in the whole list. A
// value that is not a 64-bit integer is passed over and does not end the search.
TEST(LatestStepMission, TakesTheLastIntegerMissionWithinTheConsideredSteps) {
  auto steps_with = [](std::initializer_list<const char*> missions) {
    std::vector<StepResult> steps;
    for (const char* mission : missions) {
      StepResult result;
      // nullptr leaves the key out, while the text "null" stores a JSON null; both count as no
      // mission.
      if (mission) result.extra.set("mission", Json::parse(mission));
      steps.push_back(result);
    }
    return steps;
  };
  struct {
    const char* what;
    std::vector<StepResult> steps;
    std::size_t upto;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"nothing considered", steps_with({"12"}), 0, std::nullopt},
      {"only the first two", steps_with({"12", nullptr, "15"}), 2, 12},
      {"all three", steps_with({"12", nullptr, "15"}), 3, 15},
      {"upto past the end", steps_with({"12", nullptr, "15"}), 9, 15},
      {"a float is passed over", steps_with({"12", "15.0"}), 2, 12},
      {"a text is passed over", steps_with({"12", "\"15\""}), 2, 12},
      {"above 64 bits is passed over", steps_with({"12", "9223372036854775808"}), 2, 12},
      {"the largest 64-bit number counts", steps_with({"12", "9223372036854775807"}), 2, 9223372036854775807},
      {"a negative number counts", steps_with({"12", "-3"}), 2, -3},
      {"no missions", steps_with({nullptr, "null"}), 2, std::nullopt},
  };
  // 9223372036854775807 is the largest signed 64-bit number. One more does not fit, so the search
  // goes back to 12 instead of wrapping round to a negative number.
  for (const auto& c : cases) EXPECT_EQ(latest_step_mission(c.steps, c.upto), c.want) << c.what;

  StepResult other_key;
  // The capital M makes this another key, though it holds a valid number.
  other_key.extra.set("Mission", 7);
  std::vector<StepResult> case_matters{other_key};
  EXPECT_EQ(latest_step_mission(case_matters, 1), std::nullopt) << "the key is matched exactly";
}

}  // namespace
}  // namespace bm::workflow
