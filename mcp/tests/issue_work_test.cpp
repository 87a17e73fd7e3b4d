/*
 * Checks the tools that change the board, issue_take and issue_update, by their answers and by the
 * issue files they leave behind. A test writes issues and missions into the hub, starts the server
 * from a chosen folder, and reads the JSON back after a call. That folder matters when an issue is
 * moved to done with commit, since git then runs there: worktree gives a real checkout,
 * away_folder a plain folder beside the project. Refused calls are held to leaving the issue as it
 * was.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "hub_session.h"
#include "reliability/process.h"
#include "store/store_json.h"
#include "system/json.h"

namespace bm::mcp {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// The board tools run in the folder the agent works in; the server takes it from its
// own working folder, so each test starts it from the folder it means.
class IssueWork : public HubSession {
 protected:
  // Remembered when the fixture is built, before a test can move. The destructor goes back there
  // even when a failed assertion leaves the test early, because the working folder belongs to the
  // whole test process and would carry over into the next test.
  fs::path here = fs::current_path();
  ~IssueWork() override { fs::current_path(here); }

  // A child process inherits the working folder at the moment it is started, so the change has to
  // surround start and can be undone right after it.
  ZorProcess& start_in(const fs::path& folder) {
    fs::current_path(folder);
    ZorProcess& started = start();
    fs::current_path(here);
    return started;
  }

  // Reads the board folder only; an issue that has been moved to the archive is not found here.
  Json issue(int n) const { return Json::parse(read_file_text(hub / "issues" / (std::to_string(n) + ".json"))); }

  // A failed or timed-out run returns a text of its own and not an empty string, so a check for
  // empty output, such as the one for a clean tree, cannot pass because git did not run.
  std::string git_out(const fs::path& folder, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", folder.string()});
    auto out = reliability::wait_with_timeout({"git", args, std::nullopt, {}, {}, {}}, std::chrono::seconds(30), false);
    return out && out->success ? out->stdout_bytes : std::string("git failed");
  }

  // A worktree of the project on a branch of its own, where the agent may commit.
  fs::path worktree(const std::string& branch) {
    // The first commit has to come before the worktree, since a new branch needs a commit to start
    // from. The function initialises the project's repository, so it is meant to be called once in
    // a test.
    git(project, {"init", "-q", "-b", "main"});
    write_file(project / "README", "demo\n");
    git(project, {"add", "-A"});
    git(project, {"commit", "-q", "-m", "start"});
    fs::path wt = project.parent_path() / ("demo-" + branch);
    git(project, {"worktree", "add", "-q", "-b", branch, wt.string()});
    // The commit under test is made by the server's own git run, which needs an identity it can
    // find in the repository's configuration.
    git(wt, {"config", "user.name", "t"});
    git(wt, {"config", "user.email", "t@e"});
    return wt;
  }

  // Can be called again in the same test: creating a folder that exists is not an error.
  fs::path away_folder() {
    fs::path folder = project.parent_path() / "elsewhere";
    fs::create_directories(folder);
    return folder;
  }
};

// Issue 3, created at 50, goes out before issue 5, created at 100, although 5 was written first.
// Number 4 is assigned to someone else, so it is neither offered nor counted.
TEST_F(IssueWork, TakeGivesTheNextFreeIssueAndStampsItsWorkStart) {
  own_session();
  put_issue({{"id", 5}, {"title", "Later"}, {"status", "todo"}, {"created", 100.0}, {"body", ""}});
  put_issue({{"id", 3},
             {"title", "First"},
             {"status", "todo"},
             {"created", 50.0},
             {"body", "Make it work."},
             {"comments", {{{"author", "bo"}, {"text", "please"}, {"time", 60}}}}});
  put_issue({{"id", 4}, {"title", "Not mine"}, {"status", "todo"}, {"assignee", "bo"}});
  start_in(away_folder());

  Answer took = call("issue_take");
  ASSERT_FALSE(took.error) << took.text;
  // The answer shows the issue after the move, already doing and owned by ada, but with only the
  // comments from before; the one the take itself adds is seen in the file below. One more in to
  // do means issue 5.
  EXPECT_EQ(took.text,
            "took #3 [doing] First (ada)\n\nMake it work.\n\ncomments:\n[2001-01-01 00:01] bo: please\n\n"
            "It is yours and in doing now. Do it in this folder. When it is done, set its status to review with "
            "issue_update and say in a comment what changed; then call issue_take again for the next one (1 more in "
            "to do).");
  Json three = issue(3);
  EXPECT_EQ(three["status"], "doing");
  EXPECT_EQ(three["assignee"], "ada");
  EXPECT_EQ(three["comments"].back()["text"], "Took this issue.");
  EXPECT_EQ(three["comments"].back()["author"], "ada");
  // The work started when the issue was made, not now.
  EXPECT_EQ(three["workStarted"], 50.0);

  // Holding issue 3 in doing does not stop the same agent from taking another.
  Answer next = call("issue_take");
  EXPECT_TRUE(next.text.starts_with("took #5 [doing] Later (ada)\n\n(no description)\n\nIt is yours")) << next.text;
  // Issue 4 is still in to do but belongs to bo. Having nothing to take is a normal answer, not an
  // error.
  EXPECT_EQ(call("issue_take"), ok("(nothing to do: no issue in to do is free to take)"));
  EXPECT_EQ(issue(4)["status"], "todo");
}

// Each issue is blocked for a different reason, and each reason has its own words. Issue 8 is the
// caller's own and is refused too, because it has already left to do.
TEST_F(IssueWork, TakeRefusesIssuesThatAreNotFreeAndLeavesThemAsTheyWere) {
  own_session();
  put_issue({{"id", 1}, {"title", "a"}, {"status", "todo"}, {"assignee", "bo"}});
  put_issue({{"id", 2}, {"title", "b"}, {"status", "todo"}, {"mission", 9}});
  put_issue({{"id", 3}, {"title", "c"}, {"status", "todo"}, {"starting", "Claude"}});
  put_issue({{"id", 4}, {"title", "d"}, {"status", "waiting"}, {"waitingOn", "the design review"}});
  put_issue({{"id", 6}, {"title", "f"}, {"status", "waiting"}});
  put_issue({{"id", 7}, {"title", "g"}, {"status", "done"}});
  put_issue({{"id", 8}, {"title", "h"}, {"status", "doing"}, {"assignee", "ada"}});
  start_in(away_folder());
  struct {
    int id;
    std::string refusal;
  } cases[] = {
      {1, "Issue #1 belongs to bo."},
      {2, "Issue #2 stands for mission 9, which its own agent works on."},
      {3, "Issue #3 is being handed to Claude."},
      {4, "Issue #4 is waiting on: the design review. Move it back to todo once that is done."},
      {6, "Issue #6 is waiting. Move it back to todo once that is done."},
      {7, "Issue #7 is done, not to do."},
      {8, "Issue #8 is doing, not to do."},
      {99, "There is no issue #99."},
  };
  for (const auto& c : cases) {
    // Number 99 has no file, so there is nothing to compare. For the others the raw text is kept,
    // so even a rewrite with the same content in another layout would fail.
    std::string before = c.id == 99 ? "" : read_file_text(hub / "issues" / fmt::format("{}.json", c.id));
    EXPECT_EQ(call("issue_take", {{"id", c.id}}), err(c.refusal));
    if (c.id != 99) {
      EXPECT_EQ(read_file_text(hub / "issues" / fmt::format("{}.json", c.id)), before) << c.id;
    }
  }
  // Three issues are in to do, but one has an owner, one stands for a mission and one is being
  // handed over. The search has to skip by the same rules that refuse an explicit id.
  EXPECT_EQ(call("issue_take"), ok("(nothing to do: no issue in to do is free to take)"));
}

// The mission is running with ada as its agent, which blocks the take even though issue 1 is free
// and asked for by number.
TEST_F(IssueWork, AnAgentOnAnOpenMissionFinishesItBeforeTaking) {
  own_session();
  put_issue({{"id", 1}, {"title", "free"}, {"status", "todo"}});
  put_mission({{"id", 4}, {"title", "m"}, {"status", "running"}, {"agent", "ada"}, {"created", 10.0}});
  start_in(away_folder());
  EXPECT_EQ(call("issue_take", {{"id", 1}}),
            err("You work on mission 4; finish it first. To have a board issue done meanwhile, start another agent on "
                "it with issue_assign."));
  EXPECT_EQ(issue(1)["status"], "todo");
}

// Two agents, each with a companion of its own, ask for work at the same moment.
TEST_F(IssueWork, TwoCompanionsTakingAtOnceNeverGetTheSameIssue) {
  own_session();
  put_issue({{"id", 3}, {"title", "x"}, {"status", "todo"}});
  put_issue({{"id", 5}, {"title", "y"}, {"status", "todo"}});
  // Repeated because a single run may happen to go in order even if the two servers could collide.
  for (int round = 0; round < 5; ++round) {
    // Writes both issues afresh as free, undoing what the last round took.
    for (int n : {3, 5}) put_issue({{"id", n}, {"title", "t"}, {"status", "todo"}});
    fs::current_path(away_folder());
    std::vector<std::unique_ptr<ZorProcess>> servers;
    // The servers are started directly and not through start, as the fixture's helper deals with
    // one server. That is why the working folder is changed by hand around the loop.
    for (int i = 0; i < 2; ++i)
      servers.push_back(std::make_unique<ZorProcess>(ZorProcess::Options{
          {"mcp"}, {{"ZOR_IPC_DIR", ipc.path().string()}, {"BRINDLEMOR_HELPER", std::nullopt}, {"TZ", "UTC"}}, {}, false}));
    fs::current_path(here);
    Json take = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                 {"params", {{"name", "issue_take"}, {"arguments", Json::object()}}}};
    // Both requests go out before either answer is read; reading in between would let the first
    // take finish before the second begins.
    for (auto& s : servers) ASSERT_TRUE(s->write(take.dump() + "\n"));
    std::vector<std::string> got;
    for (auto& s : servers) {
      auto line = s->read_line();
      ASSERT_TRUE(line);
      // Eight characters cover "took #3 " with the blank after the number, enough to tell the
      // issues apart.
      got.push_back(Json::parse(*line)["result"]["content"][0]["text"].get<std::string>().substr(0, 8));
      s->close_input();
      EXPECT_EQ(s->wait(), 0);
    }
    // Either server may win either issue, so only the pair counts. Two equal entries would mean
    // that both got the same one.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"took #3 ", "took #5 "})) << "round " << round;
  }
}

TEST_F(IssueWork, UpdateChangesOnlyTheFieldsGiven) {
  own_session();
  put_issue({{"id", 1}, {"title", "Fix login"}, {"status", "todo"}, {"body", "old"}, {"created", 40.0}});
  put_issue({{"id", 2}, {"title", "Wait"}, {"status", "waiting"}, {"waitingOn", "bank"}});
  start_in(away_folder());

  // An empty title is ignored and the old one stays, while an empty body really clears the text.
  // Without a status change no work start is stamped.
  EXPECT_EQ(call("issue_update", {{"id", 1}, {"title", ""}, {"body", ""}, {"assignee", "bo"}}),
            ok("saved #1 [todo] Fix login (bo)"));
  EXPECT_EQ(issue(1)["body"], "");
  EXPECT_FALSE(issue(1).contains("workStarted"));

  // A reason without a status moves the issue to waiting with the first line that says something.
  EXPECT_EQ(call("issue_update", {{"id", 1}, {"waiting_on", "   \n  the bank's answer  \nmore"}}),
            ok("saved #1 [waiting] Fix login (bo) (waiting on: the bank's answer)"));
  EXPECT_EQ(issue(1)["waitingOn"], "the bank's answer");
  // A status move stamps when the work began: the issue's creation here.
  EXPECT_EQ(issue(1)["workStarted"], 40.0);

  // Taking the reason away leaves the issue waiting; only the member goes.
  EXPECT_EQ(call("issue_update", {{"id", 2}, {"waiting_on", ""}}), ok("saved #2 [waiting] Wait"));
  EXPECT_FALSE(issue(2).contains("waitingOn"));
  EXPECT_EQ(call("issue_update", {{"id", 2}, {"status", "todo"}, {"waiting_on", "x"}}), ok("saved #2 [todo] Wait"));
  EXPECT_FALSE(issue(2).contains("waitingOn"));

  // Doing without an assignee makes the caller the one who works on it.
  EXPECT_EQ(call("issue_update", {{"id", 2}, {"status", "doing"}, {"comment", "On it."}}),
            ok("saved #2 [doing] Wait (ada)"));
  EXPECT_EQ(issue(2)["comments"].back()["text"], "On it.");
  EXPECT_EQ(issue(2)["comments"].back()["author"], "ada");
  EXPECT_EQ(issue(2)["comments"].back()["app"], false);

  // Someone already on it stays on it.
  put_issue({{"id", 3}, {"title", "Theirs"}, {"status", "doing"}, {"assignee", "bo"}});
  EXPECT_EQ(call("issue_update", {{"id", 3}, {"comment", "Seen."}}), ok("saved #3 [doing] Theirs (bo)"));

  Answer review = call("issue_update", {{"id", 2}, {"status", "review"}});
  // The note is there because this issue has no mission, so the agent has to close it itself.
  EXPECT_EQ(review, ok("saved #2 [review] Wait (ada)\nNo mission carries this issue, so nothing reviews or closes it by "
                       "itself: if its work is committed and its tests pass, move it to done."));
  // The move to review also marks the issue unseen and stamps an end for the work.
  EXPECT_EQ(issue(2)["unseen"], true);
  EXPECT_TRUE(issue(2)["workEnded"].is_number());

  // Runs against issue 2 while it is in review. The second date has the right form but names a day
  // that does not exist, and commit is refused with any status but done.
  struct {
    Json args;
    Answer answer;
  } refused[] = {
      {{{"id", 2}, {"due", "30.11.2026"}},
       err("due is a day written as YYYY-MM-DD, such as 2026-11-30, or empty to take it away.")},
      {{{"id", 2}, {"due", "2026-02-30"}},
       err("due is a day written as YYYY-MM-DD, such as 2026-11-30, or empty to take it away.")},
      {{{"id", 2}, {"status", "blocked"}}, err("Status must be one of: todo, waiting, doing, review, done.")},
      {{{"id", 2}, {"status", "review"}, {"commit", true}},
       err("commit is only for moving an issue to done after a review that found nothing to fix.")},
      {{{"id", 9}}, err("There is no issue #9.")},
      {Json::object(), err("Missing argument \"id\".")},
  };
  for (const auto& c : refused) {
    // Issue 2 is compared as raw text in each case, also in those that name another issue or none,
    // so a refusal must not touch it halfway.
    std::string before = read_file_text(hub / "issues" / "2.json");
    EXPECT_EQ(call("issue_update", c.args), c.answer) << c.args.dump();
    EXPECT_EQ(read_file_text(hub / "issues" / "2.json"), before) << c.args.dump();
  }

  // Blanks around the day are trimmed, and an empty value later removes the member instead of
  // storing an empty one.
  EXPECT_EQ(call("issue_update", {{"id", 2}, {"due", " 2026-11-30 "}}),
            ok("saved #2 [review] Wait (ada) (due 2026-11-30)"));
  EXPECT_EQ(call("issue_update", {{"id", 2}, {"due", ""}}), ok("saved #2 [review] Wait (ada)"));
  EXPECT_FALSE(issue(2).contains("due"));
}

TEST_F(IssueWork, AMoveStampsTheWorkStartFromTheIssuesMission) {
  own_session();
  put_mission({{"id", 6}, {"title", "m"}, {"status", "planning"}, {"agent", "bo"}, {"created", 30.0}});
  put_issue({{"id", 1}, {"title", "With mission"}, {"status", "todo"}, {"mission", 6}, {"created", 70.0}});
  start_in(away_folder());
  Answer moved = call("issue_update", {{"id", 1}, {"status", "doing"}});
  EXPECT_FALSE(moved.error) << moved.text;
  // The mission's creation at 30 is used, not the issue's own at 70.
  EXPECT_EQ(issue(1)["workStarted"], 30.0);
}

TEST_F(IssueWork, CommitOnDoneCommitsTheLeftoverWorkWithTheTicketKey) {
  own_session();
  fs::path wt = worktree("fix-login");
  put_issue({{"id", 1}, {"title", "Fix login"}, {"status", "review"}});
  start_in(wt);

  // A clean tree does not stop the move to done; the answer just says that nothing was committed.
  // The text "true" is accepted for commit, unlike archived in issue_list.
  EXPECT_EQ(call("issue_update", {{"id", 1}, {"status", "done"}, {"commit", "true"}}),
            ok("saved #1 [done] Fix login\nWorking tree was already clean; nothing new to commit."));

  put_issue({{"id", 2}, {"title", "Tidy"}, {"status", "review"}});
  // A file git does not track yet, so the commit has to add new files and not only changed ones;
  // the empty status below proves it did.
  write_file(wt / "notes.txt", "left over\n");
  // An empty commit_message counts as none given, so the subject is built from the issue number.
  Answer done = call("issue_update",
                     {{"id", 2}, {"status", "done"}, {"commit", true}, {"commit_message", ""}, {"comment", "Looks good."}});
  ASSERT_FALSE(done.error) << done.text;
  std::string subject = git_out(wt, {"log", "-1", "--format=%s"});
  EXPECT_NE(subject.find("fix: resolve issue #2"), std::string::npos) << subject;
  // Only the end of the bracketed key is checked, the issue number after a dash; the part before
  // it is left open.
  EXPECT_NE(subject.find("-2]"), std::string::npos) << "the ticket key: " << subject;
  EXPECT_EQ(git_out(wt, {"status", "--porcelain"}), "");
  EXPECT_TRUE(done.text.starts_with("saved #2 [done] Tidy\nCommitted: ")) << done.text;
  EXPECT_EQ(issue(2)["comments"].back()["text"], "Looks good.");
}

// In both halves the commit fails, and the issue has to stay in review: a move to done must not be
// saved ahead of a commit that then does not happen.
TEST_F(IssueWork, CommitIsRefusedOnTheWorkBranchAndOutsideARepository) {
  own_session();
  fs::path wt = worktree("brindlemor");
  // Leaves something to commit, so the refusal is about the branch and not about a clean tree.
  write_file(wt / "change.txt", "x\n");
  put_issue({{"id", 1}, {"title", "Fix"}, {"status", "review"}});
  std::string head = git_out(wt, {"rev-parse", "HEAD"});
  start_in(wt);
  EXPECT_EQ(call("issue_update", {{"id", 1}, {"status", "done"}, {"commit", true}}),
            err("commit refused: 'brindlemor' is a brindlemor integration branch where changes are not committed "
                "directly or automatically. Hand this change to a mission with mission_create instead. The issue "
                "stays review."));
  EXPECT_EQ(git_out(wt, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(issue(1)["status"], "review");
  // A server keeps the folder it was started in, so the second half needs a new one, and the first
  // is ended cleanly beforehand.
  server->close_input();
  EXPECT_EQ(server->wait(), 0);

  start_in(away_folder());
  Answer outside = call("issue_update", {{"id", 1}, {"status", "done"}, {"commit", true}});
  EXPECT_TRUE(outside.error);
  // Only the start and the end are fixed; the cause in between is not pinned down.
  EXPECT_TRUE(outside.text.starts_with("commit failed: ")) << outside.text;
  EXPECT_TRUE(outside.text.ends_with(". The issue stays review.")) << outside.text;
  EXPECT_EQ(issue(1)["status"], "review");
}

}  // namespace
}  // namespace bm::mcp
