// `pr-ship record` run as the real companion program against a temporary data folder.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "hub/hub_folders.h"
#include "mission/publish/pull_request.h"
#include "reliability/process.h"
#include "mission/pr_ship/shipped_prs.h"
#include "system/json.h"
#include "system/text.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "support/files.h"
#include "zor_process.h"

namespace bm::mcp::testing {
namespace {

namespace fs = std::filesystem;

// Three runs write two entries, because an entry is identified by its ship branch. The runs also
// show where each value comes from: an option, the environment or the built-in default.
TEST(PrShipRecord, RecordsOneEntryIntoTheProjectsLedger) {
  bm::testing::TempDir home;
  bm::testing::ScopedEnv data("BRINDLEMOR_HOME", home.path().c_str());
  fs::path project = home.path() / "repos" / "shop";
  fs::create_directories(project);
  const fs::path hub = hub::hub_dir_for_project(project, home.path());
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"BRINDLEMOR_HOME", home.path().string()}, {"WORK_BRANCH", "feature-x"}, {"BRINDLEMOR_PROJECT", project.string()}};

  // Neither project, work branch nor base is given as an option, so the first two come from the
  // environment and the base falls back to main.
  auto first = run_zor({"pr-ship", "record", "--branch", "ship/feature-x/abc1234", "--tip", "abc1234def", "--url",
                        "https://github.com/acme/widget/pull/7"},
                       {}, env);
  EXPECT_EQ(first.status, 0) << first.err;
  // The same ship branch as before with every other value changed. This run passes no project or
  // work branch in the environment, so both have to come from the options.
  auto again = run_zor({"pr-ship", "record", "--branch", "ship/feature-x/abc1234", "--tip", "abc1234fff", "--url",
                        "https://github.com/acme/widget/pull/8", "--base", "trunk", "--work", "other", "--project",
                        project.string()},
                       {}, {{"BRINDLEMOR_HOME", home.path().string()}});
  EXPECT_EQ(again.status, 0) << again.err;
  auto second = run_zor({"pr-ship", "record", "--branch", "ship/feature-x/0ff1ce0", "--tip", "0ff1ce0", "--url",
                         "https://github.com/acme/widget/pull/9"},
                        {}, env);
  EXPECT_EQ(second.status, 0) << second.err;

  auto ledger = mission::read_shipped_prs(hub);
  // The second run replaced the first entry in place, which is why its values are found at index 0
  // and the later branch follows at index 1.
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0].branch, "ship/feature-x/abc1234");
  EXPECT_EQ(ledger[0].tip_sha, "abc1234fff");
  EXPECT_EQ(ledger[0].pr_url, "https://github.com/acme/widget/pull/8");
  EXPECT_EQ(ledger[0].base_branch, "trunk");
  EXPECT_EQ(ledger[0].work_branch, "other");
  EXPECT_GT(ledger[0].created, 0);
  EXPECT_EQ(ledger[1].base_branch, "main");
  EXPECT_EQ(ledger[1].work_branch, "feature-x") << "WORK_BRANCH when --work is not given";
}

TEST(PrShipRecord, BadOptionsAndAnUnwritableLedgerFail) {
  bm::testing::TempDir home;
  bm::testing::ScopedEnv data("BRINDLEMOR_HOME", home.path().c_str());
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"BRINDLEMOR_HOME", home.path().string()}};
  // A required option left out, one that is only a space, an unknown option, and an option with no
  // value after it. All four count as wrong usage and exit with 2.
  for (std::vector<std::string> args : {std::vector<std::string>{"pr-ship", "record", "--branch", "b", "--tip", "t"},
                                        {"pr-ship", "record", "--branch", "b", "--tip", "t", "--url", " "},
                                        {"pr-ship", "record", "--colour", "red"},
                                        {"pr-ship", "record", "--branch"}}) {
    auto run = run_zor(args, {}, env);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_TRUE(run.err.starts_with("usage: brindlemor-zor pr-ship record --branch <ship-branch>")) << run.err;
  }
  // Wrong usage is found before anything is written, so not even the hub folder was created.
  EXPECT_FALSE(fs::exists(home.path() / "hub"));

  fs::path project = home.path() / "repos" / "shop";
  fs::create_directories(project);
  const fs::path hub = hub::hub_dir_for_project(project, home.path());
  fs::create_directories(hub.parent_path());
  // A plain file sits where the hub folder belongs, so the ledger cannot be written below it. The
  // options are fine this time, so the exit status is 1 and not 2.
  std::ofstream(hub) << "not a folder";
  auto failed = run_zor({"pr-ship", "record", "--branch", "b", "--tip", "t", "--url", "u", "--project", project.string()},
                        {}, env);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.starts_with("pr-ship record failed: ")) << failed.err;
  std::ifstream log(home.path() / "logs" / "brindlemor.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("pr-ship: record failed: "), std::string::npos);
}

