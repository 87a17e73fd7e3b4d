#include <gtest/gtest.h>

#include "hub_session.h"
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
  void grading(bool on) { write_file(system::data_dir() / "grade-missions", on ? "on\n" : "off\n"); }
  std::string log_text() const { return testing::read_file_text(system::data_dir() / "logs" / "brindlemor.log"); }
};

TEST_F(MissionDefine, RecordsCriteriaAndStartsThePlannedMission) {
  grading(true);
  put_mission({{"id", 1}, {"status", "planning"}, {"title", "T"}, {"graded", true}});
  start();
  Answer a = call("mission_define",
                  {{"id", 1}, {"criteria", {{{"text", "Builds"}, {"check", "true"}}, "Reads well"}}, {"title", " New "}});
  ASSERT_FALSE(a.error) << a.text;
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
  EXPECT_NE(log_text().find("1 criteria recorded by ada (2, 1 with a check), now running"), std::string::npos);

  Answer none = call("mission_define", {{"id", 1}, {"criteria", {"Only words"}}});
  EXPECT_FALSE(none.error) << none.text;  // without a worktree there is nothing to prove a check on
  put_mission({{"id", 2}, {"status", "running"}});
  Answer words = call("mission_define", {{"id", 2}, {"criteria", {"Only words"}}});
  EXPECT_EQ(after_label(words, "mission 2"),
            ". Do the work now without waiting for anyone. When every criterion is met, call mission_finish. No "
            "criterion has a check yet, so nothing but your word says they are met: call mission_define again with a "
            "check for each one that can be checked by a command.");
  EXPECT_NE(log_text().find("2 criteria recorded by ada (1, 0 with a check)\n"), std::string::npos);
}

TEST_F(MissionDefine, QuietAndSlowChecksAreNamed) {
  grading(true);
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
  EXPECT_EQ(m["agent"], "bo");
  EXPECT_EQ(m["criteria"][0]["seconds"], 300);  // the last run time of the same check stays
  EXPECT_NE(log_text().find("1 quiet checks recorded by ada: 1"), std::string::npos);
  EXPECT_NE(log_text().find("1 slow checks named to ada on mission_define"), std::string::npos);

  Answer weak = call("mission_define", {{"id", 1},
                                        {"criteria", {{{"text", "a"}, {"check", "true --smoke"}},
                                                      {{"text", "b"}, {"check", "./run | grep 'all good now'"}}}}});
  EXPECT_TRUE(weak.text.ends_with(" Grading trust: criterion 2 (negation, candidates, spelling). Every check that "
                                  "passes is also run on the base commit at mission_check and at the gate; one that "
                                  "passes there too is a free pass and fails."))
      << weak.text;
  EXPECT_EQ(mission_json(1)["criteria"][1]["trust"], Json::parse(R"({"weak":["negation","candidates","spelling"]})"));
}

TEST_F(MissionDefine, GradingOffRefusesNewShellChecks) {
  grading(false);
  put_mission({{"id", 1}, {"status", "running"}, {"criteria", {{{"id", 1}, {"text", "a"}, {"check", "true"}}}}});
  start();
  Answer kept = call("mission_define", {{"id", 1}, {"criteria", {{{"text", "a"}, {"check", " true "}}, "b"}}});
  EXPECT_FALSE(kept.error) << kept.text;
  std::string before = testing::read_file_text(mission_path(1));
  EXPECT_EQ(call("mission_define", {{"id", 1}, {"criteria", {{{"text", "a"}, {"check", "true"}}, {{"text", "b"}, {"check", "false"}}}}}),
            err("Cannot save a new shell check while grading is turned off."));
  EXPECT_NE(log_text().find("mission_define refused for 1: grading is turned off and criterion 2 adds a shell check"),
            std::string::npos);
  EXPECT_EQ(testing::read_file_text(mission_path(1)), before);
}

TEST_F(MissionDefine, RecordedChecksAreNotDroppedOrChangedWithoutProof) {
  grading(true);
  fs::path wt = system::data_dir() / "wt1";
  write_file(wt / ".brindlemor" / "merge-check.sh", "exit 0\n");
  put_mission({{"id", 1}, {"status", "running"}, {"directory", wt.string()}, {"agent", "bo"},
               {"criteria", {{{"id", 1}, {"text", "a"}, {"check", "true"}},
                             {{"id", 2}, {"text", "repo"}, {"check", "sh .brindlemor/merge-check.sh"}}}}});
  std::string before = testing::read_file_text(mission_path(1));
  start();
  EXPECT_EQ(call("mission_define", {{"id", 1}, {"criteria", {"a"}}}),
            err("Cannot drop existing check on criterion #1 without proving it broken and supplying a replacement "
                "check."));
  EXPECT_EQ(call("mission_define", {{"id", 1}, {"criteria", {{{"text", "a"}, {"check", "test -d ."}}}}}),
            err("Replacing an existing criterion check requires \"reason\" explaining why the old check is broken."));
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
  put_mission({{"id", 1}, {"status", "planning"}, {"queued", true}});
  put_mission({{"id", 2}, {"status", "planning"}, {"directory", fs::current_path().string()}});
  put_mission({{"id", 3}, {"status", "planning"}, {"directory", "/elsewhere"}});
  start();
  Answer queued = call("mission_define", {{"id", 1}, {"criteria", {{{"text", "a"}, {"check", "true"}, {"quiet", 2}}}}});
  EXPECT_EQ(after_label(queued),
            ". It is queued: Brindlemor starts it by itself in its own worktree with an agent of its own, so do not "
            "work on it here.");
  EXPECT_FALSE(mission_json(1).contains("agent"));
  EXPECT_EQ(mission_json(1)["status"], "running");
  EXPECT_FALSE(fs::exists(ipc.path() / "unattended"));

  EXPECT_FALSE(call("mission_define", {{"id", 3}, {"criteria", {"a"}}}).error);
  EXPECT_FALSE(fs::exists(ipc.path() / "unattended"));
  EXPECT_FALSE(call("mission_define", {{"id", 2}, {"criteria", {"a"}}}).error);
  EXPECT_EQ(testing::read_file_text(ipc.path() / "unattended"), "2");
  EXPECT_FALSE(call("mission_define", {{"id", 2}, {"criteria", {"a"}}}).error);
  std::string log = log_text();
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
  struct {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), "Missing argument \"id\"."},
      {{{"id", "1"}}, "Missing argument \"id\"."},
      {{{"id", 9}}, "There is no mission 9."},
      {{{"id", 1}}, "This mission is waiting. Move its ticket back to todo when the outside action is done."},
      {{{"id", 2}}, "Mission 2 is finished already. Read it with mission_get."},
      {{{"id", 3}}, "Mission 3 is finished already. Read it with mission_get."},
      {{{"id", 4}, {"criteria", Json::array({std::string(5, 'x')}).dump()}, {"replace_criterion", 1}},
       "Missing argument \"check\" for replace_criterion."},
  };
  for (const auto& c : cases) EXPECT_EQ(call("mission_define", c.args), err(c.error)) << c.args.dump();
}

