/*
 * Drives the mission_define tool against missions stored beforehand and checks the reply, the
 * rewritten mission JSON and the log. The first group covers recording criteria: which missions
 * accept them, how a planned one starts, and what the reply tells the agent. The second group,
 * CheckReplacement, covers changing a check that is already recorded, which needs a reason and
 * proof that the old check is broken. That proof runs commands in the mission's worktree and on
 * the base commit, so its fixture builds a real git repository. Permission comes from files in the
 * data directory, grade-missions and approval, which the tests switch as they need.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

#include "hub_session.h"
#include "mission/checks/grade_trust.h"
#include "mission_tools/check_runs.h"
#include "support/temp_dir.h"
#include "reliability/process.h"
#include "store/store_json.h"
#include "system/paths.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;


class MissionDefine : public testing::HubSession {
 protected:
  void SetUp() override { own_session(); }
  // Grading is switched by a file in the data directory, not by the session's settings. Tests
  // about checks set it themselves, because SetUp leaves it alone.
  void grading(bool on) { write_file(system::data_dir() / "grade-missions", on ? "on\n" : "off\n"); }
  std::string log_text() const { return testing::read_file_text(system::data_dir() / "logs" / "brindlemor.log"); }
};

TEST_F(MissionDefine, RecordsCriteriaAndStartsThePlannedMission) {
  grading(true);
  // The mission is planned, has no agent and still carries a grade, so the call has to change all
  // three: it becomes running, the caller becomes its agent, and the grade is dropped because it
  // judged other criteria.
  put_mission({{"id", 1}, {"status", "planning"}, {"title", "T"}, {"graded", true}});
  start();
  Answer a = call("mission_define",
                  {{"id", 1}, {"criteria", {{{"text", "Builds"}, {"check", "true"}}, "Reads well"}}, {"title", " New "}});
  ASSERT_FALSE(a.error) << a.text;
  // The two counts come from different sets: one criterion has a check that Brindlemor can run,
  // the other has only words and is the one the agent is asked to improve.
  EXPECT_EQ(after_label(a),
            ". Do the work now without waiting for anyone. When every criterion is met, call mission_finish: where the "
            "user lets it, Brindlemor then runs the 1 check itself and merges when all pass. 1 criterion has no check "
            "yet, so nothing but your word says it is met: call mission_define again with a check for each one that "
            "can be checked by a command.");
  EXPECT_TRUE(a.text.starts_with("recorded 2 criteria for ")) << a.text;
  Json m = mission_json(1);
  EXPECT_EQ(m["status"], "running");
  EXPECT_EQ(m["agent"], "ada");
  EXPECT_EQ(m["title"], "New");
  EXPECT_FALSE(m.contains("graded"));
  EXPECT_EQ(m["criteria"], Json::parse(R"([{"id":1,"text":"Builds","check":"true"},{"id":2,"text":"Reads well"}])"));
  // The first number in the line is the mission id, the ones in parentheses are criteria and
  // checks: mission 1 got two criteria, one of them with a check.
  EXPECT_NE(log_text().find("1 criteria recorded by ada (2, 1 with a check), now running"), std::string::npos);

  Answer none = call("mission_define", {{"id", 1}, {"criteria", {"Only words"}}});
  EXPECT_FALSE(none.error) << none.text;  // without a worktree there is nothing to prove a check on
  put_mission({{"id", 2}, {"status", "running"}});
  Answer words = call("mission_define", {{"id", 2}, {"criteria", {"Only words"}}});
  EXPECT_EQ(after_label(words, "mission 2"),
            ". Do the work now without waiting for anyone. When every criterion is met, call mission_finish. No "
            "criterion has a check yet, so nothing but your word says they are met: call mission_define again with a "
            "check for each one that can be checked by a command.");
  // The line break is part of the search. It proves that nothing follows the counts: mission 2 was
  // running before, so "now running" must not be logged.
  EXPECT_NE(log_text().find("2 criteria recorded by ada (1, 0 with a check)\n"), std::string::npos);
}

TEST_F(MissionDefine, QuietAndSlowChecksAreNamed) {
  grading(true);
  // The stored 300 seconds belong to the check "true --smoke". The call below sends the same check
  // again without a time, so the warning about a slow check can only come from this stored value.
  put_mission({{"id", 1}, {"status", "running"}, {"agent", "bo"},
               {"criteria", {{{"id", 1}, {"text", "a"}, {"check", "true --smoke"}, {"seconds", 300}}}}});
  start();
  Answer a = call("mission_define", {{"id", 1},
                                     {"criteria", {{{"text", "a"}, {"check", "true --smoke"}},
                                                   {{"text", "b"}, {"check", "true"}, {"quiet", 0.5}}}}});
  ASSERT_FALSE(a.error) << a.text;
  EXPECT_NE(a.text.find("runs the 2 checks itself"), std::string::npos) << a.text;
  EXPECT_NE(a.text.find(" Criterion 2's check runs after the others, alone, waiting at most 2 minutes for a 1-minute "
                        "load per CPU of 0.5. Brindlemor waits for that itself"),
            std::string::npos)
      << a.text;
  EXPECT_NE(a.text.find(" Slow check: criterion 1 took 300s when Brindlemor last ran it, over the 120s a mission's own "
                        "check should take and reruns the full --smoke."),
            std::string::npos)
      << a.text;
  Json m = mission_json(1);
  // An agent that is already set stays, even when another one records the criteria.
  EXPECT_EQ(m["agent"], "bo");
  EXPECT_EQ(m["criteria"][0]["seconds"], 300);  // the last run time of the same check stays
  EXPECT_NE(log_text().find("1 quiet checks recorded by ada: 1"), std::string::npos);
  EXPECT_NE(log_text().find("1 slow checks named to ada on mission_define"), std::string::npos);

  // Criterion 2 changes its check without giving a reason. That is accepted here because the
  // mission has no worktree in which a check could be proved.
  Answer weak = call("mission_define", {{"id", 1},
                                        {"criteria", {{{"text", "a"}, {"check", "true --smoke"}},
                                                      {{"text", "b"}, {"check", "./run | grep 'all good now'"}}}}});
  EXPECT_TRUE(weak.text.ends_with(" Grading trust: criterion 2 (negation, candidates, spelling). Every check that "
                                  "passes is also run on the base commit at mission_check and at the gate; one that "
                                  "passes there too is a free pass and fails."))
      << weak.text;
  // The doubts about the check are stored with the criterion as well as named in the reply, so
  // they outlast this call.
  EXPECT_EQ(mission_json(1)["criteria"][1]["trust"], Json::parse(R"({"weak":["negation","candidates","spelling"]})"));
}

TEST_F(MissionDefine, GradingOffRefusesNewShellChecks) {
  grading(false);
  put_mission({{"id", 1}, {"status", "running"}, {"criteria", {{{"id", 1}, {"text", "a"}, {"check", "true"}}}}});
  start();
  // Trimmed, " true " is the check already recorded, so nothing new would be run. Adding a
  // criterion with words only is allowed too while grading is off.
  Answer kept = call("mission_define", {{"id", 1}, {"criteria", {{{"text", "a"}, {"check", " true "}}, "b"}}});
  EXPECT_FALSE(kept.error) << kept.text;
  // Read after the accepted call, which rewrote the file, so that the comparison at the end covers
  // the refused call alone.
  std::string before = testing::read_file_text(mission_path(1));
  // Criterion 1 keeps its check and only criterion 2 brings a new one, yet the whole call is
  // refused and nothing of it is saved.
  EXPECT_EQ(call("mission_define", {{"id", 1}, {"criteria", {{{"text", "a"}, {"check", "true"}}, {{"text", "b"}, {"check", "false"}}}}}),
            err("Cannot save a new shell check while grading is turned off."));
  EXPECT_NE(log_text().find("mission_define refused for 1: grading is turned off and criterion 2 adds a shell check"),
            std::string::npos);
  EXPECT_EQ(testing::read_file_text(mission_path(1)), before);
}

TEST_F(MissionDefine, RecordedChecksAreNotDroppedOrChangedWithoutProof) {
  grading(true);
  // The mission points at a folder that exists, and with that the rules about proof apply, unlike
  // in the tests above. It is a plain folder without git, which is enough for refusals that come
  // before any comparison with a base commit.
  fs::path wt = system::data_dir() / "wt1";
  write_file(wt / ".brindlemor" / "merge-check.sh", "exit 0\n");
  put_mission({{"id", 1}, {"status", "running"}, {"directory", wt.string()}, {"agent", "bo"},
               {"criteria", {{{"id", 1}, {"text", "a"}, {"check", "true"}},
                             {{"id", 2}, {"text", "repo"}, {"check", "sh .brindlemor/merge-check.sh"}}}}});
  std::string before = testing::read_file_text(mission_path(1));
  start();
  // The text is the same but the check is missing, which counts as dropping it.
  EXPECT_EQ(call("mission_define", {{"id", 1}, {"criteria", {"a"}}}),
            err("Cannot drop existing check on criterion #1 without proving it broken and supplying a replacement "
                "check."));
  EXPECT_EQ(call("mission_define", {{"id", 1}, {"criteria", {{{"text", "a"}, {"check", "test -d ."}}}}}),
            err("Replacing an existing criterion check requires \"reason\" explaining why the old check is broken."));
  // This call gives no reason either, but the error is about the tool: a check that could never
  // run is refused before the reason is asked for.
  EXPECT_EQ(call("mission_define", {{"id", 1}, {"criteria", {{{"text", "a"}, {"check", "no-such-tool-bm"}}}}}),
            err("Criterion #1: `no-such-tool-bm` is not installed or not on the PATH, so this check can never pass"));
  EXPECT_EQ(testing::read_file_text(mission_path(1)), before);

  // The repository's own check may be left out; it comes back by itself.
  Answer a = call("mission_define", {{"id", 1}, {"criteria", {{{"text", "a"}, {"check", "true"}}}}});
  ASSERT_FALSE(a.error) << a.text;
  EXPECT_NE(a.text.find(" Brindlemor added criterion 2, the repository's check before every merge: `sh "
                        ".brindlemor/merge-check.sh`. Run it yourself before mission_finish."),
            std::string::npos)
      << a.text;
  EXPECT_EQ(mission_json(1)["criteria"][1]["check"], "sh .brindlemor/merge-check.sh");
}

TEST_F(MissionDefine, QueuedMissionsAreLeftForTheAppAndMarksAreWrittenOnlyInTheOwnWorktree) {
  grading(true);
  // Three planned missions that differ in where the work happens: queued for the app, in the
  // folder the test runs in, and in some other folder.
  put_mission({{"id", 1}, {"status", "planning"}, {"queued", true}});
  put_mission({{"id", 2}, {"status", "planning"}, {"directory", fs::current_path().string()}});
  put_mission({{"id", 3}, {"status", "planning"}, {"directory", "/elsewhere"}});
  start();
  Answer queued = call("mission_define", {{"id", 1}, {"criteria", {{{"text", "a"}, {"check", "true"}, {"quiet", 2}}}}});
  // The whole rest of the reply is compared. The quiet value of criterion 1 is not mentioned,
  // since this caller is not the one who will do the work.
  EXPECT_EQ(after_label(queued),
            ". It is queued: Brindlemor starts it by itself in its own worktree with an agent of its own, so do not "
            "work on it here.");
  // The mission becomes running, but the caller must not be entered as its agent, because the app
  // will start one of its own.
  EXPECT_FALSE(mission_json(1).contains("agent"));
  EXPECT_EQ(mission_json(1)["status"], "running");
  EXPECT_FALSE(fs::exists(ipc.path() / "unattended"));

  // Mission 3 goes before mission 2 on purpose of the check: once mission 2 has written the mark,
  // its absence could no longer be shown.
  EXPECT_FALSE(call("mission_define", {{"id", 3}, {"criteria", {"a"}}}).error);
  EXPECT_FALSE(fs::exists(ipc.path() / "unattended"));
  EXPECT_FALSE(call("mission_define", {{"id", 2}, {"criteria", {"a"}}}).error);
  // The mark holds the id of the mission whose worktree is the current folder.
  EXPECT_EQ(testing::read_file_text(ipc.path() / "unattended"), "2");
  EXPECT_FALSE(call("mission_define", {{"id", 2}, {"criteria", {"a"}}}).error);
  std::string log = log_text();
  // The second call for mission 2 found the mark in place, so the line may appear just once; the
  // search goes on right behind the first match to prove it.
  std::size_t first = log.find("marked unattended for mission 2 (criteria recorded)");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("marked unattended for mission 2", first + 1), std::string::npos);
}

TEST_F(MissionDefine, FinishedWaitingAndMissingMissionsAreRefused) {
  put_mission({{"id", 1}, {"status", "waiting"}});
  put_mission({{"id", 2}, {"status", "merged"}});
  put_mission({{"id", 3}, {"status", "running"}, {"finished", true}});
  put_mission({{"id", 4}, {"status", "running"}, {"finished", "yes"}});
  start();
  // Mission 4 has "yes" where a boolean is expected, so it does not count as finished and gets as
  // far as the argument check. There a replace_criterion asks for its own check, although a
  // criteria list was sent along.
  struct {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), "Missing argument \"id\"."},
      {{{"id", "1"}}, "Argument \"id\" must be a number, not text."},
      {{{"id", 9}}, "There is no mission 9."},
      {{{"id", 1}}, "This mission is waiting. Move its ticket back to todo when the outside action is done."},
      {{{"id", 2}}, "Mission 2 is finished already. Read it with mission_get."},
      {{{"id", 3}}, "Mission 3 is finished already. Read it with mission_get."},
      {{{"id", 4}, {"criteria", Json::array({std::string(5, 'x')}).dump()}, {"replace_criterion", 1}},
       "Missing argument \"check\" for replace_criterion."},
  };
  for (const auto& c : cases) EXPECT_EQ(call("mission_define", c.args), err(c.error)) << c.args.dump();
}

// Adds a git repository with a commit on main and a worktree on bm/1, so that a check can be run
// both on the mission's files and on its base. Approval "all" and grading are both switched on,
// since replacing a check needs the two together.
class CheckReplacement : public MissionDefine {
 protected:
  void SetUp() override {
    MissionDefine::SetUp();
    grading(true);
    write_file(system::data_dir() / "approval", "all\n");
    git(project, {"init", "-q", "-b", "main"});
    write_file(project / "a.txt", "a");
    git(project, {"add", "."});
    git(project, {"commit", "-q", "-m", "base"});
    wt = system::data_dir() / "wt1";
    git(project, {"worktree", "add", "-q", "-b", "bm/1", wt.string()});
    // Written after the worktree was made and never committed, so "test -f new.txt" passes in the
    // worktree and fails on main, as a good replacement must. a.txt is in the base commit, so a
    // check for it passes in both places.
    write_file(wt / "new.txt", "n");
    // Each criterion stands for one case: 1 names a tool that does not exist, 2 passes and so is
    // not broken, 3 is the repository's own gate with spaces around it, 4 is a pipeline that fails
    // as a whole, and 5 passes on the base too.
    put_mission({{"id", 1}, {"status", "running"}, {"directory", wt.string()}, {"branch", "bm/1"},
                 {"baseBranch", "main"}, {"agent", "ada"}, {"graded", true},
                 {"criteria", {{{"id", 1}, {"text", "a"}, {"check", "frobnicate-tool --check"}, {"passed", false},
                                {"trust", {{"rejudged", "x"}, {"kept", 1}}}},
                               {{"id", 2}, {"text", "b"}, {"check", "test -f new.txt"}},
                               {{"id", 3}, {"text", "c"}, {"check", " sh .brindlemor/merge-check.sh "}},
                               {{"id", 4}, {"text", "d"}, {"check", "grep -q n new.txt | cat; exit 1"}},
                               {{"id", 5}, {"text", "e"}, {"check", "test -f a.txt"}}}}});
  }
  // Entries in extra overwrite the defaults, so a test can send an empty reason. A null extra,
  // which is what {} gives in the table below, adds nothing.
  Answer replace(std::int64_t n, const std::string& check, Json extra = Json::object()) {
    Json args = {{"id", 1}, {"replace_criterion", n}, {"check", check}, {"reason", "it cannot work"}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return call("mission_define", args);
  }
  // The commit id that main points at. Cutting at 40 characters removes the line break git prints
  // after it; if git could not be run, the result is empty.
  std::string base() {
    auto out = reliability::wait_with_timeout({"git", {"-C", project.string(), "rev-parse", "main"}, std::nullopt, {}, {}, {}},
                                              std::chrono::seconds(30), false);
    return out ? out->stdout_bytes.substr(0, 40) : std::string();
  }
  fs::path wt;
};

TEST_F(CheckReplacement, ABrokenCheckIsReplacedByOneThatPassesHereAndFailsOnBase) {
  start();
  const std::string before = read_file_text(mission_path(1));
  // The rows show the conditions one by one: a real reason, a known criterion that is not the
  // repository's gate, an old check that is broken, and a new one that can run, passes in the
  // worktree and fails on the base. "true" fails only the last of these, because it passes on main
  // as well, and "echo nope; exit 3" fails in the worktree, so its exit code and output are
  // quoted.
  struct {
    std::int64_t n;
    std::string check;
    Json extra;
    std::string error;
  } refusals[] = {
      {1, "test -f new.txt", {{"reason", "  "}}, "Replacing a criterion check requires a non-empty reason."},
      {9, "true", {}, "Mission 1 has no criterion #9."},
      {3, "true", {}, "The repository's merge-gate check cannot be replaced."},
      {2, "test -f a.txt", {}, "Refused replacing criterion #2: the old check passes right now, so it is not broken."},
      {1, "no-such-tool-here", {}, "`no-such-tool-here` is not installed or not on the PATH, so this check can never pass"},
      {1, "true", {},
       "Refused replacing criterion #1: new check `true` also passes on base commit `main` (no-op checks like `true` "
       "are not allowed)."},
      {1, "echo nope; exit 3", {},
       "Refused replacing criterion #1: new check `echo nope; exit 3` does not pass on the current worktree (exit "
       "Some(3): nope\n)."},
  };
  for (const auto& r : refusals) EXPECT_EQ(replace(r.n, r.check, r.extra), err(r.error)) << r.check;
  EXPECT_EQ(read_file_text(mission_path(1)), before) << "refusals change nothing";

  // The same check again is no change at all, broken or not.
  EXPECT_FALSE(replace(2, "test -f new.txt").error);
  EXPECT_EQ(read_file_text(mission_path(1)), before);

  // Check and reason are both sent with spaces around them and are compared trimmed below.
  Answer done = replace(1, " test -f new.txt ", {{"reason", " the tool is not installed "}});
  ASSERT_FALSE(done.error) << done.text;
  Json m = mission_json(1);
  const Json& c = m["criteria"][0];
  EXPECT_EQ(c["check"], "test -f new.txt");
  // The stored result came from the old check and says nothing about the new one.
  EXPECT_FALSE(c.contains("passed"));
  EXPECT_EQ(c["trust"], (Json{{"kept", 1}})) << "the marks are cleared, other keys kept";
  EXPECT_FALSE(m.contains("graded"));
  ASSERT_EQ(m["replacedChecks"].size(), 1u);
  const Json& entry = m["replacedChecks"][0];
  // The order of the keys is compared too. It is not alphabetical, so this also relies on Json
  // keeping keys in the order in which they were added.
  std::vector<std::string> keys;
  for (auto& [k, v] : entry.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"criterionId", "oldCheck", "newCheck", "reason", "proof", "at"}));
  EXPECT_EQ(entry["criterionId"], 1);
  EXPECT_EQ(entry["oldCheck"], "frobnicate-tool --check");
  EXPECT_EQ(entry["reason"], "the tool is not installed");
  // For criterion 1 the missing program is itself the proof that the old check is broken.
  EXPECT_EQ(entry["proof"], "command `frobnicate-tool` not found on PATH");
  EXPECT_NE(log_text().find("1 self-repair accepted for criterion #1: `frobnicate-tool --check` -> `test -f new.txt` "
                            "(proof: command `frobnicate-tool` not found on PATH; reason: the tool is not installed)"),
            std::string::npos);
  // The base checkout used for the proof is gone again.
  auto listed = reliability::wait_with_timeout({"git", {"-C", project.string(), "worktree", "list"}, std::nullopt, {}, {}, {}},
                                               std::chrono::seconds(30), false);
  ASSERT_TRUE(listed);
  // git prints one line per worktree, so two line breaks mean the project and wt1 and nothing left
  // over.
  EXPECT_EQ(std::count(listed->stdout_bytes.begin(), listed->stdout_bytes.end(), '\n'), 2);
}

TEST_F(CheckReplacement, PipelinesProofTreesPermissionAndTheGatesMark) {
  // Only a real pipe splits a command: "||", a pipe in quotes or parentheses and an escaped one do
  // not. An empty left side gives nothing either, as there would be no command to run.
  EXPECT_EQ(pipeline_upstream("a | b"), "a");
  EXPECT_EQ(pipeline_upstream("a || b"), std::nullopt);
  EXPECT_EQ(pipeline_upstream("echo 'a | b'"), std::nullopt);
  EXPECT_EQ(pipeline_upstream("(a | b) && c \\| d"), std::nullopt);
  EXPECT_EQ(pipeline_upstream("x \"q|\" y | z"), "x \"q|\" y");
  EXPECT_EQ(pipeline_upstream(" | z"), std::nullopt);

  fs::create_directories(wt / "proof");
  // The link leads to a real folder inside the worktree, so it is refused for being a link and not
  // for where it points.
  fs::create_symlink(wt / "proof", wt / "link");
  write_file(wt / "file.txt", "f");
  // An existing folder, so that the error is about its place and not about a missing directory.
  bm::testing::TempDir outside;
  struct {
    fs::path tree;
    std::string error;
  } trees[] = {
      {wt / "link", "proof_tree must not be a symlink."},
      {wt / "missing", "proof_tree must be an existing directory inside the worktree or project."},
      {wt / "file.txt", "proof_tree must be a directory."},
      {outside.path(), "proof_tree must reside inside the mission worktree or project directory."},
  };
  for (const auto& t : trees) EXPECT_EQ(resolve_proof_tree(t.tree, wt, project), std::unexpected(t.error));
  // The project folder itself is accepted, not just folders below it, and comes back as a
  // canonical path.
  EXPECT_EQ(resolve_proof_tree(project, wt, project), fs::canonical(project));

  // Criterion 4 fails as a whole while its upstream grep passes: that proves it broken.
  start();
  // new.txt contains an "n", so grep finds it and exits with 0, while the "exit 1" after the
  // pipeline makes the whole check fail.
  Answer piped = replace(4, "test -f new.txt");
  ASSERT_FALSE(piped.error) << piped.text;
  EXPECT_EQ(mission_json(1)["replacedChecks"][0]["proof"],
            "upstream command `grep -q n new.txt` passed (exit 0) while the full pipeline failed (exit Some(1))");

  // The gate's sealed mark proves criterion 5 a free pass; a no-op replacement is still
  // refused, and the refusal is counted on the mark.
  Json m = mission_json(1);
  // The seal is made for this mission, this criterion and this base commit, and is stored next to
  // the commit it speaks of. Without the mark, criterion 5 would be refused like criterion 2
  // above, since its old check passes in the worktree.
  auto seal = mission::seal_free_pass_mark(1, 5, base());
  ASSERT_TRUE(seal);
  m["criteria"][4]["trust"] = {{"free", base()}, {"freeSeal", *seal}};
  put_mission(m);
  EXPECT_TRUE(replace(5, "true").error);
  EXPECT_TRUE(replace(5, "true").error);
  // Both refused calls are counted, so a refusal does write to the mission when the criterion
  // carries the gate's mark, unlike the refusals in the test before.
  EXPECT_EQ(mission_json(1)["criteria"][4]["trust"]["refused"], 2);
  EXPECT_EQ(mission_json(1)["criteria"][4]["trust"]["agentSaw"], "none");
  EXPECT_NE(log_text().find("1 self-repair refusal 2 for criterion #5, which the gate marked a free pass on base " +
                            base().substr(0, 9) + "; this process' base verdict: none (Refused replacing criterion #5"),
            std::string::npos);

  // Changed while the session is running, and it takes effect on the next call. The reason is
  // empty as well, yet the error is about permission, so permission is looked at first.
  write_file(system::data_dir() / "approval", "ask\n");
  EXPECT_EQ(replace(5, "true", {{"reason", ""}}),
            err("Replacing a criterion check requires grading permission (approval = all and grade-missions enabled)."));
}

TEST_F(CheckReplacement, ChangingChecksInTheListNeedsAReasonAndTheSameProof) {
  start();
  // One reason at the top covers the change to criterion 1. The other four repeat their checks and
  // need no proof: the check of criterion 4 still fails and is accepted, and criterion 3 matches
  // although the stored text has spaces around it.
  Answer a = call("mission_define",
                  {{"id", 1},
                   {"reason", "it looked for the wrong file"},
                   {"criteria", {{{"text", "a"}, {"check", "test -f new.txt"}}, {{"text", "b"}, {"check", "test -f new.txt"}},
                                 {{"text", "c"}, {"check", "sh .brindlemor/merge-check.sh"}},
                                 {{"text", "d"}, {"check", "grep -q n new.txt | cat; exit 1"}},
                                 {{"text", "e"}, {"check", "test -f a.txt"}}}}});
  ASSERT_FALSE(a.error) << a.text;
  EXPECT_EQ(mission_json(1)["criteria"][0]["check"], "test -f new.txt");
}

}  // namespace
}  // namespace bm::mcp
