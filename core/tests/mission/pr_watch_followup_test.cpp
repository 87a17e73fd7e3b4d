// Follow-up missions of the pull-request watch and the conflict self-heal, saved into
// real hub folders from real repositories.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "../git/git_fixture.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/checks/check_queries.h"
#include "mission/pr_watch/conflict.h"
#include "mission/pr_watch/followup.h"
#include "mission/pr_watch/watch_state.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using git::testing::Repo;

// A "#" and digits must follow "mission " directly. The twenty-digit number does not fit 64 bits;
// it is skipped and the search goes on to find 3. "submission #4" counts, because no word boundary
// is asked for.
TEST(PrFollowupText, MissionNumbersAndDocumentLinksAreFoundInText) {
  struct {
    const char* text;
    std::vector<std::int64_t> numbers;
  } numbers[] = {
      {"Mission #12 and mission #12, MISSION #7", {12, 7}},
      {"mission #x and mission # 5", {}},
      {"mission #99999999999999999999 then mission #3", {3}},
      {"submission #4", {4}},
      {"", {}},
  };
  for (const auto& c : numbers) EXPECT_EQ(mission_numbers_in_text(c.text), c.numbers) << c.text;

  // The name loses its ".md", its surrounding spaces and anything after a pipe, and only then are
  // duplicates removed: [[Spec.md]] and [[Spec]] give one "Spec". A link that spans lines, is
  // empty or is never closed gives no name.
  struct {
    const char* text;
    std::vector<std::string> names;
  } links[] = {
      {"See [[Spec.md]] and [[ Plan | the plan ]] and [[Spec]].", {"Spec", "Plan"}},
      {"[[a\nb]] [[]] [[ .md ]] [[ok]]", {"ok"}},
      {"[[first]] then [[unclosed", {"first"}},
      {"no links", {}},
  };
  for (const auto& c : links) EXPECT_EQ(prd_links_in_text(c.text), c.names) << c.text;

  hub::Mission m;
  m.goal = "Build [[goal-doc]]";
  EXPECT_EQ(mission_prd_docs(m), std::vector<std::string>{"goal-doc"});
  // A listed document wins over the links in the goal, and entries that are not strings are
  // skipped.
  m.extra.set("prdDocs", Json::array({1, "listed"}));
  EXPECT_EQ(mission_prd_docs(m), std::vector<std::string>{"listed"});
  m.extra.set("prdDocs", Json::array({1}));
  EXPECT_EQ(mission_prd_docs(m), std::vector<std::string>{"goal-doc"}) << "no name listed: the goal's links";
}

class PrFollowupTest : public ::testing::Test {
 protected:
  bm::testing::TempDir root;
  Repo repo{"shop"};
  // Built from root, so root has to be declared before it. The folder does not exist yet;
  // create_pr_followup has to create it when it saves.
  fs::path hub = root.path() / "hub" / "shop-1";

  // A complete request that a test changes only where needed. The first criterion has no check and
  // the second has one, so both kinds go through the save.
  PrFollowup followup(std::string title) const {
    PrFollowup f;
    f.hub_folder = hub;
    f.repo_folder = repo.path();
    f.target_branch = "ship/w/abc1234";
    f.title = std::move(title);
    f.goal = "Fix it.";
    f.criteria = {followup_criterion(1, "fixed"), followup_criterion(2, "clean", std::string(kCleanTreeCheck))};
    f.kind = "ci-failure";
    return f;
  }
};

