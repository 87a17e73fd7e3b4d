// Whole watch runs over a real repository with a bare remote; gh's answers come from a
// table keyed by its first two arguments.
#include "mission/pr_watch/watch_run.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "../git/git_fixture.h"
#include "hub/mission_files.h"
#include "mission/pr_watch/watch_state.h"
#include "mission/publish/pull_request.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using git::testing::git_ok;
using git::testing::Repo;

// A test fills `answers`, calls `run()` and then compares the returned summary, the mission files
// and the saved state in `hub`. The hub, the answers and the recorded calls live as long as one
// test, so a second `run()` meets the keys that the first one stored. That is how the tests show
// that a handled problem is not queued twice.
class PrWatchRunTest : public ::testing::Test {
 protected:
  // The order matters: the bare repository must exist before `main` can be pushed to it, and `w`
  // is branched from the commit that was just pushed. The hub folder is deliberately not created,
  // so the first run has to cope with a hub that does not exist yet.
  void SetUp() override {
    git_ok(root.path(), {"init", "-q", "--bare", remote.string()});
    repo.git({"remote", "add", "origin", remote.string()});
    repo.git({"push", "-q", "origin", "main"});
    repo.git({"branch", "w"});
    watch.repo_folder = repo.path();
    watch.hub_folder = hub;
    watch.work_branch = "w";
    // This path is never started as a program. The table only checks that the run hands it on
    // unchanged.
    watch.gh = "/usr/bin/gh-stand-in";
  }

  // gh as a table: "pr list", or "api <path>", gives stdout or, for an error text, fails.
  GhRunner table() {
    // The lambda captures `this`, so it sees answers changed after it was made, and it must not
    // outlive the fixture.
    return [this](const std::string& program, const std::vector<std::string>& args, const fs::path& folder)
               -> std::expected<std::string, std::string> {
      EXPECT_EQ(program, watch.gh);
      EXPECT_EQ(folder, repo.path());
      // Recorded before the lookup, so a request without an answer also shows up in `calls`.
      calls.push_back(args);
      // Only the first two arguments count: `pr list -R acme/widget ...` and `pr list --state open
      // ...` both look up "pr list". Fewer than two arguments give the empty key.
      std::string key = args.size() >= 2 ? args[0] + " " + args[1] : "";
      auto it = answers.find(key);
      if (it == answers.end()) return std::unexpected("no answer for " + key);
      // The marker has six characters, hence `substr(6)`: "ERROR:HTTP 404" reaches the run as the
      // error "HTTP 404".
      if (it->second.starts_with("ERROR:")) return std::unexpected(it->second.substr(6));
      return it->second;
    };
  }
  // Replaces the previous listing as a whole. It is stored as text, so the run has to parse it as
  // it would parse gh's output.
  void listing(const Json& prs) { answers["pr list"] = prs.dump(); }
  std::expected<PrWatchSummary, std::string> run() { return run_pr_watch(watch, table()); }