// Runs git in the folder; the test fails when git does.
void git_in(const fs::path& dir, std::vector<std::string> args) {
  // These options belong to git itself and have to stand before the subcommand, so they go in at
  // the front. The name and mail let commits work on a machine with no git identity set up.
  args.insert(args.begin(), {"-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@e"});
  auto out = reliability::wait_with_timeout({"git", args, std::nullopt, {}, {}, {}}, std::chrono::seconds(30), false);
  // An assertion in a helper ends only the helper. The calling test is marked as failed but runs
  // on, so a later failure there may only follow from this one.
  ASSERT_TRUE(out && out->success) << (out ? out->stderr_bytes : out.error());
}

// pr-report in a real repository, the mission read from the project's hub.
TEST(PrReport, PrintsTheTitleTheBodyOrTheWholeReport) {
  bm::testing::TempDir home;
  bm::testing::ScopedEnv data("BRINDLEMOR_HOME", home.path().c_str());
  fs::path project = home.path() / "repos" / "shop";
  fs::create_directories(project);
  git_in(project, {"init", "-q", "-b", "main"});
  // The empty commit gives main a head, so that work has something to branch from and the report a
  // base to compare with.
  git_in(project, {"commit", "-q", "--allow-empty", "-m", "start"});
  git_in(project, {"checkout", "-q", "-b", "work"});
  std::ofstream(project / "app.cpp") << "int main() {}\n";
  git_in(project, {"add", "."});
  // The commit subject carries the mission's number and is the one place in this repository that
  // names mission 3. The title, goal and criteria are in the hub file written below.
  git_in(project, {"commit", "-q", "-m", "Merge mission 3: Add the app"});
  const fs::path hub = hub::hub_dir_for_project(project, home.path());
  fs::create_directories(hub / "missions");
  std::ofstream(hub / "missions" / "3.json")
      << R"({"id":3,"title":"Add the app","goal":"g","status":"merged","criteria":[{"id":1,"text":"t","passed":true}]})";
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"BRINDLEMOR_HOME", home.path().string()},
                                                                          {"BRINDLEMOR_PROJECT", project.string()}};

  // The format is matched without regard to case. The unknown --stray is skipped on its own; if it
  // took the next word as its value, --base would be lost.
  auto title = run_zor({"pr-report", "--head", "work", "--stray", "--base", "main", "--format", "TITLE"}, {}, env);
  EXPECT_EQ(title.status, 0) << title.err;
  EXPECT_EQ(title.out, "Ship mission #3: Add the app\n");

  auto body = run_zor({"pr-report", "--base", "main", "--head", "work", "--format", "body", "--project", project.string()},
                      {}, {{"BRINDLEMOR_HOME", home.path().string()}});
  EXPECT_EQ(body.status, 0) << body.err;
  EXPECT_TRUE(body.out.starts_with("## Summary (What & Why)\n\n- **Mission #3**: g\n")) << body.out;
  // The mission file has one criterion and it passed, hence 1/1 and PASS.
  EXPECT_NE(body.out.find("| #3 Add the app | merged | 1/1 PASS | PASS |\n"), std::string::npos) << body.out;
  EXPECT_TRUE(body.out.ends_with("- `app.cpp` (+1 / -0) *(start here)*\n\n")) << body.out;

  // A format that is neither title nor body is no error: the whole report is printed as JSON.
  auto json = run_zor({"pr-report", "--base", "main", "--head", "work", "--format", "yaml"}, {}, env);
  EXPECT_EQ(json.status, 0) << json.err;
  Json report = Json::parse(json.out);
  EXPECT_EQ(report["title"], "Ship mission #3: Add the app");
  // The start commit is on main too, so only the commit that adds app.cpp lies between base and
  // head.
  EXPECT_EQ(report["commitCount"], 1);
  EXPECT_EQ(report["missionIds"], Json::array({3}));
  EXPECT_EQ(report["coreFiles"][0]["path"], "app.cpp");
  EXPECT_EQ(report["supportingFiles"], Json::array());
  EXPECT_TRUE(json.out.starts_with("{\n  \"title\": ")) << json.out;

  // The last option has no value, which is wrong usage with status 2. The refused ref below is a
  // failure of the run, with status 1.
  auto usage = run_zor({"pr-report", "--base", "main", "--head"}, {}, env);
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.err.starts_with("Usage: brindlemor-zor pr-report --base <ref> --head <ref>")) << usage.err;
  // A ref that begins with dashes could be read by git as an option, so it is refused before any
  // report is printed.
  auto refused = run_zor({"pr-report", "--base", "--upload-pack=touch x", "--head", "work"}, {}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "pr-report failed: Refused unsafe git ref\n");
  EXPECT_EQ(refused.out, "");
  std::ifstream log(home.path() / "logs" / "brindlemor.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("pr-ship: pr-report failed: Refused unsafe git ref"), std::string::npos) << text;
  // The log gathers the lines of all the runs above, so the refused run at the end does not hide
  // the earlier success.
  EXPECT_NE(text.find("pr-ship: generated PR report for main..work: 1 commit, 1 mission(s), 1 core / 0 supporting file(s)"),
            std::string::npos)
      << text;
}