class CheckReplacement : public MissionDefine {
 protected:
  void SetUp() override {
    MissionDefine::SetUp();
    grading(true);
    git(project, {"init", "-q", "-b", "main"});
    write_file(project / "a.txt", "a");
    git(project, {"add", "."});
    git(project, {"commit", "-q", "-m", "base"});
    wt = system::data_dir() / "wt1";
    git(project, {"worktree", "add", "-q", "-b", "bm/1", wt.string()});
    write_file(wt / "new.txt", "n");
    put_mission({{"id", 1}, {"status", "running"}, {"directory", wt.string()}, {"branch", "bm/1"},
                 {"baseBranch", "main"}, {"agent", "ada"},
                 {"criteria", {{{"id", 1}, {"text", "a"}, {"check", "test -f missing.txt"}, {"passed", false}},
                               {{"id", 2}, {"text", "b"}, {"check", "test -f new.txt"}}}}});
  }
  fs::path wt;
};

TEST_F(CheckReplacement, ABrokenCheckIsReplacedByOneThatPassesHereAndFailsOnBase) {
  start();
  EXPECT_EQ(call("mission_define", {{"id", 1}, {"replace_criterion", 9}, {"check", "true"}}),
            err("Mission 1 has no criterion #9."));
  EXPECT_EQ(call("mission_define", {{"id", 1}, {"replace_criterion", 2}, {"check", "test -f a.txt"}}),
            err("Refused replacing criterion #2: the old check passes right now, so it is not broken."));
  Answer noop = call("mission_define", {{"id", 1}, {"replace_criterion", 1}, {"new_check", "true"}});
  EXPECT_TRUE(noop.error);
  EXPECT_TRUE(noop.text.starts_with("Refused replacing criterion #1: new check `true` also passes on base commit `"))
      << noop.text;
  EXPECT_EQ(call("mission_define", {{"id", 1}, {"replace_criterion", 1}, {"check", "echo nope; exit 3"}}),
            err("Refused replacing criterion #1: new check `echo nope; exit 3` does not pass on the current worktree "
                "(exit 3: nope)."));
  EXPECT_EQ(mission_json(1)["criteria"][0]["check"], "test -f missing.txt");

  Answer done = call("mission_define", {{"id", 1}, {"replace_criterion", 1}, {"check", " test -f new.txt "},
                                        {"reason", "the file it looks for is never made"}});
  ASSERT_FALSE(done.error) << done.text;
  EXPECT_TRUE(done.text.starts_with("replaced check of criterion #1 on ")) << done.text;
  EXPECT_TRUE(done.text.ends_with(" with `test -f new.txt` (verified old check broken and new check passes now / fails "
                                  "on base)."))
      << done.text;
  Json m = mission_json(1);
  EXPECT_EQ(m["criteria"][0]["check"], "test -f new.txt");
  EXPECT_FALSE(m["criteria"][0].contains("passed"));
  ASSERT_TRUE(m["replacedChecks"].is_array());
  EXPECT_EQ(m["replacedChecks"][0]["reason"], "the file it looks for is never made");
  // The base checkout used for the proof is gone again.
  auto listed = reliability::wait_with_timeout({"git", {"-C", project.string(), "worktree", "list"}, std::nullopt, {}, {}, {}},
                                               std::chrono::seconds(30), false);
  ASSERT_TRUE(listed);
  EXPECT_EQ(std::count(listed->stdout_bytes.begin(), listed->stdout_bytes.end(), '\n'), 2);
}

TEST_F(CheckReplacement, ChangingChecksInTheListNeedsAReasonAndTheSameProof) {
  start();
  Answer a = call("mission_define",
                  {{"id", 1},
                   {"reason", "it looked for the wrong file"},
                   {"criteria", {{{"text", "a"}, {"check", "test -f new.txt"}}, {{"text", "b"}, {"check", "test -f new.txt"}}}}});
  ASSERT_FALSE(a.error) << a.text;
  EXPECT_EQ(mission_json(1)["criteria"][0]["check"], "test -f new.txt");
}

}  // namespace
}  // namespace bm::mcp