  // A complete pull request by `alice` with a head commit derived from the number: `pr(4, ...)`
  // has "h4", which later turns up in the expected keys. Fields in `extra` are copied last, so
  // they replace a default of the same name, as `isCrossRepository` does for number 5 below.
  static Json pr(std::uint64_t number, const std::string& head, Json extra = Json::object()) {
    Json p = {{"number", number},
              {"url", "https://github.com/acme/widget/pull/" + std::to_string(number)},
              {"title", "Ship"},
              {"body", ""},
              {"baseRefName", "main"},
              {"headRefName", head},
              {"headRefOid", "h" + std::to_string(number)},
              {"author", {{"login", "alice"}}},
              {"isCrossRepository", false}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
  }
  // Taking a `Json` parameter turns the braced list into one value before it enters the
  // surrounding array, so an array of one check holds one object.
  static Json check(Json fields) { return fields; }

  // Must stay above `remote` and `hub`: members are initialised in declaration order, and both of
  // those read `root.path()`.
  bm::testing::TempDir root;
  Repo repo{"shop"};
  fs::path remote = root.path() / "remote.git";
  fs::path hub = root.path() / "hub" / "shop-1";
  PrWatchRun watch;
  std::map<std::string, std::string> answers;
  // Grows over all runs of a test and is not cleared between them, so counts of calls are checked
  // after the first run.
  std::vector<std::vector<std::string>> calls;
};

// Three runs over one hub: the first queues a mission per pull request, the second sees the same
// failures and queues nothing, and the third sees a moved head and queues again.
TEST_F(PrWatchRunTest, FailingChecksOfEachWatchedPullRequestBecomeOneMissionOnce) {
  // Mixes entries that carry a `conclusion` with one that has only a `state`. A conclusion that is
  // present wins even when empty, so `lint` is not a failure despite its state, while `deploy` is
  // judged by its state. That leaves `build` and `deploy` as failures.
  Json rollup1 = Json::array({
      check({{"name", "build"}, {"conclusion", "failure"}, {"id", 17}, {"summary", " compile error "},
             {"detailsUrl", "https://ci/17"}}),
      check({{"name", "lint"}, {"conclusion", ""}, {"state", "FAILURE"}}),  // still running
      check({{"context", "deploy"}, {"state", "ERROR"}, {"description", "boom"}}),
      check({{"name", "docs"}, {"conclusion", "SUCCESS"}}),
  });
  // A check without a name, to show the label that takes its place in title, goal and key.
  Json rollup2 = Json::array({check({{"conclusion", "TIMED_OUT"}, {"workflowName", "CI"}})});
  // Only the first two entries may count. The head has to begin with "ship/w/", slash included,
  // and have something after it, which rules out "ship/w-2/ccccccc" as well as "ship/w/".
  listing(Json::array({
      pr(1, "ship/w/aaaaaaa", {{"statusCheckRollup", rollup1}}),
      pr(2, "ship/w/bbbbbbb", {{"statusCheckRollup", rollup2}}),
      pr(3, "ship/w-2/ccccccc", {{"statusCheckRollup", rollup2}}),  // another work branch
      pr(4, "ship/w/", {{"statusCheckRollup", rollup2}}),           // the bare prefix
      pr(5, "ship/w/ddddddd", {{"statusCheckRollup", rollup2}, {"isCrossRepository", true}}),
      pr(6, "feature", {{"statusCheckRollup", rollup2}}),
      "not an object",
  }));
  bm::testing::LogSince log;
  auto first = run();
  ASSERT_TRUE(first) << first.error();
  // Missions 1 and 2, two pull requests inspected, three failed checks (`build`, `deploy` and the
  // nameless one), no review items and no conflicts.
  EXPECT_EQ(*first, (PrWatchSummary{{1, 2}, 2, 3, 0, 0}));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], (std::vector<std::string>{"pr", "list", "--state", "open", "--json", std::string(kPrWatchFields),
                                                "--limit", "50"}))
      << "a remote that is not on GitHub gives no -R";
  EXPECT_EQ(calls.size(), 1u) << "without a slug no inline comments are asked for";
  // A matching branch name from another repository is worth a log line, whereas heads of other
  // work branches are passed over silently.
  EXPECT_TRUE(log.has("pr-watch: open PR from ship/w/ddddddd ignored: its head is not a branch of this repository"));
  EXPECT_FALSE(log.has("ship/w-2/"));
  EXPECT_TRUE(log.has("pr-watch: inspected 2 open ship PR(s) for 'w': 3 failed check(s), 0 review item(s), queued 2 "
                      "mission(s)"))
      << log.text();

  auto m1 = hub::read_mission_file(hub, 1);
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->title, "Fix CI failure on PR #1 (build, deploy)");
  // The base is the pull request's own head branch, not `main` or `w`, so that the work lands in
  // the open pull request.
  EXPECT_EQ(m1->base_branch, "ship/w/aaaaaaa");
  // Shows the clean-up of the check's fields: "failure" is upper-cased, " compile error " is
  // trimmed, and the link in parentheses appears only for the check that has one.
  EXPECT_EQ(m1->goal,
            "Fix the failing CI check(s) on open snapshot PR #1 (https://github.com/acme/widget/pull/1).\nTarget branch: "
            "`ship/w/aaaaaaa` (do NOT target `main` or `w`).\n\nFailed checks:\n- **build** (FAILURE): compile error "
            "(https://ci/17)\n- **deploy** (ERROR): boom\n\nReproduce the failure locally, apply a minimal fix, verify "
            "all checks pass, commit in English, and push the fix to `ship/w/aaaaaaa`.");
  ASSERT_EQ(m1->criteria.size(), 2u);
  EXPECT_EQ(m1->criteria[1].text, "Branch is based on ship/w/aaaaaaa with clean working tree");
  EXPECT_EQ(*m1->extra.find("prWatchKind"), "ci-failure");
  auto m2 = hub::read_mission_file(hub, 2);
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->title, "Fix CI failure on PR #2 (CI check)");
  // With neither summary nor description, the workflow name "CI" serves as the text of the
  // nameless check.
  EXPECT_NE(m2->goal.find("- **CI check** (TIMED_OUT): CI\n"), std::string::npos) << m2->goal;

  // Without an id or a link a check is keyed by the head commit.
  EXPECT_EQ(read_pr_watch_state(hub).handled_checks,
            (std::vector<std::string>{"pr:1:check:build:17", "pr:1:check:deploy:h1", "pr:2:check:CI check:h2"}));
  // The run also records the inspected pull requests in the ledger of shipped ones. The ignored
  // entries of the listing must not get in, hence exactly two.
  auto ledger = read_shipped_prs(hub);
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0].branch, "ship/w/aaaaaaa");
  EXPECT_EQ(ledger[0].tip_sha, "h1");
  EXPECT_EQ(ledger[0].work_branch, "w");

  // The same failures again: nothing new.
  auto second = run();
  ASSERT_TRUE(second) << second.error();
  // The two pull requests are still counted as inspected, but the failed checks drop to 0, because
  // that number covers new failures only.
  EXPECT_EQ(*second, (PrWatchSummary{{}, 2, 0, 0, 0}));
  EXPECT_FALSE(hub::read_mission_file(hub, 3));

  // A new push of the head with the same failure is a new problem.
  Json moved = Json::parse(answers["pr list"]);
  // Index 1 is pull request 2, whose key contains the head commit: ":h2" becomes ":h2-new" and is
  // unknown to the state. Moving the head of pull request 1 would not renew `build`, which is
  // keyed by its id.
  moved[1]["headRefOid"] = "h2-new";
  listing(moved);
  auto third = run();
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->missions, std::vector<std::int64_t>{3});
  EXPECT_EQ(third->failed_checks, 1u);
}