// pr-ship find-open against a real bare remote, with the shared gh stand-in answering
// "pr list" from a script.
class PrShipFindOpen : public ::testing::Test {
 protected:
  // The home folder is declared before m_data, so its path exists when the variable is set. The
  // body then gives the project a bare remote on disk whose main already holds one commit.
  PrShipFindOpen() : m_data("BRINDLEMOR_HOME", home.path().c_str()) {
    remote = home.path() / "remote.git";
    project = home.path() / "repos" / "shop";
    fs::create_directories(project);
    git_in(home.path(), {"init", "-q", "--bare", remote.string()});
    git_in(project, {"init", "-q", "-b", "main"});
    git_in(project, {"remote", "add", "origin", remote.string()});
    git_in(project, {"commit", "-q", "--allow-empty", "-m", "start"});
    git_in(project, {"push", "-q", "origin", "main"});
  }

  // Returns the full hash of the new commit. It may be empty, so tests that care only about
  // ancestry need no files, and whatever is already staged goes into it.
  std::string commit(const std::string& message) {
    git_in(project, {"commit", "-q", "--allow-empty", "-m", message});
    auto out = reliability::wait_with_timeout({"git", {"-C", project.string(), "rev-parse", "HEAD"}, std::nullopt, {}, {}, {}},
                                              std::chrono::seconds(30), false);
    return std::string(system::trim(out->stdout_bytes));
  }
  // Pushes a commit by its hash, so no local branch is needed. With a bare hash as the source, git
  // cannot tell what kind of ref to create, so the full refs/heads/ name is required.
  void push_ship(const std::string& branch, const std::string& sha) {
    git_in(project, {"push", "-q", "origin", sha + ":refs/heads/" + branch});
  }
  // Each call overwrites the script, so the answer in force is the one given last before find.
  void gh_answers(const Json& rule) { std::ofstream(home.path() / "gh.json") << Json{{"pr list", rule}}.dump(); }
  Json pr(const std::string& branch, const std::string& oid, const std::string& url, bool fork = false) {
    Json p = {{"headRefName", branch}, {"url", url}, {"state", "OPEN"}, {"isCrossRepository", fork}};
    // An empty hash leaves the field out altogether, which stands for a listing that does not say
    // where the head is.
    if (!oid.empty()) p["headRefOid"] = oid;
    return p;
  }
  testing::ZorRun find(const std::string& tip) {
    return run_zor({"pr-ship", "find-open", "--tip", tip, "--work", "w", "--project", project.string()}, {},
                   {{"BRINDLEMOR_HOME", home.path().string()},
                    {"BRINDLEMOR_GH", bm::testing::built_program("bm-fake-gh").string()},
                    {"BM_FAKE_GH_SCRIPT", (home.path() / "gh.json").string()},
                    {"BM_FAKE_GH_LOG", (home.path() / "gh.log").string()}});
  }
  std::string log_text() {
    std::ifstream log(home.path() / "logs" / "brindlemor.log");
    return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  }