TEST_F(PrFollowupTest, SavesAQueuedPlanningMissionWithItsKeys) {
  bm::testing::LogSince log;
  // 84 characters with the spaces. They are trimmed before the length is judged, so the title just
  // fits.
  PrFollowup f = followup("  " + std::string(80, 't') + "  ");
  f.pr_url = "https://github.com/acme/widget/pull/7";
  // The first list holds documents, the second holds items. In the goal "design.md" appears as
  // [[design]] with its file path, while the stored prdDocs keeps the name as it was given.
  f.refs = {{"design.md", "Plan"}, {"item one"}};
  f.extra = {{"selfHeal", true}};
  auto saved = create_pr_followup(f);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->id, 1);
  EXPECT_EQ(saved->title, std::string(80, 't')) << "80 characters stay whole";
  EXPECT_EQ(saved->goal,
            "Fix it.\n\nDocument: [[design]] (read it with `doc_read` name: \"design\", file: docs/design.md)\n\nDocument: "
            "[[Plan]] (read it with `doc_read` name: \"Plan\", file: docs/Plan.md)");
  EXPECT_EQ(saved->status, "planning");
  EXPECT_EQ(saved->queued, true);
  EXPECT_EQ(saved->base_branch, "ship/w/abc1234");
  EXPECT_EQ(saved->base_directory, repo.path().string());
  ASSERT_EQ(saved->criteria.size(), 2u);
  EXPECT_EQ(saved->criteria[1].check, std::string(kCleanTreeCheck));
  EXPECT_FALSE(saved->criteria[0].check);
  EXPECT_GT(saved->created.value_or(0), 8e8) << "seconds since 2001";

  auto stored = hub::read_mission_file(hub, 1);
  ASSERT_TRUE(stored);
  std::vector<std::string> keys;
  for (const auto& [key, value] : stored->extra) keys.push_back(key);
  // Fixed keys first, then those from extra. The list also shows that no further key is written.
  EXPECT_EQ(keys, (std::vector<std::string>{"auto", "prUrl", "prWatchKind", "prdDocs", "prdItems", "selfHeal"}));
  EXPECT_EQ(*stored->extra.find("prdDocs"), Json::array({"design.md", "Plan"}));
  EXPECT_EQ(*stored->extra.find("prdItems"), Json::array({"item one"}));
  EXPECT_EQ(*stored->extra.find("prWatchKind"), "ci-failure");
  EXPECT_TRUE(log.has("pr-watch: queued mission #1 (ci-failure) on base_branch 'ship/w/abc1234' for "
                      "https://github.com/acme/widget/pull/7, keeps 2 document(s) in sync"))
      << log.text();

  // 81 characters become 77 and "..."; items without documents are not carried; the
  // empty address is still stored and logged.
  PrFollowup longer = followup(std::string(81, 'x'));
  // An item is stored only along with a document, so this one leaves neither prdDocs nor prdItems,
  // and the goal gets no document lines.
  longer.refs = {{}, {"lonely item"}};
  auto second = create_pr_followup(longer);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->id, 2);
  EXPECT_EQ(second->title, std::string(77, 'x') + "...");
  EXPECT_EQ(second->goal, "Fix it.");
  EXPECT_FALSE(second->extra.contains("prdDocs"));
  EXPECT_FALSE(second->extra.contains("prdItems"));
  EXPECT_EQ(*second->extra.find("prUrl"), "");
  // The newline right after "for " proves that the address is empty and that no document count
  // follows it.
  EXPECT_TRUE(log.has("queued mission #2 (ci-failure) on base_branch 'ship/w/abc1234' for \n")) << log.text();
}

TEST_F(PrFollowupTest, ThePullRequestsMissionsLendTheirDocumentsAndItems) {
  // A null argument leaves its key out of the mission, which is different from storing an empty
  // list.
  auto saved_with = [&](std::int64_t id, std::string goal, Json docs, Json items) {
    hub::Mission m;
    m.id = id;
    m.title = "m";
    m.goal = std::move(goal);
    m.status = "planning";
    if (!docs.is_null()) m.extra.set("prdDocs", docs);
    if (!items.is_null()) m.extra.set("prdItems", items);
    fs::create_directories(hub / "missions");
    ASSERT_TRUE(hub::save_mission(hub, m));
  };
  // No prdDocs here, so this mission contributes the link in its goal. The blank item must be
  // dropped.
  saved_with(3, "Work on [[Checkout]]", nullptr, Json::array({"pay by card", " "}));
  saved_with(4, "goal", Json::array({"Pricing", "Body doc"}), Json::array({"pay by card", "refunds"}));
  // Documents linked in the text itself come first, then those of mission 4 from the title, then
  // those of mission 3 from the body. "Body doc" and "pay by card" each turn up twice and are kept
  // once. Mission 40 has no file and adds nothing.
  auto refs = mission_refs_of_pr(hub, "Ship mission #4", "Links [[Body doc]].\nAlso Mission #3, mission #40.");
  EXPECT_EQ(refs.docs, (std::vector<std::string>{"Body doc", "Pricing", "Checkout"}));
  EXPECT_EQ(refs.items, (std::vector<std::string>{"pay by card", "refunds"}));
  EXPECT_EQ(mission_refs_of_pr(hub, "", ""), PrMissionRefs{});
}