TEST_F(PrWatchRunTest, AnEmptyHeadCommitIsTakenFromTheRemotesShipBranches) {
  const std::string tip = repo.head();
  // Creates the ship branch directly on the remote, without a local branch of that name. The
  // listing below uses the same name, so the run can look up its commit.
  repo.git({"push", "-q", "origin", tip + ":refs/heads/ship/w/" + tip.substr(0, 7)});
  // The check has neither id nor link, so its key must fall back to the head commit. That makes
  // the looked-up commit visible in the saved state.
  Json p = pr(3, "ship/w/" + tip.substr(0, 7), {{"statusCheckRollup", Json::array({check({{"name", "lint"},
                                                                                         {"conclusion", "FAILURE"}})})}});
  // Blanks rather than an empty string: a head commit made only of spaces counts as missing too.
  p["headRefOid"] = "  ";
  listing(Json::array({p}));
  auto done = run();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_pr_watch_state(hub).handled_checks, std::vector<std::string>{"pr:3:check:lint:" + tip});
}

TEST_F(PrWatchRunTest, ReviewFeedbackBecomesOneMissionWithoutRepeats) {
  // `alice` is the author that `pr()` sets, so her own review R2 is dropped even though she is an
  // OWNER. Only R1 by `carol` is feedback.
  Json reviews = Json::array({{{"state", "CHANGES_REQUESTED"}, {"author", {{"login", "carol"}}},
                               {"authorAssociation", "MEMBER"}, {"body", "Split this."}, {"id", "R1"}},
                              {{"state", "CHANGES_REQUESTED"}, {"author", {{"login", "alice"}}},
                               {"authorAssociation", "OWNER"}, {"body", "self"}, {"id", "R2"}}});
  // Listed twice below with the same id 9; the repeat must collapse within a single run, not just
  // between runs.
  Json comment = {{"author", {{"login", "dan"}}}, {"authorAssociation", "COLLABORATOR"}, {"body", "Typo."}, {"id", 9}};
  // Inline comments spell their fields `user` and `author_association`, unlike the reviews and
  // comments above, and both spellings have to be understood.
  Json inline_comment = {{"user", {{"login", "erin"}}}, {"author_association", "MEMBER"}, {"body", "Null check."},
                         {"id", 77}, {"path", "src/a.rs"}, {"line", 12}};
  listing(Json::array({pr(8, "ship/w/eeeeeee", {{"reviews", reviews},
                                                {"comments", Json::array({comment, comment})},
                                                {"reviewComments", Json::array({inline_comment})}})}));
  auto first = run();
  ASSERT_TRUE(first) << first.error();
  // Three review items: R1, comment 9 counted once, and inline comment 77. They go into one
  // mission, not three.
  EXPECT_EQ(*first, (PrWatchSummary{{1}, 1, 0, 3, 0}));
  auto m = hub::read_mission_file(hub, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, "Address review feedback on PR #8");
  EXPECT_EQ(m->goal,
            "Address unresolved teammate review feedback on open snapshot PR #8 "
            "(https://github.com/acme/widget/pull/8).\nTarget branch: `ship/w/eeeeeee` (do NOT target `main` or "
            "`w`).\n\nFeedback items:\n- **@carol** [CHANGES_REQUESTED]: Split this.\n- **@dan** [COMMENT]: Typo.\n- "
            "**@erin** [COMMENT] (`src/a.rs:12`): Null check.\n\nImplement the requested changes cleanly, run relevant "
            "tests, commit in English, and push to `ship/w/eeeeeee`.");
  EXPECT_EQ(m->criteria[1].text, "Relevant tests pass and changes are committed for ship/w/eeeeeee");
  // Inline comments share the "comment" kind with ordinary ones, so the two draw on the same set
  // of keys within a pull request.
  EXPECT_EQ(read_pr_watch_state(hub).handled_comments,
            (std::vector<std::string>{"pr:8:review:R1", "pr:8:comment:9", "pr:8:comment:77"}));

  // One new comment later: a mission for it alone.
  Json later = {{"author", {{"login", "dan"}}}, {"authorAssociation", "MEMBER"}, {"body", "Also here."}, {"id", 10}};
  // Starts from the earlier listing, so the old feedback is still present and has to be filtered
  // out by its stored keys.
  Json prs = Json::parse(answers["pr list"]);
  prs[0]["comments"].push_back(later);
  listing(prs);
  auto second = run();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (PrWatchSummary{{2}, 1, 0, 1, 0}));
  // The heading right before the new item and the blank line right after it prove that no older
  // item is repeated.
  EXPECT_NE(hub::read_mission_file(hub, 2)->goal.find("Feedback items:\n- **@dan** [COMMENT]: Also here.\n\n"),
            std::string::npos);
}