  bm::testing::TempDir home;
  bm::testing::ScopedEnv m_data;
  fs::path remote, project;
};

TEST_F(PrShipFindOpen, ReusesAPullRequestThatCoversTheTip) {
  git_in(project, {"checkout", "-q", "-b", "w"});
  // On w, "covered" comes first and "later" on top of it, so a head at later contains covered.
  // "elsewhere" branches off main and contains neither.
  const std::string covered = commit("covered");
  const std::string later = commit("later");
  git_in(project, {"checkout", "-q", "-b", "side", "main"});
  const std::string elsewhere = commit("elsewhere");
  git_in(project, {"checkout", "-q", "w"});
  // Only the branch name goes. The commit stays in the repository's objects and can still be
  // pushed by its hash below.
  git_in(project, {"branch", "-q", "-D", "side"});
  // A ship branch is named for its work branch and the first seven characters of the tip it was
  // made for.
  const std::string named = "ship/w/" + covered.substr(0, 7);
  push_ship("ship/w/aaaaaaa", elsewhere);
  push_ship("ship/w/bbbbbbb", later);
  push_ship("ship/w/ccccccc", later);
  push_ship(named, later);
  const fs::path ledger = hub::hub_dir_for_project(project, home.path()) / "shipped-prs.json";

  // The branch named for the tip is reused even though its head moved on.
  gh_answers({{"stdout", Json::array({pr(named, later, "https://x/pull/5")}).dump()}});
  auto by_name = find(covered);
  EXPECT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_EQ(by_name.out, "https://x/pull/5\n");
  EXPECT_NE(log_text().find("reusing open ship PR '" + named + "' (https://x/pull/5) covering commit " +
                            covered.substr(0, 7)),
            std::string::npos);
  // The listing just read went into the ledger. Removing it keeps this branch out of the exact
  // list of branches checked further down.
  fs::remove(ledger);

  // A head that contains the tip covers it; branches are tried by name, and bbbbbbb's
  // missing head commit comes from the remote. Forks and other work branches never count.
  gh_answers({{"stdout", Json::array({pr("ship/w/aaaaaaa", elsewhere, "https://x/pull/1"),
                                      pr("ship/w/ccccccc", later, "https://x/pull/3"),
                                      pr("ship/w/bbbbbbb", "", "https://x/pull/2"),
                                      pr("ship/w/fork", covered, "https://x/pull/9", true),
                                      pr("ship/other/ddddddd", covered, "https://x/pull/8")})
                                .dump()}});
  // The tip is given with spaces around it and is found all the same, so it is trimmed before use.
  auto covering = find("  " + covered + " ");
  EXPECT_EQ(covering.status, 0) << covering.err;
  // Pull request 3 comes before 2 in the listing and covers the tip too, so 2 wins by the order of
  // branch names. The aaaaaaa branch sorts first but does not contain the tip.
  EXPECT_EQ(covering.out, "https://x/pull/2\n");
  EXPECT_NE(log_text().find("open PR from ship/w/fork ignored: its head is not a branch of this repository"),
            std::string::npos);
  EXPECT_NE(log_text().find("open ship PR 'ship/w/bbbbbbb' (tip " + later.substr(0, 7) +
                            ", https://x/pull/2) already covers commit " + covered.substr(0, 7) +
                            "; skipping duplicate PR"),
            std::string::npos);

  // What was listed is kept in the project's ledger, forks left out.
  std::vector<std::string> branches;
  // The ledger holds the three listed branches of this repository for work branch w. The one named
  // for the tip is on the remote as well, but this listing did not mention it.
  for (const auto& entry : mission::read_shipped_prs(ledger.parent_path())) branches.push_back(entry.branch);
  EXPECT_EQ(branches, (std::vector<std::string>{"ship/w/aaaaaaa", "ship/w/bbbbbbb", "ship/w/ccccccc"}));

  // A commit after every head is covered by none.
  const std::string newer = commit("newer");
  auto none = find(newer);
  // Finding nothing gives status 1 with no output, so a caller can tell it from a reused pull
  // request by the status alone.
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
}