// A repository whose main and branch "w" both changed the same line of a.txt.
class ConflictTest : public PrFollowupTest {
 protected:
  // The branch starts from the commit with "one", and each side then replaces that line, so git
  // cannot merge the two by itself. The repository ends on main, where the tests expect it.
  void SetUp() override {
    repo.write("a.txt", "one\n");
    repo.commit_all("a");
    repo.git({"checkout", "-q", "-b", "w"});
    repo.write("a.txt", "branch\n");
    branch_commit = repo.commit_all("branch side");
    repo.git({"checkout", "-q", "main"});
    repo.write("a.txt", "main\n");
    base_commit = repo.commit_all("main side");
  }
  // Full commit ids of the two tips. The expected conflict keys are built from them.
  std::string base_commit, branch_commit;
};

TEST_F(ConflictTest, AForecastNamesBothCommitsAndTheFiles) {
  auto forecast = predict_merge_conflict(repo.path(), "main", "w");
  ASSERT_TRUE(forecast);
  // base and head are given by name and by commit, so the forecast stays tied to the exact state
  // it was made for.
  EXPECT_EQ(*forecast, (ConflictForecast{"main", "w", base_commit, branch_commit, {"a.txt"}}));
  EXPECT_EQ(conflict_key(*forecast), "conflict:main@" + base_commit + "..w@" + branch_commit);

  EXPECT_FALSE(predict_merge_conflict(repo.path(), "main", "main")) << "the same commit";
  EXPECT_FALSE(predict_merge_conflict(repo.path(), "main", "nowhere")) << "an unknown name";
  EXPECT_FALSE(predict_merge_conflict(repo.path(), "--output=x", "w")) << "an option is only a name";
  // Had git read the name as an option, it would have written its output to this file.
  EXPECT_FALSE(fs::exists(repo.path() / "x"));
  // Adds a different file and leaves a.txt alone, so both sides merge without a conflict.
  repo.git({"checkout", "-q", "-b", "clean", "main"});
  repo.write("b.txt", "new\n");
  repo.commit_all("b");
  EXPECT_FALSE(predict_merge_conflict(repo.path(), "main", "clean")) << "a clean merge";
}

