/*
 * Tests how a mission's checks are run ahead of the merge gate and what that run leaves behind.
 * The first tests feed plain values to the helpers that shorten output, pick verdicts and word
 * messages. The rest share a fixture with a real git repository and worktree, where a check list
 * goes in through the session's mission_check call or the mission-check-run subcommand. Results
 * are then read from the reply, the verdict record, the kept passes and the log. Settings files
 * and mission records are written before start() in the session tests, so the first call already
 * finds them.
 */
#include "mission_tools/mission_check.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>

#include <regex>
#include <thread>

#include "hub_session.h"
#include "mission/checks/check_passes.h"
#include "mission/checks/gate_repeat.h"
#include "mission/checks/grade_trust.h"
#include "mission_tools/agent_checks.h"
#include "mission_tools/finish_holds.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/unique_fd.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Check times vary from run to run: "in 0.3s" reads "in #s".
std::string without_times(std::string text) {
  // Exactly one digit must follow the point, so "after 12.4s" becomes "after #s" while "in 3s" or
  // "in 1.25s" stays. A report that changed its time format would therefore fail the text
  // comparisons.
  return std::regex_replace(text, std::regex(R"((in|after) [0-9]+\.[0-9]s)"), "$1 #s");
}

// Both ends are included and each line ends in a newline. Tails carry no final newline, so callers
// pop the last character before they compare.
std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += fmt::format("line {}\n", i);
  return out;
}