TEST_F(PrShipFindOpen, WithGhFailingTheLedgerOfLiveBranchesAnswers) {
  git_in(project, {"checkout", "-q", "-b", "w"});
  std::string tip = commit("tip");
  push_ship("ship/w/live123", tip);
  const fs::path hub = hub::hub_dir_for_project(project, home.path());
  // Its recorded tip matches exactly, but this branch was never pushed, so the entry must not be
  // taken for an open pull request.
  ASSERT_TRUE(mission::record_shipped_pr(hub, {"ship/w/gone123", tip, "https://x/pull/7", "main", "w", 1}));
  // No tip is recorded here, so whether the entry covers the commit has to be learned from the
  // branch on the remote. For now the base is trunk, which rules it out.
  ASSERT_TRUE(mission::record_shipped_pr(hub, {"ship/w/live123", "", "https://x/pull/8", "trunk", "w", 1}));
  gh_answers({{"stderr", "HTTP 502"}, {"exit", 1}});
  EXPECT_EQ(find(tip).status, 1) << "an entry for another main branch, and one whose branch is gone, are not open";
  // Recording the same branch again replaces its entry. Only the base changes, and that alone
  // turns the failed search into a found one.
  ASSERT_TRUE(mission::record_shipped_pr(hub, {"ship/w/live123", "", "https://x/pull/8", "main", "w", 1}));
  auto found = find(tip);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "https://x/pull/8\n");

  // A blank tip asks nobody; no tip at all is a usage error.
  fs::remove(home.path() / "gh.log");
  EXPECT_EQ(find("   ").status, 1);
  EXPECT_FALSE(fs::exists(home.path() / "gh.log"));
  auto usage = run_zor({"pr-ship", "find-open", "--work", "w"}, {}, {{"BRINDLEMOR_HOME", home.path().string()}});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.err.starts_with("usage: brindlemor-zor pr-ship find-open --tip <sha>")) << usage.err;
}

// pr-ship heal: a ship pull request squash-merged into main on a real bare remote.
class PrShipHeal : public PrShipFindOpen {
 protected:
  // Heal replays commits with git runs of its own, which do not get the identity that git_in
  // passes on its command line, so the repository has to hold one.
  PrShipHeal() {
    git_in(project, {"config", "user.name", "t"});
    git_in(project, {"config", "user.email", "t@e"});
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(project / name) << text; }
  // Stages only the named file, but the commit takes everything staged so far. A test can
  // therefore stage other files first to get them into the same commit.
  std::string commit_file(const std::string& name, const std::string& text, const std::string& message) {
    write(name, text);
    git_in(project, {"add", name});
    return commit(message);
  }
  // A ref that does not exist gives an empty string, so a missing branch can be compared like any
  // other value.
  std::string rev(const std::string& ref) {
    auto out = reliability::wait_with_timeout({"git", {"-C", project.string(), "rev-parse", ref}, std::nullopt, {}, {}, {}},
                                              std::chrono::seconds(30), false);
    return out && out->success ? std::string(system::trim(out->stdout_bytes)) : std::string();
  }
  // Asks the bare repository itself, not the project's origin/ refs, which may be out of date.
  // With --verify a missing ref prints nothing, where a plain rev-parse would echo its name.
  std::string remote_rev(const std::string& ref) {
    auto out = reliability::wait_with_timeout({"git", {"-C", remote.string(), "rev-parse", "-q", "--verify", ref},
                                               std::nullopt, {}, {}, {}},
                                              std::chrono::seconds(30), false);
    return out && out->success ? std::string(system::trim(out->stdout_bytes)) : std::string();
  }
  testing::ZorRun heal() {
    return run_zor({"pr-ship", "heal", "--work", "w", "--project", project.string()}, {},
                   {{"BRINDLEMOR_HOME", home.path().string()},
                    {"BRINDLEMOR_GH", bm::testing::built_program("bm-fake-gh").string()},
                    {"BM_FAKE_GH_SCRIPT", (home.path() / "gh.json").string()},
                    {"BM_FAKE_GH_LOG", (home.path() / "gh.log").string()}});
  }
  void gh_merged(const Json& prs) { std::ofstream(home.path() / "gh.json") << Json{{"pr list", {{"stdout", prs.dump()}}}}.dump(); }