TEST_F(PrWatchRunTest, AConflictingPullRequestQueuesAMissionOnTheWorkBranch) {
  // Builds a real conflict: `a.txt` is committed on `main` and merged into `w`, then each branch
  // changes its single line differently.
  repo.write("a.txt", "one\n");
  repo.commit_all("a");
  repo.git({"checkout", "-q", "w"});
  repo.git({"merge", "-q", "main"});
  repo.write("a.txt", "work\n");
  const std::string work_commit = repo.commit_all("work side");
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "main\n");
  const std::string main_commit = repo.commit_all("main side");
  // The conflict is looked for against `origin/main`, so the new commit has to reach the remote
  // and its tracking branch. Otherwise `main_commit` could not appear in the key.
  repo.git({"push", "-q", "origin", "main"});
  repo.git({"fetch", "-q", "origin"});

  Json rollup = Json::array({check({{"name", "build"}, {"conclusion", "FAILURE"}, {"id", "c1"}})});
  // `mergeable` is given in lower case to show that its case does not matter.
  listing(Json::array({pr(4, "ship/w/fffffff", {{"mergeable", "conflicting"}, {"statusCheckRollup", rollup}})}));
  bm::testing::LogSince log;
  auto first = run();
  ASSERT_TRUE(first) << first.error();
  // In the summary: missions 1 and 2, one pull request, one failed check, no review items, one
  // conflict.
  EXPECT_EQ(*first, (PrWatchSummary{{1, 2}, 1, 1, 0, 1})) << "the conflict first, then the checks";
  auto m = hub::read_mission_file(hub, 1);
  ASSERT_TRUE(m);
  // The key names the commits of both sides, so a new commit on either branch makes it a new
  // conflict.
  const std::string key = "conflict:origin/main@" + main_commit + "..w@" + work_commit;
  // Unlike a mission for checks or reviews, this one is based on the work branch itself.
  EXPECT_EQ(m->base_branch, "w");
  EXPECT_EQ(m->title, "Resolve upcoming merge conflict with origin/main");
  EXPECT_NE(m->goal.find(" The open PR is https://github.com/acme/widget/pull/4.\n\n"), std::string::npos) << m->goal;
  EXPECT_NE(m->goal.find("Conflicting files:\n- `a.txt`\n"), std::string::npos) << m->goal;
  EXPECT_EQ(*m->extra.find("conflictKey"), key);
  EXPECT_EQ(read_pr_watch_state(hub).handled_conflicts, std::vector<std::string>{key});

  // Still conflicting, already handled: counted, not queued again.
  auto second = run();
  ASSERT_TRUE(second) << second.error();
  // Conflicts are counted while they last, whereas failed checks are counted only when new. So the
  // last number stays 1 and the third falls to 0.
  EXPECT_EQ(*second, (PrWatchSummary{{}, 1, 0, 0, 1}));

  // When the branches merge cleanly here, GitHub's own data names the conflict.
  repo.git({"checkout", "-q", "w"});
  // `-X ours` settles the clashing line in favour of `w`. Afterwards `w` contains `main`, and a
  // trial merge in this repository finds nothing.
  repo.git({"merge", "-q", "--no-edit", "-X", "ours", "main"});
  repo.git({"checkout", "-q", "main"});
  Json prs = Json::parse(answers["pr list"]);
  // The spaces must be trimmed before the commit goes into the key, which then reads "main@b9".
  prs[0]["baseRefOid"] = " b9 ";
  listing(prs);
  auto third = run();
  ASSERT_TRUE(third) << third.error();
  // The same pull request gets another mission because the key built from GitHub's data differs
  // from the one built from local commits.
  EXPECT_EQ(third->missions, std::vector<std::int64_t>{3});
  EXPECT_EQ(read_pr_watch_state(hub).handled_conflicts.back(), "conflict:main@b9..ship/w/fffffff@h4");
  EXPECT_NE(hub::read_mission_file(hub, 3)->goal.find("(GitHub reports the PR as conflicting;"), std::string::npos);
}

