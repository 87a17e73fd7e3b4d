/*
 * Drives the mission_finish tool the way an agent would and checks what it answers, what it saves
 * in the mission's file and what it logs. A test writes missions, tickets and settings to disk,
 * calls start(), then makes tool calls by name and compares the whole reply. Later calls in a test
 * build on what earlier ones saved, since several rules count on it: a finish can be refused or
 * held once and let through the next time on the same code. The fixtures build on each other, from
 * plain mission files, to a real git repository with a worktree, to missions that leave a watch
 * behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sys/file.h>

#include <atomic>
#include <regex>
#include <thread>

#include "hub_session.h"
#include "mission_tools/agent_checks.h"
#include "mission_tools/code_state.h"
#include "mission/worktrees/code_fingerprint.h"
#include "system/unique_fd.h"
#include "mission_tools/mission_finish.h"
#include "reliability/process.h"
#include "store/store_json.h"
#include "system/latin_text.h"
#include "system/paths.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Check times vary from run to run: "in 0.3s" reads "in #s".
std::string without_times(std::string text) {
  // The pattern wants exactly one decimal before the "s", so "FAILED in 12.4s" is rewritten while
  // "in 12s" or "in 0.25s" stays as it is and would make a comparison fail.
  return std::regex_replace(text, std::regex(R"((in|after) [0-9]+\.[0-9]s)"), "$1 #s");
}


// A subject is what is left of the first line once a leading bracketed tag, the type, its scope
// and the "!" are gone. The type counts in any case ("Fix!:"), but an unknown word such as "note:"
// or a scope that is not closed leaves the line whole, so no part of the real text is lost. A bare
// "fix:" gives an empty subject.
TEST(EnglishRule, CommitSubjectsAndLines) {
  struct {
    std::string_view line;
    std::string subject;
  } subjects[] = {
      {"feat(ui)!: keep the email", "keep the email"},
      {"  [BRI-4] fix: trim it ", "trim it"},
      {"fix:", ""},
      {"Fix!: loud", "loud"},
      {"note: not a type", "note: not a type"},
      {"fix(ui: broken scope", "fix(ui: broken scope"},
      {"chore(deps)!:\tbump\nsecond line", "bump"},
  };
  for (const auto& s : subjects) EXPECT_EQ(commit_subject(s.line), s.subject) << s.line;
  EXPECT_TRUE(system::is_english_text("keep the email"));
  // Accented letters are fine beside plain ones, but a text made of accented letters alone, as on
  // the next line, does not count as English.
  EXPECT_TRUE(system::is_english_text("Crème brûlée fix"));
  EXPECT_FALSE(system::is_english_text("éàü"));
  EXPECT_FALSE(system::is_english_text("1234 -- !!"));
  // One word in another script is enough to fail the text, even next to an English one.
  EXPECT_FALSE(system::is_english_text("fix 로그인"));
  // The line comes back trimmed, ready to be quoted in a refusal. Blank lines are passed over.
  EXPECT_EQ(first_non_english_line("Keeps the email.\n\n 로그인 화면 \n123"), "로그인 화면");
  // Lines without letters are passed over here, while is_english_text refuses such a text. A
  // caller that wants at least one English word needs both checks.
  EXPECT_EQ(first_non_english_line("1234\n---"), std::nullopt);
}

class MissionFinish : public testing::HubSession {
 protected:
  void SetUp() override { own_session(); }
  std::string log_text() const { return testing::read_file_text(system::data_dir() / "logs" / "brindlemor.log"); }
  // Entries in extra replace defaults of the same name, as they are set last: passing "criteria"
  // swaps the whole list and does not add to it. The default check is `true`, a command that
  // succeeds on any code.
  Json running(std::int64_t id, Json extra = Json::object()) {
    Json m = {{"id", id}, {"status", "running"}, {"title", "T"}, {"goal", "G"}, {"criteria", {{{"id", 1}, {"text", "a"}, {"check", "true"}}}}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    return m;
  }
  // Answers the session's requests to the desktop program with the given text.
  void answer_requests(std::string text) {
    // The text is captured by copy because the thread outlives this call. Assigning to responder
    // also stops and joins a thread started by an earlier call.
    responder = std::jthread([this, text](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::error_code ec;
        // With ec given, a requests folder that does not exist yet yields an empty loop instead of
        // an exception, so the thread can start before the first request is made.
        for (const auto& e : fs::directory_iterator(ipc.path() / "requests", ec)) {
          if (e.path().extension() != ".json") continue;
          Json request = Json::parse(testing::read_file_text(e.path()), nullptr, false);
          // Parsing runs with exceptions off, so a file that is still half written gives a value
          // that is not an object. It is left in place and read again on the next pass.
          if (!request.is_object() || !request.contains("id")) continue;
          // Noted before the response is written, so a test that has its reply in hand finds the
          // request in the list.
          seen_ops.push_back(request["op"].get<std::string>() + " " + request["args"].dump());
          // Removed so that the next pass, about 10 ms later, does not answer the same request
          // again.
          fs::remove(e.path(), ec);
          fs::create_directories(ipc.path() / "responses", ec);
          // The response carries the request's id as its file name, which ties the two together.
          write_file(ipc.path() / "responses" / (request["id"].get<std::string>() + ".json"),
                     Json{{"ok", true}, {"text", text}}.dump());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  std::vector<std::string> seen_ops;
  // Declared after seen_ops on purpose: members are destroyed in reverse order, so the thread is
  // stopped and joined while the list it writes to still exists.
  std::jthread responder;
};

// Each mission here is unfit for one reason, and mission 1 is fit, so that its refusals come from
// the arguments alone. As no call succeeds, the cases can share one session without affecting each
// other.
TEST_F(MissionFinish, RefusesWhatCannotFinishAndLeavesTheFileAsItWas) {
  put_mission(running(1));
  put_mission({{"id", 2}, {"status", "running"}, {"paused", true}, {"criteria", {{{"id", 1}, {"text", "a"}}}}});
  // This one has no criteria either, yet the expected error speaks of waiting: the status is
  // looked at before the criteria.
  put_mission({{"id", 3}, {"status", "waiting"}});
  // Has a criterion but is still planning, and gets the same answer as mission 5 with its empty
  // list.
  put_mission({{"id", 4}, {"status", "planning"}, {"criteria", {{{"id", 1}, {"text", "a"}}}}});
  put_mission({{"id", 5}, {"status", "running"}, {"criteria", Json::array()}});
  put_mission(running(6, {{"criteria", {{{"id", 4}, {"text", "a"}, {"check", "make test -- --smoke"}}}}}));
  std::string before = testing::read_file_text(mission_path(1));
  start();
  // Errors are compared in full because the agent acts on their wording. For a bad commit the
  // first line with text is quoted together with its type, so "\n\nfeat(ui)!: ...\nmore" is shown
  // without the blank lines and without "more". "fix:" fails because nothing is left after the
  // type. A body of digits gets a message of its own, since there is no line to quote.
  struct {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(), "Missing argument \"id\"."},
      {{{"id", "1"}}, "Argument \"id\" must be a number, not text."},
      {{{"id", 9}}, "There is no mission 9."},
      {{{"id", 2}}, "This mission is paused. Resume it before finishing."},
      {{{"id", 3}}, "This mission is waiting. Move its ticket back to todo when the outside action is done."},
      {{{"id", 4}},
       "Mission 4 has no criteria yet. Set your own recommended criteria, each with a check, record them with "
       "mission_define, and go on without asking anyone."},
      {{{"id", 5}},
       "Mission 5 has no criteria yet. Set your own recommended criteria, each with a check, record them with "
       "mission_define, and go on without asking anyone."},
      {{{"id", 1}, {"commit", "\n\nfeat(ui)!: 이메일 유지\nmore"}},
       "commit must be in English, as every git message is: 'feat(ui)!: 이메일 유지' is not. Call mission_finish again "
       "with commit in English, such as 'fix: keep the email after a failed login'."},
      {{{"id", 1}, {"commit", "fix:"}},
       "commit must be in English, as every git message is: 'fix:' is not. Call mission_finish again with commit in "
       "English, such as 'fix: keep the email after a failed login'."},
      {{{"id", 1}, {"body", " 1234 -- 56 "}},
       "body must be in English, as all GitHub text is: it has no English words. Call mission_finish again with body in "
       "English, naming a screen or setting by what it does, not by its words in the user's language."},
      {{{"id", 1}, {"body", "Keeps the email.\n로그인 화면에서\nDone."}},
       "body must be in English, as all GitHub text is: the line '로그인 화면에서' is not. Call mission_finish again "
       "with body in English, naming a screen or setting by what it does, not by its words in the user's language."},
      {{{"id", 1}, {"watch", "prices"}},
       R"(watch must be an object: {"name": ..., "prompt": ..., "routine": {...}}. Call mission_finish again with )"
       "watch fixed, or without it when nothing needs watching."},
      {{{"id", 1}, {"watch", {{"name", "Prices"}, {"prompt", "Look"}, {"sources", {"merges", "Chat"}}}}},
       "\"Chat\" is not a source a bot can watch. Pick from: channels, issues, merges, missions, docs, workflows, runs, "
       "mail, crm, calendar, alerts, events, files, probe, web, refs, github. Call mission_finish again with watch "
       "fixed, or without it when nothing needs watching."},
      {{{"id", 1}, {"update", 99}}, "#99 is not a suggested ticket in to do. Suggested tickets in to do: none."},
      {{{"id", 6}},
       "Not finished yet: criterion 4 reruns the full --smoke. Every grade runs every check again and holds up the "
       "merge. Keep what it tests, run only the tests the criterion needs, picked by name or filter (one smoke check by "
       "its name, unit tests by their class or --filter), never a whole suite again, record the criteria again with "
       "mission_define, run it yourself, then call mission_finish again."},
  };
  for (const auto& c : cases) EXPECT_EQ(call("mission_finish", c.args), err(c.error)) << c.args.dump();
  // Seven of the refused calls name mission 1, some with a usable id and one bad text. Comparing
  // the whole file shows that arguments are checked before anything is saved.
  EXPECT_EQ(testing::read_file_text(mission_path(1)), before);
  EXPECT_NE(log_text().find("1 finish refused: its commit line is not in English"), std::string::npos);
  EXPECT_NE(log_text().find("6 finish by ada refused: a criterion reruns a whole suite"), std::string::npos);
}

// What must be given depends on how the project finishes and on whether the mission has a branch:
// 'pr' asks for commit and body, 'push' asks for the commit line.
TEST_F(MissionFinish, PushingProjectsNeedTheirGitTexts) {
  // The newline at the end is part of the test: the log below still names the mode as 'pr'.
  write_file(hub / "finish", "pr\n");
  put_mission(running(1, {{"branch", "bm/1"}}));
  put_mission(running(2));
  start();
  // Both missing texts are reported in one reply, so the agent can mend them in a single further
  // call.
  EXPECT_EQ(call("mission_finish", {{"id", 1}}),
            err("commit is required here: this project opens a pull request for this mission, titled by the commit "
                "line. body is required here: it describes the pull request this project opens, and a summary in the "
                "user's language stays out of it. Call mission_finish again with commit, one line in English with a "
                "type and what changed, such as 'fix: keep the email after a failed login', and body, a few lines in "
                "English on what changed and why, such as 'Keeps the email in the login form after a failed login, so "
                "it is not typed again.'."));
  EXPECT_NE(log_text().find("1 finish by ada refused: no commit line and pull request description, and the project "
                            "finishes with 'pr'"),
            std::string::npos);
  // Rewritten while the session runs. The next call already follows the new mode, so the setting
  // is not fixed at start.
  write_file(hub / "finish", "push");
  EXPECT_EQ(call("mission_finish", {{"id", 1}, {"body", "Keeps it."}}),
            err("commit is required here: this project pushes this mission's branch, its commit headed by the commit "
                "line. Call mission_finish again with commit, one line in English with a type and what changed, such as "
                "'fix: keep the email after a failed login'."));
  // Without a branch nothing is pushed, so nothing is needed.
  EXPECT_FALSE(call("mission_finish", {{"id", 2}}).error);
}

// Follows one mission through its first finish and then through repeated calls, which must keep
// what was saved, add what is new and still refuse a contradiction.
TEST_F(MissionFinish, RecordsTheFinishAndTellsWhatHappensNext) {
  answer_requests("npm run dev (pid 42)");
  put_issue({{"id", 5}, {"title", "Old idea"}, {"status", "todo"}, {"labels", {"Suggested"}}});
  put_issue({{"id", 6}, {"title", "Other idea"}, {"status", "todo"}, {"labels", {"Suggested"}}});
  // The mission starts with marks left from earlier attempts. A new finish has to drop stuck,
  // finishHeldOn and withdraws, or they would be taken for results of this one, while goalAudited
  // stays so that the audit is not asked for twice.
  put_mission(running(1, {{"branch", "bm/1"}, {"baseBranch", "work"}, {"stuck", false}, {"finishHeldOn", "x"},
                          {"withdraws", {3}}, {"goalAudited", true}}));
  start();
  std::string summary(700, 's');
  Answer a = call("mission_finish", {{"id", 1}, {"summary", summary}, {"commit", "fix: keep the email"},
                                     {"body", "Keeps the email."}, {"next", "Look at logout"}, {"update", 5}});
  ASSERT_FALSE(a.error) << a.text;
  // Two suggested tickets exist, but #5 is the one this finish updates, so the reply offers just
  // #6. The text about background work comes from the answer given by the responder thread.
  EXPECT_EQ(after_label(a),
            " is finished. Once this turn ends, Brindlemor runs the 1 check of the criteria itself where the user lets "
            "it and, when all pass or it may not run them, commits what is not committed, merges bm/1 into 'work' and "
            "closes this session. Your session still runs background work (npm run dev (pid 42)). Stop each one before "
            "this turn ends (TaskStop, or kill the PID you started) unless you need what it reports: Brindlemor waits "
            "up to 10 minutes for it before grading and merging. End your turn now with a short report for the user.\n"
            "Suggested tickets in to do: #6 Other idea. If next says much the same as one, or this mission already did "
            "one, call mission_finish again with update or withdraw before your turn ends.");
  // Compares the whole list, so a second request to the desktop program would fail here too. The
  // limit travels as text, "2", not as a number.
  EXPECT_EQ(seen_ops, (std::vector<std::string>{R"(hub_background {"limit_seconds":"2"})"}));
  Json m = mission_json(1);
  EXPECT_EQ(m["finished"], true);
  EXPECT_EQ(m["grader"], "desktop");
  // The summary is cut from 700 to 600 characters when saved, while the log line checked below
  // gives the length as it was passed in, 700.
  EXPECT_EQ(m["summary"], std::string(600, 's'));
  EXPECT_EQ(m["commit"], "fix: keep the email");
  EXPECT_EQ(m["prBody"], "Keeps the email.");
  EXPECT_EQ(m["next"], "Look at logout");
  // The ticket given as update is saved under the name replaces.
  EXPECT_EQ(m["replaces"], 5);
  EXPECT_EQ(m["agent"], "ada");
  EXPECT_EQ(m["goalAudited"], true);
  for (const char* gone : {"stuck", "finishHeldOn", "withdraws"}) EXPECT_FALSE(m.contains(gone)) << gone;
  EXPECT_NE(log_text().find("1 finished by ada (summary 700 chars, commit line given, pull request description 16 "
                            "chars, follow-up 14 chars, watch none, updates #5)"),
            std::string::npos);

  // Again with the same texts: nothing changes, and its own agent hears it merges soon.
  std::string saved = testing::read_file_text(mission_path(1));
  // Summary, body, next and update are left out this time. The file must stay the same byte for
  // byte: an argument left out means no change, not an empty value.
  Answer again = call("mission_finish", {{"id", 1}, {"commit", "fix: keep the email"}});
  EXPECT_EQ(after_label(again), " is finished already; Brindlemor merges it once your turn ends");
  EXPECT_EQ(testing::read_file_text(mission_path(1)), saved);
  EXPECT_EQ(log_text().find("kept after finishing"), std::string::npos);
  // The list mixes a ticket number with a text. The text is dropped without an error and [6] is
  // saved.
  Answer picks = call("mission_finish", {{"id", 1}, {"withdraw", {6, "x"}}});
  EXPECT_EQ(after_label(picks),
            " is finished already; the suggested tickets you named are kept; Brindlemor merges it once your turn ends");
  EXPECT_EQ(mission_json(1)["withdraws"], Json::parse("[6]"));
  // The contradiction is refused even though the mission is finished and #6 is already saved as
  // withdrawn.
  EXPECT_EQ(call("mission_finish", {{"id", 1}, {"update", 6}, {"withdraw", {6}}}),
            err("#6 cannot be both updated and withdrawn."));
}

// Covers a second finish on a mission that is already finished, called by ada while three of the
// four belong to bo. What the call does depends on the marks the mission carries, not on who first
// finished it.
TEST_F(MissionFinish, FinishedMissionsOfOthersAndStuckOnes) {
  put_mission(running(1, {{"finished", true}, {"agent", "bo"}}));
  put_mission(running(2, {{"finished", true}, {"agent", "bo"}, {"stuck", true}, {"stuckKind", "merge conflict"}}));
  // Also marked stuck, but with its engine among limitedEngines and no stuckKind. It is answered
  // like the plain finished mission 1, unlike mission 2, which is put back in the line.
  put_mission(running(3, {{"finished", true}, {"agent", "bo"}, {"stuck", true}, {"engine", "codex"},
                          {"limitedEngines", {"claude", "codex"}}}));
  put_mission(running(4, {{"finished", true}, {"stuck", true}, {"blocked", "it broke"}}));
  start();
  const std::string line = " is finished already; it waits in the merge line, where Brindlemor checks and merges it; "
                           "nothing is left for you to do";
  EXPECT_EQ(after_label(call("mission_finish", {{"id", 1}})), line);
  EXPECT_EQ(after_label(call("mission_finish", {{"id", 3}}), "mission 3"), line);
  Answer stuck = call("mission_finish", {{"id", 2}});
  EXPECT_EQ(after_label(stuck, "mission 2"),
            " was stuck (merge conflict) and is back in the merge line: Brindlemor checks and merges it again");
  Json m = mission_json(2);
  // Both marks must go together while finished stays true, as the mission goes back to the merge
  // line and not back to work.
  EXPECT_FALSE(m.contains("stuck"));
  EXPECT_FALSE(m.contains("stuckKind"));
  EXPECT_EQ(m["finished"], true);
  EXPECT_NE(log_text().find("2 finish by ada on a stuck finished mission (merge conflict): stuck mark and its alert "
                            "cleared, back in the merge line"),
            std::string::npos);
  // Finished but blocked: recorded again as a new finish.
  Answer blocked = call("mission_finish", {{"id", 4}});
  EXPECT_TRUE(after_label(blocked, "mission 4").starts_with(" is finished. Once this turn ends")) << blocked.text;
  EXPECT_FALSE(mission_json(4).contains("blocked"));
}

// A text that is too long is cut and an optional argument of the wrong type counts as not given.
// Neither fails the call, unlike an id passed as text, which is refused.
TEST_F(MissionFinish, OversizedAndMistypedTextsAreCutOrIgnored) {
  put_mission(running(1));
  start();
  std::string long_commit = "fix: " + std::string(250, 'a') + "\nsecond line";
  // The id 1.9 is cut to 1, so the finish lands on mission 1. The other values are a number, a
  // list, null and two texts where other types are expected.
  Answer a = call("mission_finish", {{"id", 1.9}, {"commit", long_commit}, {"summary", 5}, {"body", {"x"}},
                                     {"next", nullptr}, {"update", "5"}, {"withdraw", "6"}});
  ASSERT_FALSE(a.error) << a.text;
  Json m = mission_json(1);
  // The first line alone counts, cut to 200 characters: the 5 of "fix: " and 195 of the 250
  // letters.
  EXPECT_EQ(m["commit"], "fix: " + std::string(195, 'a'));
  for (const char* absent : {"summary", "prBody", "next", "replaces", "withdraws"}) EXPECT_FALSE(m.contains(absent)) << absent;
}

// The first call comes back as an error but still saves goalAudited, and that mark is what lets
// the second call through. So an error from this tool does not prove that the mission's file is
// unchanged.
TEST_F(MissionFinish, AGoalLoopMissionAuditsItselfOnce) {
  put_mission(running(1, {{"goalLoop", true}}));
  start();
  Answer audit = call("mission_finish", {{"id", 1}});
  EXPECT_TRUE(audit.error);
  EXPECT_TRUE(audit.text.starts_with("Goal-loop self-audit (1/1) before completing ")) << audit.text;
  EXPECT_TRUE(audit.text.ends_with("then call mission_finish(id: 1) again.")) << audit.text;
  EXPECT_EQ(mission_json(1)["goalAudited"], true);
  EXPECT_FALSE(call("mission_finish", {{"id", 1}}).error);
}

// Gives the mission real code to judge: a repository with one commit on main and a worktree on
// branch bm/1, which starts from that commit. Verdicts are tied to the state of that folder, so a
// test changes the outcome by writing files into it.
class MissionFinishHolds : public MissionFinish {
 protected:
  void SetUp() override {
    MissionFinish::SetUp();
    git(project, {"init", "-q", "-b", "main"});
    write_file(project / "a.txt", "a");
    git(project, {"add", "."});
    // Has to come before the worktree is added, as the new branch needs a commit to start from.
    git(project, {"commit", "-q", "-m", "base"});
    wt = system::data_dir() / "wt1";
    git(project, {"worktree", "add", "-q", "-b", "bm/1", wt.string()});
    // Turned off so that checks such as `true`, which succeed on the base commit as well, do not
    // hold a finish. The test of free passes removes this file again.
    write_file(system::data_dir() / "base-trust", "off");
    write_file(system::data_dir() / "grade-missions", "on\n");
  }
  // Like running(), but directory, branch and baseBranch point at the real worktree, since that is
  // where the tool looks up the state of the code. Entries in extra win over the defaults here
  // too.
  Json with_worktree(Json criteria, Json extra = Json::object()) {
    Json m = {{"id", 1}, {"title", "T"}, {"goal", "G"}, {"status", "running"}, {"agent", "ada"},
              {"directory", wt.string()}, {"branch", "bm/1"},
              {"baseBranch", "main"}, {"criteria", std::move(criteria)}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    return m;
  }
  fs::path wt;
};

// The hold reads the verdicts the agent's own run of its checks (mission_check) kept.
TEST_F(MissionFinishHolds, FailingChecksHoldTheFinishOnceOnTheSameCode) {
  // The first check prints a line before it fails, so the reply has output to show. The second
  // passes and must not turn up in the report.
  put_mission(with_worktree({{{"id", 1}, {"text", "a"}, {"check", "echo missing done.txt; test -f done.txt"}},
                             {{"id", 2}, {"text", "b"}, {"check", "true"}}}));
  start();
  // No run of the checks yet: no verdict, nothing held here; the gate decides.
  ASSERT_FALSE(call("mission_check", {{"id", 1}}).text.empty());
  Answer held = call("mission_finish", {{"id", 1}});
  EXPECT_TRUE(held.error);
  EXPECT_EQ(without_times(held.text),
            "Not finished: 1 check failed on exactly this code in the run of your checks before mission_finish "
            "(the gate's own runner, the same verdicts the gate gives). Fix the work in this session, then call "
            "mission_finish again; if a check failed only by chance, call mission_finish again as it is.\ncriterion "
            "1: `echo missing done.txt; test -f done.txt` FAILED in #s\nmissing done.txt");
  // Works out the expected key on its own, from the worktree's code against main. It has to be
  // taken before any file there changes, or it would name another state.
  auto fingerprint = mission::fingerprint_mission_code(wt, std::string("main"));
  ASSERT_TRUE(fingerprint);
  // The saved key is made from the code and the failing command together. The next call compares
  // against it to tell the same failure on the same code from a new one.
  EXPECT_EQ(mission_json(1)["finishHeldOn"],
            mission::pass_key_of(*fingerprint, "echo missing done.txt; test -f done.txt"));
  EXPECT_NE(log_text().find("1 finish by ada held: criteria 1 failed on this code in the run before it"),
            std::string::npos);
  EXPECT_NE(log_text().find("1 mission_finish looked at its checks' verdicts on this code in "), std::string::npos);

  // The same held checks again: let through, and the gate decides.
  Answer through = call("mission_finish", {{"id", 1}});
  EXPECT_FALSE(through.error) << through.text;
  EXPECT_EQ(mission_json(1)["finished"], true);
  // The hold is used up once the finish goes through, so it cannot wave through a later failure.
  EXPECT_FALSE(mission_json(1).contains("finishHeldOn"));
}

TEST_F(MissionFinishHolds, AVerdictOnOlderCodeHoldsNothing) {
  put_mission(with_worktree({{{"id", 1}, {"text", "a"}, {"check", "test -f done.txt"}}}));
  start();
  // Run once and not repeated after done.txt is written, so the failure is still the last kept
  // verdict when the second finish is called.
  call("mission_check", {{"id", 1}});
  EXPECT_TRUE(call("mission_finish", {{"id", 1}}).error);
  // The code changed since the kept verdict: its key names other code.
  write_file(wt / "done.txt", "d");
  Answer second = call("mission_finish", {{"id", 1}});
  EXPECT_FALSE(second.error) << second.text;
}

// Two barriers follow each other. The failure stored in the mission itself refuses the first call.
// The second call gets past that and meets the verdicts kept by mission_check, which hold it in
// turn.
TEST_F(MissionFinishHolds, ChecksThatFailedOnThisCodeAreRefusedBeforeTheyRunAgain) {
  auto key = code_state_key(wt);
  ASSERT_TRUE(key);
  // checkedOn equals the worktree's present key, which is what makes the old failure count. The
  // output has Windows line ends, padding and blank lines at the end, and the refusal quotes its
  // last line with text, trimmed: "no done.txt here".
  put_mission(with_worktree({{{"id", 1}, {"text", "a"}, {"check", "test -f done.txt"}, {"passed", false},
                              {"checkedOn", *key}, {"output", "first\r\n  no done.txt here  \n\n"}}}));
  start();
  EXPECT_EQ(call("mission_finish", {{"id", 1}}),
            err("Nothing changed since these checks failed on exactly this code, so grading it again would fail them "
                "again: criterion 1: `test -f done.txt` failed: no done.txt here. Fix the work, run each command "
                "yourself until it passes (and `sh .brindlemor/merge-check.sh` where the repository has one), then call "
                "mission_finish again. If a check failed only by chance, call mission_finish again as it is."));
  // Remembers the state that was refused, so that the same call on the same code is let past this
  // step next time.
  EXPECT_EQ(mission_json(1)["finishRefusedOn"], *key);
  // Second time on the same code it goes on to the kept verdicts, which hold it.
  call("mission_check", {{"id", 1}});
  Answer held = call("mission_finish", {{"id", 1}});
  EXPECT_TRUE(held.text.starts_with("Not finished: 1 check failed")) << held.text;
  Json m = mission_json(1);
  // One mark takes the place of the other: the refusal is used up and the hold now waits for the
  // next call.
  EXPECT_FALSE(m.contains("finishRefusedOn"));
  EXPECT_TRUE(m["finishHeldOn"].is_string());
  // This line is logged on passing the first barrier, although the reply to the same call was a
  // hold. It does not show that the mission was finished.
  EXPECT_NE(log_text().find("1 finished by ada again on the code its checks failed on: let through, as a failure by "
                            "chance"),
            std::string::npos);
}

// A check that passes on the base commit too proves nothing: held with base trust on.
TEST_F(MissionFinishHolds, AFreePassIsHeldOnlyWithBaseTrust) {
  put_mission(with_worktree({{{"id", 1}, {"text", "a"}, {"check", "test -f a.txt"}}}));
  // With the file gone base trust is on, so having no setting means that free passes are held.
  fs::remove(system::data_dir() / "base-trust");
  start();
  call("mission_check", {{"id", 1}});
  Answer held = call("mission_finish", {{"id", 1}});
  EXPECT_TRUE(held.error);
  // Nothing was committed after the worktree was made, so the head of the project folder is still
  // the base commit. The message shows the first 9 characters of its hash.
  auto main_commit = head_commit(project);
  ASSERT_TRUE(main_commit);
  std::string base = main_commit->substr(0, 9);
  EXPECT_NE(held.text.find("\ncriterion 1: `test -f a.txt` passes on the base commit too\nFREE PASS: this check also "
                           "passes on base commit " + base + ", before any of this mission's work, so it proves "
                           "nothing."),
            std::string::npos)
      << held.text;
  EXPECT_NE(log_text().find("(criterion 1 free pass)"), std::string::npos);

  write_file(system::data_dir() / "base-trust", "off");
  // Writing the mission anew drops the finishHeldOn left by the first call. Without this the
  // finish would go through as a repeated call, and the test would say nothing about the setting.
  put_mission(with_worktree({{{"id", 1}, {"text", "a"}, {"check", "test -f a.txt"}}}));
  EXPECT_FALSE(call("mission_finish", {{"id", 1}}).error);
}

// A run of the checks going on in the worktree is waited for before the verdicts are read.
TEST_F(MissionFinishHolds, WaitsForARunOfTheChecksGoingOn) {
  put_mission(with_worktree({{{"id", 1}, {"text", "a"}, {"check", "true"}}}));
  start();
  // Takes the lock file that a run of the checks uses for this worktree. flock belongs to the open
  // file, so the tool, opening the path itself, is kept out even when it runs in the same process.
  system::UniqueFd lock(::open(pregrade_lock_path(wt).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  ASSERT_TRUE(lock);
  // LOCK_NB makes the test fail at once if the lock is already taken, where a plain lock would
  // hang.
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  // Declared after lock, so it is joined before the descriptor closes. It captures by reference
  // and relies on that order.
  std::jthread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ::flock(lock.get(), LOCK_UN);
  });
  auto begun = std::chrono::steady_clock::now();
  Answer done = call("mission_finish", {{"id", 1}});
  auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_FALSE(done.error) << done.text;
  // The clock starts after the release thread does, so the measured wait can fall a little short
  // of 1000 ms. The 50 ms leave room for that.
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_NE(log_text().find("1 mission_finish waits for the run of its checks already going on in " + wt.string()),
            std::string::npos);
}

TEST_F(MissionFinishHolds, ASentBackMissionMustHaveChanged) {
  auto head = head_commit(wt);
  auto tree = worktree_tree(wt);
  ASSERT_TRUE(head && tree);
  // Head and tree are those of the worktree as it stands now, so the mission looks untouched since
  // it was sent back. The text in said is repeated at the end of the refusal, to give the agent
  // its task again.
  put_mission(with_worktree({{{"id", 1}, {"text", "a"}, {"check", "true"}}},
                            {{"sentBackState", {{"head", *head}, {"tree", *tree}, {"criteria", "x"}, {"round", 2},
                                                {"said", "Criterion 1 failed: fix the login."}}}}));
  start();
  EXPECT_EQ(call("mission_finish", {{"id", 1}}),
            err("Not taken as finished: nothing in this folder (commits or files) changed since it was last sent back, "
                "so no round was counted. Do what follows, then call mission_finish again.\nCriterion 1 failed: fix "
                "the login."));
  EXPECT_NE(log_text().find("1 finish ignored: nothing changed since send-back round 2"), std::string::npos);
  // The file is not committed: the head stays the same and the change in the files alone is enough
  // to be taken as finished.
  write_file(wt / "fix.txt", "f");
  EXPECT_FALSE(call("mission_finish", {{"id", 1}}).error);
  EXPECT_FALSE(mission_json(1).contains("sentBackState"));
}

}  // namespace
}  // namespace bm::mcp

namespace bm::mcp {
namespace {

// Adds a workflow already on disk, so that a watch can be compared with what the project has.
class MissionFinishWatch : public MissionFinish {
 protected:
  // A workflow of the project that already watches the price page.
  void existing_workflow() {
    fs::path folder = system::data_dir() / "workflows" / hub.filename();
    Json definition = {{"id", 4},
                       {"name", "Rival prices"},
                       {"steps", {{{"kind", "agent"}, {"prompt", "Compare the rival's prices."}}}},
                       {"routine", {{"kind", "none"}}},
                       {"created", 0},
                       {"trigger", {{"sources", {"web"}}, {"urls", {"https://Shop.example/prices/"}}}}};
    write_file(folder / "4.json", definition.dump());
  }
};

// A watch is saved with the mission and described in the reply as something still to come: the
// workflow is made once the mission lands. Without web addresses it runs by its routine, and with
// them a bot looks at the pages and starts it on a change.
TEST_F(MissionFinishWatch, AWatchIsStoredAndTheReplySaysWhatHappensOnceItLands) {
  put_mission(running(1));
  put_mission(running(2));
  start();
  // No routine is given, so daily at 09:00 is filled in, and the spaces around the name are
  // trimmed before it is saved.
  Json daily = {{"name", "  Release notes  "}, {"prompt", "Keep docs/release.md in step with the tags."}};
  Answer a = call("mission_finish", {{"id", 1}, {"watch", daily}});
  ASSERT_FALSE(a.error) << a.text;
  EXPECT_EQ(after_label(a),
            " is finished. Once this turn ends, Brindlemor runs the 1 check of the criteria itself where the user lets "
            "it and, when all pass or it may not run them, commits what is not committed, closes the mission and "
            "closes this session. Once it lands, Brindlemor saves the workflow 'Release notes' (daily 09:00) on the "
            "'Workflows' page to keep watching it: do not make it yourself with workflow_put. End your turn now with "
            "a short report for the user.");
  EXPECT_EQ(mission_json(1)["watch"],
            Json::parse(R"({"name":"Release notes","prompt":"Keep docs/release.md in step with the tags.",)"
                        R"("routine":{"kind":"daily","hour":9,"minute":0}})"));
  EXPECT_NE(log_text().find("1 finished by ada (summary 0 chars, commit line none, pull request description 0 chars, "
                            "follow-up 0 chars, watch workflow 'Release notes' (daily 09:00))"),
            std::string::npos)
      << log_text();

  // The prompt names one address twice, once with the full stop of its sentence attached.
  // Addresses are picked out of the prompt, the stop is dropped and the two become a single entry
  // in urls.
  Json pages = {{"name", "Status page"},
                {"prompt", "Watch https://status.example/now. and https://status.example/now for outages."},
                {"routine", {{"kind", "every"}, {"minutes", 30}}}};
  Answer b = call("mission_finish", {{"id", 2}, {"watch", pages}});
  ASSERT_FALSE(b.error) << b.text;
  EXPECT_NE(b.text.find(" Once it lands, Brindlemor saves the workflow 'Status page' (no routine) and a bot that "
                        "watches web https://status.example/now and runs it only when something changed: do not make "
                        "them yourself with workflow_put or bot_create."),
            std::string::npos)
      << b.text;
  EXPECT_EQ(mission_json(2)["watch"]["urls"], Json::parse(R"(["https://status.example/now"])"));
  // The routine stays in the mission as it was given, although the reply says the workflow has no
  // routine because the bot starts it.
  EXPECT_EQ(mission_json(2)["watch"]["routine"], Json::parse(R"({"kind":"every","minutes":30})"));
  EXPECT_NE(log_text().find("watch bot on web https://status.example/now)"), std::string::npos);

  // Finished already: a changed watch is kept, the same one changes nothing.
  Json renamed = daily;
  renamed["name"] = "Release notes weekly";
  renamed["routine"] = {{"kind", "weekly"}, {"weekdays", {2}}, {"hour", 8}, {"minute", 30}};
  Answer again = call("mission_finish", {{"id", 1}, {"watch", renamed}});
  EXPECT_EQ(after_label(again),
            " is finished already; it waits in the merge line, where Brindlemor checks and merges it; nothing is left "
            "for you to do. Once it lands, Brindlemor saves the workflow 'Release notes weekly' (weekly 2 08:30) on "
            "the 'Workflows' page to keep watching it: do not make it yourself with workflow_put.");
  EXPECT_EQ(mission_json(1)["watch"]["name"], "Release notes weekly");
  EXPECT_NE(log_text().find("1 watch kept after finishing"), std::string::npos);
  // Taken after the change was saved, so the repeated call is compared with the new watch and must
  // leave the file as it is.
  std::string saved = read_file_text(mission_path(1));
  (void)call("mission_finish", {{"id", 1}, {"watch", renamed}});
  EXPECT_EQ(read_file_text(mission_path(1)), saved);
}

// A watch that doubles an existing workflow is dropped, but the finish itself goes through and the
// reply names the workflow that covers it.
TEST_F(MissionFinishWatch, AWatchAnExistingWorkflowCoversIsSkipped) {
  existing_workflow();
  put_mission(running(1));
  start();
  // Name and prompt differ from the existing workflow, so the address is what the two share, and
  // the reply gives it as the reason: "same url".
  Json same_page = {{"name", "Price check"}, {"prompt", "Note price moves."}, {"urls", {"https://shop.example/prices"}}};
  Answer a = call("mission_finish", {{"id", 1}, {"watch", same_page}});
  ASSERT_FALSE(a.error) << a.text;
  EXPECT_NE(a.text.find("closes this session. Skipped registering watch workflow 'Price check' because existing "
                        "workflow 'Rival prices' (wf:4) already covers the same topic/purpose (same url). End your "
                        "turn now"),
            std::string::npos)
      << a.text;
  EXPECT_FALSE(mission_json(1).contains("watch"));
  EXPECT_NE(log_text().find("1 finish by ada: watch 'Price check' skipped, duplicates existing workflow 4 'Rival "
                            "prices' (same url)"),
            std::string::npos);
  EXPECT_NE(log_text().find("follow-up 0 chars, watch none)"), std::string::npos);
}

}  // namespace
}  // namespace bm::mcp