  // w: shipped (a.txt), then two more; main: the squash of the shipped tip (with `main_a`).
  void ship_and_squash(const std::string& main_a, const std::string& later_a) {
    git_in(project, {"checkout", "-q", "-b", "w"});
    // The tip is taken before the two later commits, so the ship branch holds just the first one,
    // as a pull request opened at that moment would.
    tip = commit_file("a.txt", "shipped\n", "shipped");
    commit_file("b.txt", "b\n", "after one");
    commit_file("a.txt", later_a, "after two");
    git_in(project, {"push", "-q", "origin", "w"});
    ship = "ship/w/" + tip.substr(0, 7);
    push_ship(ship, tip);
    git_in(project, {"checkout", "-q", "main"});
    // The squash is a new commit on main. Even when its content equals the shipped one it has
    // another hash and does not descend from the tip, so git's history alone does not show that
    // the work is merged.
    squash = commit_file("a.txt", main_a, "Squash of the ship");
    git_in(project, {"push", "-q", "origin", "main"});
    git_in(project, {"checkout", "-q", "w"});
    // Brings origin/main and origin/w up to date and leaves w checked out. The test of a moved
    // remote relies on this being the project's last fetch before heal.
    git_in(project, {"fetch", "-q", "origin"});
    ASSERT_TRUE(mission::record_shipped_pr(hub::hub_dir_for_project(project, home.path()),
                                           {ship, tip, "https://x/pull/4", "main", "w", 1}));
  }

  std::string tip, ship, squash;
};

TEST_F(PrShipHeal, MovesTheLaterCommitsOntoMainAndPushesWithALease) {
  // The squash on main has exactly the shipped content, so both later commits apply without a
  // conflict.
  ship_and_squash("shipped\n", "shipped\nand more\n");
  gh_merged(Json::array({pr(ship, tip, "https://x/pull/4")}));
  auto run = heal();
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string healed = remote_rev("refs/heads/w");
  EXPECT_EQ(run.out, "healed merged ship PR '" + ship + "' onto origin/main; w is now at " + healed.substr(0, 7) +
                         " (2 unmerged commit(s) transplanted)\n");
  auto count = reliability::wait_with_timeout(
      {"git", {"-C", remote.string(), "rev-list", "--count", "main..w"}, std::nullopt, {}, {}, {}}, std::chrono::seconds(30), false);
  // Only the two later commits are ahead of main. Had the shipped commit been carried along beside
  // its squash, the count would be 3.
  EXPECT_EQ(system::trim(count->stdout_bytes), "2");
  EXPECT_EQ(rev("w"), healed) << "the clean local checkout follows";
  EXPECT_EQ(remote_rev("refs/heads/" + ship), "") << "the merged ship branch is gone";
  // Retiring a merged pull request covers both its remote branch and its ledger entry, so a later
  // run does not take it up again.
  EXPECT_TRUE(mission::read_shipped_prs(hub::hub_dir_for_project(project, home.path())).empty());
  // Heal may never create this folder, or may create it and clean up after itself. Both are
  // accepted, but leftovers are not.
  EXPECT_TRUE(!fs::exists(home.path() / "tmp") || fs::is_empty(home.path() / "tmp"));

  // Healed and with nothing shipped left, a second run has nothing to do and asks gh nothing.
  git_in(project, {"fetch", "-q", "origin"});
  git_in(project, {"checkout", "-q", "main"});
  // With main moved forward to the healed branch, w has no commit of its own left.
  git_in(project, {"merge", "-q", "--ff-only", "origin/w"});
  git_in(project, {"push", "-q", "origin", "main"});
  git_in(project, {"fetch", "-q", "origin"});
  fs::remove(home.path() / "gh.log");
  auto again = heal();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_FALSE(fs::exists(home.path() / "gh.log"));
}