TEST_F(PrWatchRunTest, AGitHubRemoteNamesTheRepositoryAndBringsInlineComments) {
  // The remote is on GitHub; ssh is kept from reaching it.
  bm::testing::ScopedEnv no_ssh("GIT_SSH_COMMAND", "false");
  // The ssh form of the address has to yield the slug "acme/widget", which then appears after `-R`
  // and in the path of the inline comments.
  repo.git({"remote", "set-url", "origin", "git@github.com:acme/widget.git"});
  // Has a path but no line, so the goal shows `b.rs` without a colon and number.
  Json inline_comments = Json::array({{{"user", {{"login", "erin"}}}, {"author_association", "MEMBER"},
                                       {"body", "Rename."}, {"id", 5}, {"path", "b.rs"}}});
  answers["api repos/acme/widget/pulls/9/comments"] = inline_comments.dump();
  // Owner and name come separately here and join to "mallory/widget". That differs from the
  // remote's slug, so the pull request is ignored although `isCrossRepository` is false.
  Json fork_named = pr(10, "ship/w/0000000", {{"headRepository", {{"name", "widget"}}},
                                              {"headRepositoryOwner", {{"login", "mallory"}}}});
  // "ACME/Widget" must match "acme/widget": the repository is compared without regard to case.
  listing(Json::array({pr(9, "ship/w/9999999", {{"headRepository", {{"nameWithOwner", "ACME/Widget"}}}}),
                       fork_named}));
  bm::testing::LogSince log;
  auto done = run();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, (PrWatchSummary{{1}, 1, 0, 1, 0}));
  // One listing and one request for pull request 9. The ignored number 10 causes no request.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 4),
            (std::vector<std::string>{"pr", "list", "-R", "acme/widget"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"api", "repos/acme/widget/pulls/9/comments"}));
  EXPECT_NE(hub::read_mission_file(hub, 1)->goal.find("- **@erin** [COMMENT] (`b.rs`): Rename.\n"), std::string::npos);
  EXPECT_TRUE(log.has("open PR from ship/w/0000000 ignored"));

  // A failing or unreadable inline request costs only its comments.
  for (const char* answer : {"ERROR:HTTP 404", "not json"}) {
    SCOPED_TRACE(answer);
    // Clears the stored keys first. With comment 5 still marked as handled, an empty result would
    // prove nothing about the failing request.
    fs::remove_all(hub);
    answers["api repos/acme/widget/pulls/9/comments"] = answer;
    auto again = run();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, (PrWatchSummary{{}, 1, 0, 0, 0}));
  }
}