TEST_F(ConflictTest, SelfHealQueuesOneMissionPerPairOfCommits) {
  bm::testing::LogSince log;
  // Takes the branch first and the base second, the reverse of predict_merge_conflict.
  auto first = conflict_self_heal(hub, repo.path(), "w", "main");
  ASSERT_TRUE(first) << first.error();
  // Two levels: the outer one tells success from error, the inner one whether a mission was
  // queued. Success with an empty inner value means there was nothing to do.
  ASSERT_TRUE(*first);
  const hub::Mission& m = **first;
  const std::string key = "conflict:main@" + base_commit + "..w@" + branch_commit;
  EXPECT_EQ(m.title, "Resolve upcoming merge conflict with main");
  EXPECT_EQ(m.base_branch, "w");
  EXPECT_EQ(m.goal, "Resolve the upcoming merge conflict between `w` and its base `main` before anyone has to.\n\nBase "
                    "`main` is at " + base_commit + " and `w` is at " + branch_commit +
                        ".\n\nConflicting files:\n- `a.txt`\n\nMerge `main` into `w`, keep the intent of both sides, "
                        "run the relevant tests, and commit in English.");
  ASSERT_EQ(m.criteria.size(), 2u);
  EXPECT_EQ(m.criteria[0].text, "`main` merges into `w` without conflicts");
  EXPECT_EQ(m.criteria[1].text, "No conflict markers remain and the working tree is clean");
  EXPECT_EQ(*m.extra.find("prUrl"), "");
  EXPECT_EQ(*m.extra.find("prWatchKind"), "merge-conflict");
  EXPECT_EQ(*m.extra.find("selfHeal"), true);
  EXPECT_EQ(*m.extra.find("conflictKey"), key);
  // The key is saved to the hub folder. That record is what lets the second call below recognise
  // the same conflict.
  EXPECT_EQ(read_pr_watch_state(hub).handled_conflicts, std::vector<std::string>{key});
  EXPECT_TRUE(log.has("self-heal: queued conflict-resolution mission #1 on 'w' for " + key +
                      " (1 file(s)) without asking the user"))
      << log.text();

  auto again = conflict_self_heal(hub, repo.path(), "w", "main");
  ASSERT_TRUE(again) << again.error();
  // The commits have not moved, so the key is equal and the call succeeds without a mission. The
  // missing file 2 below confirms it.
  EXPECT_FALSE(*again);
  EXPECT_TRUE(log.has("self-heal: conflict " + key + " already queued; skipped"));
  EXPECT_FALSE(hub::read_mission_file(hub, 2));

  // A new commit on the branch is a new conflict.
  repo.git({"checkout", "-q", "w"});
  // Still conflicts with main, but the tip of w has a new id and so the key differs. The first key
  // stays, which makes two handled conflicts.
  repo.write("a.txt", "branch again\n");
  repo.commit_all("branch again");
  repo.git({"checkout", "-q", "main"});
  auto moved = conflict_self_heal(hub, repo.path(), "w", "main");
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_TRUE(*moved);
  EXPECT_EQ((*moved)->id, 2);
  EXPECT_EQ(read_pr_watch_state(hub).handled_conflicts.size(), 2u);
}

TEST_F(ConflictTest, AConflictGitHubReportsWithoutFilesSaysSo) {
  PrWatchState state;
  // The head of the pull request is not the branch the follow-up works on: the goal reports the
  // commits of `ship/w/abc1234` but asks for a merge into `w`. The commit ids are invented, and
  // the call queues the mission all the same.
  ConflictForecast forecast{"main", "ship/w/abc1234", "b1", "h1", {}};
  auto queued = queue_conflict_followup(hub, repo.path(), "w", forecast, std::string("https://x/pull/2"), state);
  ASSERT_TRUE(queued) << queued.error();
  // The result holds either the new mission or AlreadyHandled, so the kind has to be checked
  // before it is used.
  auto* m = std::get_if<hub::Mission>(&*queued);
  ASSERT_TRUE(m);
  EXPECT_NE(m->goal.find("before anyone has to. The open PR is https://x/pull/2.\n\nBase `main` is at b1 and "
                         "`ship/w/abc1234` is at h1.\n\nConflicting files:\n(GitHub reports the PR as conflicting; run "
                         "the merge to list the files)\n\nMerge `main` into `w`,"),
            std::string::npos)
      << m->goal;
  EXPECT_EQ(state.handled_conflicts, std::vector<std::string>{"conflict:main@b1..ship/w/abc1234@h1"});
  EXPECT_FALSE(fs::exists(hub / "pr-watch.json")) << "the caller saves the state";
  // The address is missing this time, but it is no part of the key. The state object in memory
  // already has the key, although nothing was written to disk.
  auto twice = queue_conflict_followup(hub, repo.path(), "w", forecast, std::nullopt, state);
  ASSERT_TRUE(twice);
  EXPECT_TRUE(std::holds_alternative<AlreadyHandled>(*twice));

  // A mission that cannot be saved leaves no key behind.
  bm::testing::TempDir other;
  const fs::path blocked = other.path() / "hub";
  // A plain file stands where the hub folder should be, so no mission folder can be created below
  // it and the save has to fail.
  std::ofstream(blocked) << "a file, not a folder";
  PrWatchState untouched;
  auto failed = queue_conflict_followup(blocked, repo.path(), "w", forecast, std::nullopt, untouched);
  EXPECT_FALSE(failed);
  // The key may be recorded only once the mission is saved. Otherwise the conflict would count as
  // handled and a later attempt would skip it, with no mission to resolve it.
  EXPECT_TRUE(untouched.handled_conflicts.empty());
}

}  // namespace
}  // namespace bm::mission