TEST_F(PrShipHeal, AConflictListsTheFilesAndChangesNothing) {
  // Main changed the very line that the later commit adds to, so replaying that commit conflicts
  // in a.txt. The commit that adds b.txt touches nothing in common and is not listed.
  ship_and_squash("shipped, then edited on main\n", "shipped\nand more\n");
  gh_merged(Json::array({pr(ship, tip, "https://x/pull/4")}));
  const std::string before = remote_rev("refs/heads/w");
  auto run = heal();
  // A conflict has a status of its own, 3, and its message goes to standard output. Other failures
  // give 1 and write to standard error.
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.out, "CONFLICT: rebasing 'w' (" + ship + ") onto origin/main conflicted in:\n  a.txt\n");
  EXPECT_EQ(remote_rev("refs/heads/w"), before);
  // The ship branch and the ledger entry must outlive a conflict, since they are what a later run
  // needs to find this merge again.
  EXPECT_EQ(remote_rev("refs/heads/" + ship), tip);
  EXPECT_EQ(mission::read_shipped_prs(hub::hub_dir_for_project(project, home.path())).size(), 1u);
  EXPECT_TRUE(!fs::exists(home.path() / "tmp") || fs::is_empty(home.path() / "tmp"));
}

TEST_F(PrShipHeal, ARemoteThatMovedIsNotOverwritten) {
  ship_and_squash("shipped\n", "shipped\nand more\n");
  // Someone else pushes to the work branch after our fetch.
  bm::testing::TempDir other;
  // A second clone plays the other person. Its push moves the remote w while the project's
  // origin/w still names the older commit.
  git_in(other.path(), {"clone", "-q", "-b", "w", remote.string(), "c"});
  std::ofstream(other.path() / "c" / "z.txt") << "theirs\n";
  git_in(other.path() / "c", {"add", "z.txt"});
  git_in(other.path() / "c", {"commit", "-q", "-m", "theirs"});
  git_in(other.path() / "c", {"push", "-q", "origin", "w"});
  const std::string theirs = remote_rev("refs/heads/w");
  gh_merged(Json::array({pr(ship, tip, "https://x/pull/4")}));
  auto run = heal();
  EXPECT_EQ(run.status, 1);
  // The rebase itself succeeds here. The push is what fails, because the remote branch is no
  // longer at the commit it is expected to be at.
  EXPECT_TRUE(run.err.starts_with("pr-ship heal failed: Could not safely update origin/w after rebase (remote moved?): "))
      << run.err;
  // The other person's commit is still the head of the branch, so the push did not replace it.
  EXPECT_EQ(remote_rev("refs/heads/w"), theirs);
  EXPECT_NE(log_text().find("pr-ship: heal failed: Could not safely update origin/w"), std::string::npos);
}