TEST_F(PrWatchRunTest, ListingFailuresEndTheRunAndOtherShapesAreNothing) {
  answers["pr list"] = "ERROR:gh [\"pr\", \"list\"] failed: HTTP 502";
  auto failed = run();
  ASSERT_FALSE(failed);
  // The error from gh is passed on word for word, with nothing put in front.
  EXPECT_EQ(failed.error(), "gh [\"pr\", \"list\"] failed: HTTP 502");

  answers["pr list"] = "[{";
  auto broken = run();
  ASSERT_FALSE(broken);
  // Only the beginning is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(broken.error().starts_with("Could not parse gh pr list JSON: ")) << broken.error();

  // Valid JSON that is not an array counts as an empty listing: the run succeeds, but it writes
  // neither a summary line nor a state file.
  answers["pr list"] = R"({"message": "not a list"})";
  bm::testing::LogSince log;
  auto object = run();
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, PrWatchSummary{});
  EXPECT_FALSE(log.has("pr-watch: inspected")) << log.text();
  EXPECT_FALSE(fs::exists(hub / "pr-watch.json"));

  // A follow-up that cannot be saved ends the run; the state is not saved then.
  listing(Json::array({pr(1, "ship/w/aaaaaaa", {{"statusCheckRollup",
                                                  Json::array({check({{"name", "b"}, {"conclusion", "FAILURE"}})})}})}));
  fs::create_directories(hub);
  // A plain file in place of the missions folder makes the save fail whatever rights the test runs
  // with.
  bm::testing::write_file(hub / "missions", "a file where the folder goes");
  auto unsaved = run();
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), "Could not create the mission file.");
  // Because the state stays unsaved, the check is not marked as handled, and a later run can still
  // queue it.
  EXPECT_FALSE(fs::exists(hub / "pr-watch.json"));
}

TEST(PrWatchChecks, ConclusionsNamesAndIdsFollowTheRollup) {
  // Conclusions are compared trimmed and without regard to case. Four of the eight entries are
  // failures; cancelled, neutral, skipped and pending ones show which side of the line each falls
  // on, and a plain string is skipped.
  Json rollup = Json::array({
      {{"name", " unit "}, {"conclusion", " Startup_Failure "}, {"id", ""}},
      {{"name", "cancelled"}, {"conclusion", "CANCELLED"}, {"id", -4}, {"targetUrl", " https://t/1 "}},
      {{"name", "x"}, {"conclusion", "action_required"}, {"id", 12}},
      {{"name", "neutral"}, {"conclusion", "NEUTRAL"}},
      {{"name", "skipped"}, {"conclusion", "SKIPPED"}},
      {{"name", "pending"}, {"state", "PENDING"}},
      {{"name", "blank link"}, {"conclusion", "FAILURE"}, {"detailsUrl", " "}},
      "text",
  });
  auto found = failed_checks_of(5, rollup, "headsha");
  ASSERT_EQ(found.size(), 4u);
  // An id that is present but empty is still taken, so the key ends after the colon and does not
  // fall back to "headsha". Without a summary, the text is the conclusion as written, only
  // trimmed.
  EXPECT_EQ(found[0], (FailedCheck{"pr:5:check:unit:", "unit", "STARTUP_FAILURE", "Startup_Failure", std::nullopt}));
  // The negative id -4 is not used; the trimmed target link takes its place in the key.
  EXPECT_EQ(found[1].key, "pr:5:check:cancelled:https://t/1");
  EXPECT_EQ(found[1].url, "https://t/1");
  EXPECT_EQ(found[2].key, "pr:5:check:x:12");
  // A link of blanks counts as no link: the key falls back to the head commit and `url` stays
  // empty.
  EXPECT_EQ(found[3].key, "pr:5:check:blank link:headsha");
  EXPECT_FALSE(found[3].url);
}

}  // namespace
}  // namespace bm::mission