// Forty lines leave 26 to 40, with or without a closing newline, so that newline must not count as
// a sixteenth, empty line. Carriage returns are dropped, but a blank line inside the output is
// kept.
TEST(CheckOutputTail, KeepsTheLastFifteenLines) {
  std::string fifteen = numbered_lines(26, 40);
  fifteen.pop_back();
  struct {
    std::string output;
    std::string tail;
  } cases[] = {
      {numbered_lines(1, 40), fifteen},
      {numbered_lines(1, 40).substr(0, numbered_lines(1, 40).size() - 1), fifteen},
      {"a\r\nb\r\n", "a\nb"},
      {"a\n\nb", "a\n\nb"},
      {"only", "only"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(check_output_tail(c.output), c.tail) << c.output;
}

// Of the five outcomes only the first two become verdicts. The third and fourth have no pass key,
// and the fifth has one but carries an INFRA detail, so its failure says nothing about the code.
TEST(PregradeVerdicts, OnlyKeyedVerdictsWithoutInfraNotes) {
  auto outcome = [](std::int64_t id, bool passed, std::string output, std::optional<std::string> key) {
    mission::CheckOutcome o;
    o.criterion = id;
    o.passed = passed;
    o.output = std::move(output);
    o.pass_key = std::move(key);
    o.seconds = 1.5;
    return o;
  };
  std::vector<mission::CheckOutcome> results = {
      outcome(1, true, "", "k1"), outcome(2, false, numbered_lines(1, 20), "k2"), outcome(3, false, "x", std::nullopt),
      outcome(4, true, "", std::nullopt), outcome(5, false, "y", "k5")};
  // The key "k5" is still set, which leaves the INFRA prefix as the one reason for dropping this
  // outcome.
  results[4].detail = "INFRA: the check could not start: no sh";
  std::string tail = numbered_lines(6, 20);
  tail.pop_back();
  std::vector<PregradeVerdict> expected = {{"k1", "", 1, 1.5, true}, {"k2", tail, 2, 1.5, false}};
  EXPECT_EQ(pregrade_verdict_entries(results), expected);
}

// An exit-status check earns no note. A grep for a phrase does, since the phrase is also found in
// "not build finished" and in a line that offers it as one of several answers.
TEST(WeakGradingNote, NamesEachWeakness) {
  EXPECT_EQ(weak_grading_note("test -f value.txt"), std::nullopt);
  EXPECT_EQ(weak_grading_note("./run | grep -i 'build finished'"),
            "weak grading: it passes a negated answer (\"not ...\"), passes a list of candidates (\"A or B\"); prefer "
            "exit status, structured output or a case-insensitive whole-answer match");
}

TEST(StopReason, ReadsTheMissionRecord) {
  bm::testing::TempDir hub;
  // Each call replaces the whole record, so nothing from an earlier case carries over into the
  // next.
  auto put = [&](const Json& m) { write_file(hub.path() / "missions" / "3.json", m.dump()); };
  // This must come before the first put, while the hub has no file for mission 3.
  EXPECT_EQ(mission_stop_reason(hub.path(), 3), "mission no longer exists");
  // An empty mergedCommit counts as not merged. A filled one, or a true finished flag, stops the
  // checks even though the status still says running.
  struct {
    Json record;
    std::optional<std::string> reason;
  } cases[] = {
      {{{"id", 3}, {"status", "running"}}, std::nullopt},
      {{{"id", 3}, {"status", "running"}, {"mergedCommit", ""}}, std::nullopt},
      {{{"id", 3}, {"status", "running"}, {"mergedCommit", "abc"}}, "mission merged"},
      {{{"id", 3}, {"status", "done"}}, "mission done"},
      {{{"id", 3}, {"status", "merged"}}, "mission merged"},
      {{{"id", 3}, {"status", "running"}, {"finished", true}}, "mission finished"},
  };
  for (const auto& c : cases) {
    put(c.record);
    EXPECT_EQ(mission_stop_reason(hub.path(), 3), c.reason) << c.record.dump();
  }
}

// A project repository on main with a mission worktree on branch work, one commit ahead.
class MissionCheck : public testing::HubSession {
 protected:
  void SetUp() override {
    own_session();
    // mission_check refuses to run shell checks without this file, as the end of the refusals test
    // shows.
    write_file(system::data_dir() / "grade-missions", "on\n");
    git(project, {"init", "-q", "-b", "main"});
    // The identity is stored in the repository's own config, which linked worktrees share, so
    // commits in both places work on a machine with no global git identity.
    git(project, {"config", "user.name", "t"});
    git(project, {"config", "user.email", "t@e"});
    // The file exists on main with other text. A check for its existence thus passes on the base
    // too, while a check for "new text" passes only on the work branch; the free pass tests rest
    // on this difference.
    write_file(project / "value.txt", "old\n");
    git(project, {"add", "."});
    git(project, {"commit", "-q", "-m", "start"});
    // The worktree sits in a temporary folder of its own, outside the project, so a test can put
    // files beside it that git does not see.
    worktree = trees.path() / "wt";
    git(project, {"worktree", "add", "-q", "-b", "work", worktree.string(), "main"});
    write_file(worktree / "value.txt", "new text\n");
    git(worktree, {"commit", "-q", "-am", "work"});
  }

  // Stores mission 1 as running in the worktree with main as its base, and returns the same
  // record. Keys in extra are copied last and so replace the defaults.
  Json mission(Json criteria, Json extra = Json::object()) {
    Json m = {{"id", 1},
              {"status", "running"},
              {"title", "T"},
              {"goal", "G"},
              {"agent", "ada"},
              {"directory", worktree.string()},
              {"baseBranch", "main"},
              {"criteria", criteria}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    put_mission(m);
    return m;
  }

  // Asks for twelve digits because the merge notice and the log lines print commits at that
  // length. The result is empty if git gave no outcome within thirty seconds.
  std::string git_head() const {
    auto out = reliability::wait_with_timeout(
        {"git", {"-C", worktree.string(), "rev-parse", "--short=12", "HEAD"}, std::nullopt, {}, {}, {}},
        std::chrono::seconds(30), false);
    std::string text = out ? out->stdout_bytes : std::string();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Gives only the fields a check needs; a test that wants a trust mark adds it to the returned
  // object.
  static Json criterion(int id, std::string check) { return {{"id", id}, {"text", "c"}, {"check", std::move(check)}}; }

  bm::testing::TempDir trees;
  fs::path worktree;
};

// One reply covers every kind of result. Criterion 1 passes only with the work, criterion 2 also
// passes on the base, criterion 3 fails with long output, and criterion 4 has no check, so the
// count is "1 of 3" and not "of 4".
TEST_F(MissionCheck, ReportsPassesFreePassesAndFailureTails) {
  mission({criterion(1, "cat value.txt | grep -i 'new text'"),
           criterion(2, "test -f value.txt"),
           criterion(3, "seq 1 40; exit 1"),
           {{"id", 4}, {"text", "no check"}}});
  start();
  auto first = call("mission_check", {{"id", 1}});
  ASSERT_FALSE(first.error) << first.text;
  std::string tail = numbered_lines(26, 40);
  tail.pop_back();
  std::regex line_prefix("line ");
  std::string seq_tail = std::regex_replace(tail, line_prefix, "");
  std::string head_line = fmt::format(
      "1 of 3 check(s) passed on the code now in {}; the passes are kept for the merge gate. Fix the failed ones and "
      "call mission_check again.",
      worktree.string());
  std::string free_pass_prefix = "\ncriterion 2: FAILED in #s\nFREE PASS: this check also passes on base commit ";
  std::string weak =
      "\ncriterion 1: weak grading: it passes a negated answer (\"not ...\"), passes a list of candidates (\"A or "
      "B\"); prefer exit status, structured output or a case-insensitive whole-answer match";
  // The base commit's hash differs in each run, so the text is compared in pieces around it: the
  // start up to the hash, the middle after it, and the weak grading note at the very end.
  std::string text = without_times(first.text);
  EXPECT_TRUE(text.starts_with(head_line + "\ncriterion 1: passed in #s" + free_pass_prefix)) << text;
  EXPECT_NE(
      text.find(", before any of this mission's work, so it proves nothing. Rewrite the check (mission_define) "
                "so it fails without the work and passes with it, then check again.\ncriterion 3: FAILED in #s\n" +
                seq_tail + weak),
      std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(weak)) << text;

  // The pass stays kept for the gate: a second run on the same code reuses it.
  auto passes = mission::check_passes_file(worktree);
  ASSERT_TRUE(passes);
  EXPECT_FALSE(testing::read_file_text(*passes).empty());
  // Nothing was committed in between, so criterion 1 is answered from the kept pass and its line
  // has no time, while the head line still counts it as passed.
  auto second = call("mission_check", {{"id", 1}});
  EXPECT_TRUE(without_times(second.text).starts_with(head_line + "\ncriterion 1: passed before on this code\n"))
      << second.text;

  // The verdict record for mission_finish holds every keyed check, the free pass still as a pass.
  Json record = Json::parse(testing::read_file_text(pregrade_record_path(worktree)));
  EXPECT_TRUE(record["at"].is_number());
  ASSERT_EQ(record["verdicts"].size(), 3u) << record.dump();
  EXPECT_EQ(record["verdicts"][0]["id"], 1);
  EXPECT_EQ(record["verdicts"][1]["passed"], true);
  // The record holds the same shortened output as the reply, not all forty lines.
  EXPECT_EQ(record["verdicts"][2]["tail"], seq_tail);
  EXPECT_EQ(record["verdicts"][2]["passed"], false);
  // Written compact, keys in their fixed order, through a temporary file that is gone.
  EXPECT_TRUE(testing::read_file_text(pregrade_record_path(worktree)).starts_with("{\"at\":"));
  EXPECT_EQ(record["verdicts"][0].begin().key(), "id");
  for (const auto& entry : fs::directory_iterator(pregrade_record_path(worktree).parent_path()))
    EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
  // The worktree lies outside the project, yet its lock belongs under the project's .git folder
  // and so does not show up among the worktree's files.
  EXPECT_TRUE(pregrade_lock_path(worktree).string().starts_with((project / ".git").string()));
}

// The record reader takes each object also as the array of its values; a key given twice
// or missing, or a wrong type, makes the whole record count as none.
TEST_F(MissionCheck, TheVerdictRecordIsReadWholeOrNotAtAll) {
  const fs::path record = pregrade_record_path(worktree);
  // In the array form the values stand in the order at, verdicts, and inside a verdict id, key,
  // passed, seconds, tail. An unknown key is ignored, a negative id is refused, and whole numbers
  // are accepted as times.
  struct {
    std::string text;
    std::optional<std::vector<PregradeVerdict>> read;
  } cases[] = {
      {R"({"at":1.5,"verdicts":[{"id":2,"key":"k","passed":false,"seconds":0.5,"tail":"t"}]})",
       std::vector<PregradeVerdict>{{"k", "t", 2, 0.5, false}}},
      {R"([1.5,[[3,"k3",true,1,""]]])", std::vector<PregradeVerdict>{{"k3", "", 3, 1, true}}},
      {R"({"verdicts":[],"at":2,"other":1})", std::vector<PregradeVerdict>{}},
      {R"({"at":1,"at":2,"verdicts":[]})", std::nullopt},
      {R"({"at":1,"verdicts":[{"id":2,"id":3,"key":"k","passed":true,"seconds":1,"tail":""}]})", std::nullopt},
      {R"({"at":1,"verdicts":[{"id":2,"key":"k","passed":true,"seconds":1}]})", std::nullopt},
      {R"({"at":1,"verdicts":[{"id":-2,"key":"k","passed":true,"seconds":1,"tail":""}]})", std::nullopt},
      {R"({"at":"now","verdicts":[]})", std::nullopt},
      {R"({"at":1,"verdicts":[)", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(record, c.text);
    EXPECT_EQ(read_pregrade_verdicts(worktree), c.read) << c.text;
  }
  // A missing file reads as no record. That differs from a record with an empty verdict list,
  // which reads as an empty vector.
  fs::remove(record);
  EXPECT_EQ(read_pregrade_verdicts(worktree), std::nullopt);
}

TEST(NotFinishedMessage, CountsTheHeldChecksAndTheWait) {
  // The seconds 1.25 print as "1.2s", because the value is an exact half in binary and rounds to
  // the even digit. The half second of waiting is too short to be mentioned.
  Hold one{{{"false", "boom", std::nullopt, 4, 1.25}}, "k", 0.5};
  EXPECT_EQ(not_finished_message(one),
            "Not finished: 1 check failed on exactly this code in the run of your checks before mission_finish (the "
            "gate's own runner, the same verdicts the gate gives). Fix the work in this session, then call "
            "mission_finish again; if a check failed only by chance, call mission_finish again as it is.\ncriterion "
            "4: `false` FAILED in 1.2s\nboom");
  // The second entry has its optional third value set, which changes its wording from "FAILED in"
  // to "passes on the base commit too". Two entries also turn "1 check" into "2 checks".
  Hold two{{{"false", "boom", std::nullopt, 4, 2}, {"true", "FREE PASS: x", std::string("abc"), 5, 0}}, "k,l", 30.5};
  std::string text = not_finished_message(two);
  EXPECT_TRUE(text.starts_with("Not finished: 2 checks failed")) << text;
  EXPECT_NE(text.find("gives); mission_finish waited 30.5s for that run to end. Fix"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\ncriterion 5: `true` passes on the base commit too\nFREE PASS: x")) << text;
  // A wait of two seconds is long enough to be told, and a whole number prints without a decimal
  // point.
  two.waited = 2.0;
  EXPECT_NE(not_finished_message(two).find("; mission_finish waited 2s for that run"), std::string::npos);
}

TEST_F(MissionCheck, GradeTrustOffKeepsPassesThatAlsoPassOnTheBase) {
  // The blank and the newline around "off" must not matter. With the setting off, the base
  // comparison is skipped in the verdict, so a check that any commit satisfies counts as a plain
  // pass.
  write_file(system::data_dir() / "base-trust", " off\n");
  mission({criterion(2, "test -f value.txt")});
  start();
  auto answer = call("mission_check", {{"id", 1}});
  EXPECT_EQ(without_times(answer.text),
            fmt::format("1 of 1 check(s) passed on the code now in {}: the merge gate reuses these passes while the "
                        "code stays as it is, so call mission_finish now.\ncriterion 2: passed in #s",
                        worktree.string()));
  EXPECT_FALSE(answer.error);
}

// The gate may have marked a check a free pass that this process never judged as one.
TEST_F(MissionCheck, AdoptsTheGatesFreePassMarkOnTheSameBase) {
  auto out =
      reliability::wait_with_timeout({"git", {"-C", project.string(), "rev-parse", "main"}, std::nullopt, {}, {}, {}},
                                     std::chrono::seconds(30), false);
  ASSERT_TRUE(out && out->success);
  // The first forty characters are the full hash without git's closing newline.
  std::string base = out->stdout_bytes.substr(0, 40);
  // The phrase is absent from main, so a run on the base would fail. If criterion 1 is reported as
  // a free pass, that can only come from the stored mark.
  Json marked = criterion(1, "grep -q 'new text' value.txt");
  // The seal is made over the same twelve digits that go into the mark, since a seal for another
  // base would not match it.
  auto seal = mission::seal_free_pass_mark(1, 1, base.substr(0, 12));
  ASSERT_TRUE(seal);
  marked["trust"] = {{"free", base.substr(0, 12)}, {"freeSeal", *seal}};
  // A mark an agent could write itself, without the gate's seal, counts for nothing.
  Json other = criterion(2, "grep -q text value.txt");
  other["trust"] = {{"free", base}, {"freeSeal", std::string(64, '0')}};
  mission({marked, other});
  start();
  auto answer = call("mission_check", {{"id", 1}});
  // The mark holds twelve digits of the base, but the message prints nine. Criterion 2 passes in
  // the normal way because its mark is not accepted.
  EXPECT_EQ(without_times(answer.text),
            fmt::format("1 of 2 check(s) passed on the code now in {}; the passes are kept for the merge gate. Fix the "
                        "failed ones and call mission_check again.\ncriterion 1: FAILED in #s\nFREE PASS: this check "
                        "also passes on base commit {}, before any of this mission's work, so it proves nothing. "
                        "Rewrite the check (mission_define) so it fails without the work and passes with it, then "
                        "check again.\ncriterion 2: passed in #s",
                        worktree.string(), base.substr(0, 9)));
}

TEST_F(MissionCheck, MergesABaseThatMovedAheadAndSaysSo) {
  // The commit goes to main in the project after the worktree branched off, which leaves the work
  // branch one behind.
  write_file(project / "other.txt", "more\n");
  git(project, {"add", "other.txt"});
  git(project, {"commit", "-q", "-m", "ahead"});
  // Needs other.txt from main and the new text from the branch, so it passes on the merged state
  // alone. On either side by itself it fails, which also keeps it from being a free pass.
  mission({criterion(1, "test -f other.txt && grep -q new value.txt")});
  std::string before = git_head();
  start();
  auto answer = call("mission_check");  // the session's open mission
  std::string after = git_head();
  // The run really moved the branch; otherwise the two commits in the expected message would be
  // equal and the test would show nothing.
  ASSERT_NE(before, after);
  EXPECT_EQ(without_times(answer.text),
            fmt::format("1 of 1 check(s) passed on the code now in {}: the merge gate reuses these passes while the "
                        "code stays as it is, so call mission_finish now.\nThe branch was behind 'main', which merged "
                        "in without a conflict before the checks ran ({} -> {}), so they ran on what the gate will "
                        "merge.\ncriterion 1: passed in #s",
                        worktree.string(), before, after));
}

// The check itself lands three commits on main while it fails: the run takes main in
// and runs again, and the verdicts kept are those of the second run.
TEST_F(MissionCheck, AFailureWhileTheBaseMovedIsRunAgainOnTheUpdatedBranch) {
  const std::string p = project.string();
  // The first run finds no fix.txt in the worktree, commits it three times to the project's main
  // and exits 1. Once main is merged in, fix.txt exists and the same command exits 0 at once,
  // without further commits.
  const std::string check =
      "test -f fix.txt && exit 0; for i in 1 2 3; do echo $i > '" + p + "/fix.txt'; git -C '" + p +
      "' add fix.txt; git -C '" + p + "' -c user.name=t -c user.email=t@e commit -q -m \"fix $i\"; done; exit 1";
  mission({criterion(1, check)});
  // Main now holds the fix, so with base trust the pass would count as free.
  write_file(system::data_dir() / "base-trust", "off\n");
  start();
  auto answer = call("mission_check", {{"id", 1}});
  EXPECT_TRUE(without_times(answer.text).starts_with("1 of 1 check(s) passed on the code now in")) << answer.text;
  EXPECT_NE(read_file_text(system::log_dir() / "brindlemor.log")
                .find("1 agent's check run failed while 'main' moved (3 commit(s) ahead): re-running on the updated "
                      "branch"),
            std::string::npos);
  auto verdicts = read_pregrade_verdicts(worktree);
  fs::remove(system::data_dir() / "base-trust");
  // Two runs leave one verdict, and it is the later pass, not the first failure.
  ASSERT_TRUE(verdicts && verdicts->size() == 1);
  EXPECT_TRUE((*verdicts)[0].passed);
}

TEST_F(MissionCheck, StopsWhenTheMissionGoesAwayWhileWaitingForTheLock) {
  mission({criterion(1, "grep -q new value.txt")});
  // The test takes the run's lock through its own descriptor before the session starts, so the
  // call has to wait. The lock is held until the test ends, which means the answer below can't
  // come from getting it.
  system::UniqueFd lock(::open(pregrade_lock_path(worktree).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  ASSERT_TRUE(lock);
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  start();
  // The delay lets the call reach its wait before the record disappears. The jthread joins when it
  // goes out of scope, so it cannot outlive the fixture it uses.
  std::jthread remover([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    fs::remove(mission_path(1));
  });
  auto answer = call("mission_check", {{"id", 1}});
  // A mission that has gone is a normal end for the agent, not a failed call, and since no check
  // ran, no verdict record may appear.
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(without_times(answer.text),
            "Mission 1's checks stopped after #s: mission no longer exists. The merge gate grades it on its own, so "
            "nothing is left to check here: end your turn now.");
  EXPECT_FALSE(fs::exists(pregrade_record_path(worktree)));
}

TEST_F(MissionCheck, RefusalsLeaveEveryFileAsItWas) {
  // Mission 2 has no directory, and mission 3 has one but only a criterion without a check, so
  // each meets a different refusal.
  Json planned = {
      {"id", 2}, {"status", "planning"}, {"title", "P"}, {"goal", "G"}, {"criteria", {criterion(1, "true")}}};
  put_mission(planned);
  Json bare = {{"id", 3},
               {"status", "running"},
               {"title", "B"},
               {"goal", "G"},
               {"directory", worktree.string()},
               {"criteria", {{{"id", 1}, {"text", "no check"}}}}};
  put_mission(bare);
  start();
  // An id given as the string "2" is not read as a number. The call then looks for the session's
  // own open mission and finds none, although mission 2 exists.
  struct {
    Json arguments;
    std::string error;
  } cases[] = {
      {{{"id", 9}}, "There is no mission 9."},
      {{{"id", 2}}, "Mission 2 has no worktree yet."},
      {{{"id", 3}}, "Mission 3 has no criterion with a check yet: record them with mission_define."},
      {{{"id", "2"}}, "There is no open mission for this session. Pass id, the mission's number."},
  };
  for (const auto& c : cases) EXPECT_EQ(call("mission_check", c.arguments), err(c.error)) << c.arguments.dump();
  EXPECT_EQ(mission_json(2), planned);
  EXPECT_EQ(mission_json(3), bare);
  EXPECT_FALSE(fs::exists(pregrade_record_path(worktree)));

  // The switch is read on each call, so removing the file takes effect in the running session.
  // Mission 9 doesn't exist, yet the answer is about grading, which shows that this test comes
  // before the lookup.
  fs::remove(system::data_dir() / "grade-missions");
  EXPECT_EQ(call("mission_check", {{"id", 9}}),
            err("Grading is turned off, so mission_check cannot run shell checks."));
}

}  // namespace
}  // namespace bm::mcp

namespace bm::mcp {
namespace {

// The merge check's failure is kept per commit for the desktop program's stall wake, and
// cleared by its first pass.
TEST_F(MissionCheck, TheMergeChecksFailureIsKeptPerCommitAndClearedByAPass) {
  fs::create_directories(worktree / ".brindlemor");
  // The script prints a coloured error line, a check that passed on its second run and two that
  // failed in both, which are the three things the record is built from. Its exit status comes
  // from a file beside the worktree, so a test can turn failure into success without a new commit.
  write_file(worktree / ".brindlemor" / "merge-check.sh",
             "printf 'running\\n\\033[31merror:\\033[0m parser dropped a field\\n'\n"
             "printf '[changed-checks] slow: passed in 3s on the second run\\n'\n"
             "printf '[changed-checks] FAILED in both runs after 12s: unit, lint\\n'\n"
             "exit \"$(cat ../gate-status)\"\n");
  git(worktree, {"add", "."});
  git(worktree, {"commit", "-q", "-m", "merge check"});
  write_file(trees.path() / "gate-status", "1\n");
  // Mission 9's list is sent straight to the subcommand, which exits 0 even when a check fails.
  // The merge check has spaces before it and a newline after it, and must still be recognised.
  auto run_checks = [&] {
    Json request = {{"mission_id", 9},
                    {"directory", worktree.string()},
                    {"base", "main"},
                    {"list", {criterion(1, "true"), criterion(2, "  sh .brindlemor/merge-check.sh\n")}}};
    auto run = testing::run_zor({"mission-check-run"}, request.dump());
    EXPECT_EQ(run.status, 0) << run.err;
  };
  auto log_now = [] { return testing::read_file_text(system::log_dir() / "brindlemor.log"); };
  const fs::path file = project / ".git" / "worktrees" / "wt" / "bm-gate-repeat.json";

  run_checks();
  auto first = mission::read_gate_repeat(worktree);
  ASSERT_TRUE(first) << "no record at " << file;
  const std::string head = git_head();
  // The record keeps the full hash, while git_head gives its first twelve digits, hence the prefix
  // comparison.
  EXPECT_TRUE(first->sha.starts_with(head)) << first->sha;
  EXPECT_EQ(first->runs, 1u);
  EXPECT_TRUE(first->both);
  EXPECT_EQ(first->checks, (std::vector<std::string>{"unit", "lint"}));
  // The terminal colour codes around "error:" are gone from the kept cause.
  EXPECT_EQ(first->cause, "error: parser dropped a field");
  EXPECT_EQ(first->beside, (std::vector<std::string>{"slow"}));
  EXPECT_FALSE(first->told);
  EXPECT_NE(log_now().find(fmt::format("9 stall-wake: merge check failed at {} (run 1 at this commit, both of its "
                                       "runs): unit, lint \u2014 error: parser dropped a field; failed only beside "
                                       "others: slow",
                                       head)),
            std::string::npos);

  // The stall wake told about it; a second failure at the same commit counts up and keeps that.
  mission::GateRepeat told = *first;
  // Sets the flag by hand and writes the record back, since the next run must take it over from
  // the file.
  told.told = true;
  mission::write_gate_repeat(worktree, told);
  run_checks();
  auto second = mission::read_gate_repeat(worktree);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->runs, 2u);
  EXPECT_TRUE(second->told);

  // A new commit starts over.
  write_file(worktree / "value.txt", "newer\n");
  // The check still fails in the same way, so only the changed commit can explain why the count is
  // back at 1 and the told flag is cleared.
  git(worktree, {"commit", "-q", "-am", "more"});
  run_checks();
  auto third = mission::read_gate_repeat(worktree);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->runs, 1u);
  EXPECT_FALSE(third->told);
  EXPECT_NE(third->sha, second->sha);

  // The commit is unchanged. Earlier failures are not reused as results, so the check runs again,
  // passes and removes the file.
  write_file(trees.path() / "gate-status", "0\n");
  run_checks();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(log_now().find("9 stall-wake: the merge check passed, its failure record cleared"), std::string::npos);
}

TEST_F(MissionCheck, TheSubcommandReadsOneRequestAndPrintsTheReport) {
  // The request carries the directory, base and criteria itself; this test puts no record of
  // mission 4 in the hub.
  Json request = {{"mission_id", 4},
                  {"directory", worktree.string()},
                  {"base", "main"},
                  {"list", {criterion(1, "grep -q 'new text' value.txt"), criterion(2, "false")}}};
  auto run = testing::run_zor({"mission-check-run"}, request.dump());
  // The exit status tells whether the request could be read, not whether the checks passed: here
  // one of two fails and it is still 0.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(without_times(run.out),
            fmt::format("1 of 2 check(s) passed on the code now in {}; the passes are kept for the merge gate. Fix the "
                        "failed ones and call mission_check again.\ncriterion 1: passed in #s\ncriterion 2: FAILED "
                        "in #s\n\n",
                        worktree.string()));
  Json record = Json::parse(testing::read_file_text(pregrade_record_path(worktree)));
  EXPECT_EQ(record["verdicts"].size(), 2u);
  EXPECT_NE(testing::read_file_text(system::log_dir() / "brindlemor.log")
                .find("4 check verdicts recorded for mission_finish: 2 kept, 1 failed"),
            std::string::npos);

  // Removed so that the last expectation can show that none of the refused requests wrote a new
  // record.
  fs::remove(pregrade_record_path(worktree));
  // Columns count from 1. In the criterion without an id, column 53 is its closing brace, the
  // first place where the field is known to be missing; for the null list, column 40 is the colon
  // just before the value.
  struct {
    std::string input;
    std::string error;
  } bad[] = {
      {"not json", "The check request cannot be read: the request is not a JSON object.\n"},
      {R"({"directory":"/x","list":[]})", "The check request cannot be read: mission_id is missing.\n"},
      {R"({"mission_id":1,"list":[]})", "The check request cannot be read: directory is missing.\n"},
      {R"({"mission_id":1,"directory":"/x"})", "The check request cannot be read: list is missing.\n"},
      // The criteria are read strictly and the fault's place is named.
      {R"({"mission_id":1,"directory":"/x","list":[{"text":"a"}]})",
       "The check request cannot be read: missing field `id` at line 1 column 53.\n"},
      {R"({"mission_id":1,"directory":"/x","list":null})",
       "The check request cannot be read: invalid type: null, expected a sequence at line 1 column 40.\n"},
  };
  // A refusal goes to the error stream alone with status 1, so a caller that reads the output
  // never takes it for a report.
  for (const auto& b : bad) {
    auto refused = testing::run_zor({"mission-check-run"}, b.input);
    EXPECT_EQ(refused.status, 1) << b.input;
    EXPECT_EQ(refused.err, b.error);
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_FALSE(fs::exists(pregrade_record_path(worktree)));
}

}  // namespace
}  // namespace bm::mcp