// Only the local work branch holds the merged tip: gh's list misses the pull request,
// its view through the ledger says merged, and a listed one whose tip is unknown here is
// only retired.
TEST_F(PrShipHeal, OnlyTheLocalBranchHoldsTheMergedTip) {
  git_in(project, {"checkout", "-q", "-b", "w"});
  tip = commit_file("a.txt", "shipped\n", "shipped");
  ship = "ship/w/" + tip.substr(0, 7);
  push_ship(ship, tip);
  // A second ship branch whose pull request will be listed with a head hash that no commit here
  // has.
  push_ship("ship/w/missing", tip);
  git_in(project, {"checkout", "-q", "main"});
  squash = commit_file("a.txt", "shipped\n", "Squash of the ship");
  // The remote w is set to the squash on main, so it does not contain the shipped tip. That leaves
  // the local w as the one place where heal can find the tip with work after it.
  git_in(project, {"push", "-q", "origin", "main", "main:w"});
  git_in(project, {"checkout", "-q", "w"});
  // Never pushed, so this commit exists in the project alone and would be lost if heal started
  // from the remote branch.
  commit_file("b.txt", "later\n", "later, only here");
  git_in(project, {"fetch", "-q", "origin"});
  const fs::path hub = hub::hub_dir_for_project(project, home.path());
  ASSERT_TRUE(mission::record_shipped_pr(hub, {ship, tip, "https://x/pull/6", "main", "w", 1}));
  // The list names only the branch with the unknown tip. The merged state of the real one has to
  // come from "pr view", and it is accepted here in lower case.
  std::ofstream(home.path() / "gh.json")
      << Json{{"pr list", {{"stdout", Json::array({pr("ship/w/missing", std::string(40, 'd'), "https://x/pull/9")}).dump()}}},
              {"pr view", {{"stdout", Json({{"state", "merged"}, {"headRefOid", tip}, {"url", "https://x/pull/6"}}).dump()}}}}
             .dump();

  auto run = heal();
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string healed = rev("w");
  EXPECT_EQ(run.out, "healed merged ship PR '" + ship + "' onto origin/main; w is now at " + healed.substr(0, 7) +
                         " (1 unmerged commit(s) transplanted)\n");
  // The new head's parent is the squash itself, so exactly one commit was moved and the shipped
  // one was left behind.
  EXPECT_EQ(rev(healed + "^"), squash) << "the later commit now sits on main";
  EXPECT_EQ(remote_rev("refs/heads/w"), healed) << "a fast-forward of the remote work branch is pushed";
  EXPECT_EQ(remote_rev("refs/heads/" + ship), "");
  EXPECT_EQ(remote_rev("refs/heads/ship/w/missing"), "") << "a merged pull request with an unknown tip is retired";
  EXPECT_TRUE(mission::read_shipped_prs(hub).empty());
  std::string gh_runs = bm::testing::read_text(home.path() / "gh.log");
  // The address comes from the ledger entry, which is the only place that links this ship branch
  // to pull request 6.
  EXPECT_NE(gh_runs.find(R"("args":["pr","view","https://x/pull/6","--json","state,headRefOid,url"])"), std::string::npos)
      << gh_runs;
}

// Two merged ship pull requests in the remote work branch: the one with fewer commits after
// it is healed onto, and both are retired.
TEST_F(PrShipHeal, TheLatestShippedTipIsChosenAndEveryCandidateRetired) {
  git_in(project, {"checkout", "-q", "-b", "w"});
  const std::string first = commit_file("a.txt", "a\n", "first shipped");
  const std::string second = commit_file("b.txt", "b\n", "second shipped");
  commit_file("c.txt", "c\n", "after both");
  git_in(project, {"push", "-q", "origin", "w"});
  const std::string first_ship = "ship/w/" + first.substr(0, 7), second_ship = "ship/w/" + second.substr(0, 7);
  push_ship(first_ship, first);
  push_ship(second_ship, second);
  git_in(project, {"checkout", "-q", "main"});
  write("a.txt", "a\n");
  git_in(project, {"add", "a.txt"});
  // a.txt is already staged, so this one commit takes both files and stands for a squash of both
  // pull requests.
  squash = commit_file("b.txt", "b\n", "Squash of both");
  git_in(project, {"push", "-q", "origin", "main"});
  git_in(project, {"checkout", "-q", "w"});
  git_in(project, {"fetch", "-q", "origin"});
  // Nothing was recorded in the ledger, so both candidates come from gh's list. The older one is
  // listed first, which shows that the choice does not follow the order of the list.
  gh_merged(Json::array({pr(first_ship, first, "https://x/pull/1"), pr(second_ship, second, "https://x/pull/2")}));

  auto run = heal();
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string healed = remote_rev("refs/heads/w");
  // One commit lies after the second tip and two after the first. Both lines of output carry the
  // same ending with 1, because a single move onto main serves both pull requests.
  const std::string tail = "; w is now at " + healed.substr(0, 7) + " (1 unmerged commit(s) transplanted)\n";
  EXPECT_EQ(run.out, "healed merged ship PR '" + second_ship + "' onto origin/main" + tail + "healed merged ship PR '" +
                         first_ship + "' onto origin/main" + tail);
  // The squash is the direct parent, so neither shipped commit was replayed on top of it.
  EXPECT_EQ(rev(healed + "^"), squash);
  EXPECT_EQ(remote_rev("refs/heads/" + first_ship), "");
  EXPECT_EQ(remote_rev("refs/heads/" + second_ship), "");
}

}  // namespace
}  // namespace bm::mcp::testing
