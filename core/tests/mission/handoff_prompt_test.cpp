/*
 * These tests fix the wording and order of the prompts that start, resume or review a mission's
 * session. The fixture prepares a project, an issue and a mission; each test then changes mission
 * fields, repository files or comments and compares the text that results. The larger prompts are
 * composed from smaller ones: the prompt after a usage limit puts a review in front of the
 * first-start or take-over prompt, depending on status, and the take-over prompt ends with a clash
 * or merge check note when there is one. Many comparisons cover whole sentences, so a changed
 * space or word breaks them.
 */
#include "mission/launch/handoff_prompt.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "../hub/record_test_support.h"
#include "hub/issue_store.h"
#include "mission/checks/merge_check_note.h"
#include "mission_test_support.h"
#include "support/env.h"

namespace bm::mission {
namespace {

using namespace testing;

class HandoffPrompt : public testing::ProjectHubTest {
 protected:
  hub::Issue issue;
  hub::Mission mission = testing::plain_mission(7);
  std::string ticket;
  // The base SetUp runs first because the hub folder is used right after it. The ticket is built
  // from the project's own prefix and the issue id, so expectations don't hard-code either.
  void SetUp() override {
    ProjectHubTest::SetUp();
    auto made = hub::create_issue(hub.hub_folder, "Login page", "body", "Me");
    ASSERT_TRUE(made) << made.error();
    issue = *made;
    ticket = fmt::format("{}-{}", hub::ticket_prefix(hub.hub_folder), issue.id);
    // The padding is deliberate: prompts must show the name trimmed, as 'Shop'.
    write_bytes(hub.hub_folder / "name", "  Shop  \n");
    mission.title = "Login";
    // Line breaks, tabs and runs of spaces must collapse, so the prompts quote this goal as "Add a
    // login page with a form".
    mission.goal = "Add a login\n\n  page   with\ta form";
  }
};

TEST_F(HandoffPrompt, DecideYourselfCarriesRequestCommentsFolderAndGoalLoop) {
  // Twelve comments go in but only the last ten are quoted, "note 3" to "note 12", each with its
  // line break turned into a space.
  for (int i = 1; i <= 12; ++i)
    ASSERT_TRUE(hub::add_issue_comment(hub.hub_folder, issue.id, "Me", fmt::format("note\n {}", i), false));
  // These three comments and Bob's are newer than the user's notes but must not be quoted. They
  // have to be filtered out before the cut to ten; otherwise they would take four of the places
  // and the quotes would start later than "note 3".
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(hub::add_issue_comment(hub.hub_folder, issue.id, "Me", "app", true));
  ASSERT_TRUE(hub::add_issue_comment(hub.hub_folder, issue.id, "Bob", "other", false));
  // The comments were added through the store, so the copy made in SetUp doesn't have them and
  // must be read again. Only one issue exists here, so the first record is the right one.
  issue = *hub::read_issue_records(hub.hub_folder).begin();
  mission.directory = "/wt/7";
  mission.branch = "mission-7";
  // This flag alone brings in the Goal loop sentence near the end of the prompt; a later test
  // checks that it is absent without the flag.
  mission.extra.set("goalLoop", true);
  std::string prompt = decide_yourself_prompt(hub, issue, mission);
  EXPECT_EQ(prompt,
            ticket +
                " of the project 'Shop' is yours to take from start to end in this one session. What the user asked "
                "for: \"Add a login page with a form\". Work in the user's comments too: \"note 3\", \"note 4\", "
                "\"note 5\", \"note 6\", \"note 7\", \"note 8\", \"note 9\", \"note 10\", \"note 11\", \"note 12\". "
                "This project does not have AGENTS.md, CLAUDE.md, or MEMORY.md yet; follow Brindlemor's global rules "
                "and create MEMORY.md (with its immutable 100-line rule 1) and commit it if durable preferences "
                "arise. This session was opened in the folder /wt/7 (branch mission-7), made for this work alone. "
                "Pass 7 as id to mission_get, mission_define, mission_finish and mission_progress. Ask the user "
                "nothing; decide everything by your own recommendation. 1) Read the code to learn what happens now. "
                "2) Set three to five completion criteria yourself and record them with the brindlemor server's "
                "mission_define. A criterion is one short sentence about behavior that can be observed, each with a "
                "check: a shell command that ends with status 0 only when it holds. 3) Do all the work in this "
                "session and run every check yourself; right before finishing, run them all once with the brindlemor "
                "server's mission_check, whose passes the merge gate reuses instead of running them again. 4) When "
                "every criterion is met, call mission_finish with what changed in a sentence or two and end your "
                "turn. Finish everything requested in this single mission; never split or defer remaining work to "
                "mission_create or next. Use mission_finish's next only for separate out-of-scope follow-ups. This "
                "mission is in Goal loop mode: do not stop until every completion criterion passes real execution "
                "and your self-audit finds no gaps. Do not merge yourself. Write every commit message in English, "
                "the first line as '[" +
                ticket + "] feat: what you built'.");
  EXPECT_EQ(log_count(fmt::format("#{} first request: 10 user comment(s)", issue.id)), 1u);
}

TEST_F(HandoffPrompt, ProjectContextFollowsAttachmentsInTheWorkFolder) {
  repo.write("AGENTS.md", "rules");
  repo.write("CLAUDE.md", "rules");
  // The goal names both a GitHub login and a budget, yet only 'budget' is expected as information
  // the user must supply. MEMORY.md already has a line about GitHub. With all three instruction
  // files present, the prompt goes straight from the attachments to the map.
  repo.write("MEMORY.md", "- GitHub org: acme\n");
  write_bytes(hub.hub_folder / "archmap" / "map.json",
              R"({"commit":"c","updatedAt":5,"day":"d","totalFiles":1,"totalLines":2,"ir":{"nodes":[{"id":"a","label":"a"}]}})");
  mission.goal = "Deploy with my GitHub login and the budget";
  // Only non-empty strings are listed as attachments, so the empty entry and the number 3 are
  // dropped without an error.
  mission.extra.set("attachments", Json::array({"/tmp/a.png", "", 3}));
  std::string prompt = ask_first_prompt(hub, issue, mission);
  EXPECT_NE(prompt.find("\"Deploy with my GitHub login and the budget\".  Attached files: /tmp/a.png."
                        "Before searching the code, read the project's architecture map with arch_map_read to learn "
                        "the parts and their folders. This goal seems to need information only the user has: "
                        "'budget'."),
            std::string::npos)
      << prompt;
  EXPECT_TRUE(prompt.starts_with("Take on " + ticket + " in project 'Shop'."));
  EXPECT_EQ(prompt.find("Goal loop"), std::string::npos);
  EXPECT_NE(prompt.find("This session was opened in . Pass 7 as id"), std::string::npos);
}

TEST_F(HandoffPrompt, InstructionFileNoticeFollowsTheFilesTheEngineReadsByItself) {
  // Claude Code reads CLAUDE.md and Codex AGENTS.md by themselves; only the counterpart
  // file the engine would miss is named.
  repo.write("AGENTS.md", "rules");
  const std::string notice = "This project is missing some default instruction files; read AGENTS.md before starting "
                             "work. ";
  // The mission's engine decides before its agent name does: codex with agent "Claude" gets no
  // notice about AGENTS.md. Without an engine, the agent name is used, even with a leading space.
  // With neither, nothing is named.
  struct Case {
    std::optional<std::string> engine, agent;
    bool named;
  } cases[] = {
      {"claude", std::nullopt, true},
      {std::nullopt, " Claude Code", true},
      {"codex", "Claude", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    hub::Mission asked = mission;
    if (c.engine) asked.extra.set("engine", *c.engine);
    asked.agent = c.agent;
    std::string prompt = ask_first_prompt(hub, issue, asked);
    EXPECT_EQ(prompt.find(notice) != std::string::npos, c.named) << c.engine.value_or("-") << " " << prompt;
    if (!c.named) {
      // The check is wider than the exact notice, so a differently worded one about instruction
      // files would also be caught.
      EXPECT_EQ(prompt.find("instruction files"), std::string::npos) << prompt;
    }
  }
}

TEST_F(HandoffPrompt, TheBriefOfRelatedFilesComesBeforeTheProjectContext) {
  auto earlier = hub::create_issue(hub.hub_folder, "Login form checks", "", "Me");
  ASSERT_TRUE(earlier) << earlier.error();
  // The earlier issue is given a mission and written back before the prompt is built, so that it
  // stands as work already done.
  earlier->mission = 3;
  ASSERT_TRUE(hub::write_issue(hub.hub_folder, *earlier));
  std::string prefix = hub::ticket_prefix(hub.hub_folder);
  repo.write("src/login_form.cpp", "form\n");
  // The ticket in the commit subject ties the changed file to the earlier issue, whose title
  // shares "login" and "form" with the goal.
  repo.commit_all(fmt::format("[{}-{}] Login form checks", prefix, earlier->id));
  repo.write("src/unrelated.cpp", "x\n");
  // This commit carries another ticket number and an unrelated subject. The expected sentence ends
  // right after src/login_form.cpp, so listing this file too would fail the test.
  repo.commit_all(fmt::format("[{}-{}] Payment screen", prefix, earlier->id + 1));

  std::string prompt = decide_yourself_prompt(hub, issue, mission);
  EXPECT_NE(prompt.find("\"Add a login page with a form\". Files the earlier work closest to this goal changed; "
                        "start reading here before searching the repository: src/login_form.cpp. This project does "
                        "not have AGENTS.md"),
            std::string::npos)
      << prompt;
}

TEST_F(HandoffPrompt, TakeOverOfARunningMissionEndsWithItsNote) {
  mission.status = "running";
  // The prompt without any note is kept as the baseline. Later comparisons are this text plus a
  // line break and the note, which proves that a note is only appended and changes nothing before
  // it.
  std::string plain = take_over_prompt(hub, issue, mission);
  EXPECT_TRUE(plain.starts_with("Take over " + ticket + ". The session before you closed before finishing. Pass 7"));
  EXPECT_TRUE(plain.ends_with("Do not merge yourself.")) << plain;

  mission.conflict = true;
  mission.base_branch = "brindlemor-work";
  EXPECT_EQ(take_over_prompt(hub, issue, mission),
            plain + "\nmission 7 clashes with 'brindlemor-work' in brindlemor-work. Run git merge brindlemor-work in "
                    "this folder, settle the clash, commit, test and call mission_finish again with 7 as id.");
  // A stored conflict text replaces the generated clash note completely; the two are not joined.
  mission.extra.set("conflictSaid", "Settle it.");
  EXPECT_EQ(take_over_prompt(hub, issue, mission), plain + "\nSettle it.");
  // Once the mission is finished there is no note, although conflict and conflictSaid are both
  // still set.
  mission.finished = true;
  EXPECT_EQ(conflict_note(mission), std::nullopt);
}

TEST_F(HandoffPrompt, AfterALimitThePlanningMissionStartsOverWithTheReview) {
  const std::string review =
      "Review the work already in this worktree with git status, git diff, git diff --staged, and git log. ";
  // While the mission still has the fixture's initial status, there is no session to take over, so
  // the full first prompt follows the review.
  EXPECT_EQ(after_limit_prompt(hub, issue, mission),
            "The previous agent reached its usage limit. " + review + decide_yourself_prompt(hub, issue, mission));
  // For a running mission the sentence about the usage limit is dropped and the take-over prompt
  // follows the review directly.
  mission.status = "running";
  EXPECT_EQ(after_limit_prompt(hub, issue, mission), review + take_over_prompt(hub, issue, mission));
  // A waiting mission gets another ending: instead of stopping at the merge rule, the prompt
  // closes by pointing at what the folder may already hold.
  mission.status = "waiting";
  EXPECT_TRUE(take_over_prompt(hub, issue, mission)
                  .ends_with("] feat: what you built'. The session before you stopped before finishing this "
                             "mission. This folder may hold what it did: look at git status and git diff first."));
}

TEST_F(HandoffPrompt, CriteriaRecordedAndCommentAndReviewTexts) {
  // With a criterion on the mission, the opening asks the session to finish the work, not to take
  // it from start to end.
  mission.criteria.push_back(testing::criterion(1, "works"));
  EXPECT_TRUE(criteria_recorded_prompt(hub, issue, mission)
                  .starts_with(ticket + " of the project 'Shop' is yours to finish in this session. What was asked "
                                        "for: \"Add a login page with a form\". "));
  // The title has a line break and double spaces, and both the review and the comment prompt must
  // quote it on one line as "Fix the nav".
  issue.title = "Fix\n the  nav";
  EXPECT_EQ(review_prompt(issue),
            fmt::format("Issue #{} \"Fix the nav\" is finished and waits for review. Review this work. Do not redo "
                        "it. Read the issue and its comments with the brindlemor server's issue_get and check that the "
                        "results named in the comments (changed files, documents) do what was asked. Change no file. "
                        "Say what you checked and what you found in a comment with issue_update. Set the status back "
                        "to doing when something has to be fixed, and to done when nothing does.",
                        issue.id));
  // The comment is trimmed and folded in the same way, so " make it\nblue " is quoted as "make it
  // blue".
  EXPECT_EQ(comment_prompt(hub, issue, " make it\nblue ", mission),
            fmt::format("The user commented on issue #{} \"Fix the nav\": \"make it blue\". Make the change it asks "
                        "for. Then check the completion criteria of {} again and call mission_finish, with 7 as id.",
                        issue.id, ticket));
  // Without a mission there are no criteria to check and no id to finish with, so the ending asks
  // for an issue status and a comment instead.
  EXPECT_TRUE(comment_prompt(hub, issue, "x", std::nullopt)
                  .ends_with("When done, set the status to review with issue_update and say in a comment what you "
                             "changed."));
}

TEST_F(HandoffPrompt, KoreanTextsHaveTheirParticlesSettled) {
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  mission.base_branch = "main";
  // Korean particles depend on the final sound of the word before them. The number 7 is read with
  // a closing consonant, so it must take 이 as subject and 을 as object, with no unresolved pair
  // left in the text.
  EXPECT_EQ(clash_note("mission 7", mission, {"a.txt", "b.txt"}),
            "mission 7이 'main'와 a.txt, b.txt에서 충돌합니다. 이 폴더에서 git merge main를 실행해 충돌을 해결하고 "
            "커밋한 뒤 테스트하고 mission_finish를 다시 불러 주세요. id에는 7을 넣으세요.");
  std::string prompt = decide_yourself_prompt(hub, issue, mission);
  // The Korean sentence puts the project before the ticket, the reverse of the English opening, so
  // the text can't be built by swapping single words.
  EXPECT_TRUE(prompt.starts_with("'Shop' 프로젝트의 " + ticket)) << prompt;
  EXPECT_NE(prompt.find("id에는 7을 넣으세요."), std::string::npos);
}

TEST(PromptFilePaths, KeepRelativeFilePathsOnly) {
  // Title and body are scanned in that order. Commas, brackets and full stops around a path are
  // stripped, the web address and the absolute path are skipped, docs/readme is dropped for having
  // no extension, and the repeated lib/a.h is kept once.
  EXPECT_EQ(prompt_file_paths("Fix src/app/main.cc,", "see (web/ui/page.tsx). and https://x.io/a.html /etc/x.conf "
                                                       "docs/readme lib/a.h lib/a.h a/b.c"),
            (std::vector<std::string>{"src/app/main.cc", "web/ui/page.tsx", "lib/a.h", "a/b.c"}));
  std::string many;
  // Ten different valid paths, d/f0.c to d/f9.c, go in and eight come out, so the list is capped.
  for (int i = 0; i < 10; ++i) many += fmt::format("d/f{}.c ", i);
  EXPECT_EQ(prompt_file_paths("", many).size(), 8u);
}

TEST_F(HandoffPrompt, MergeCheckNoteNeedsBothRunsFailedAtTheCurrentCommit) {
  // The note is read from the .git folder of the mission's own directory, so the mission must
  // point at the repository where the result file is written.
  mission.directory = repo.path().string();
  const std::string head = repo.head();
  // Only the commit and the "both" flag vary between calls; the other fields stay fixed, so a
  // missing note can be put down to one of those two.
  auto record = [&](const std::string& sha, bool both) {
    write_bytes(repo.path() / ".git" / "bm-gate-repeat.json",
                Json{{"sha", sha}, {"runs", 2}, {"both", both}, {"checks", {"unit", "lint"}}, {"cause", "boom"},
                     {"beside", {"slow"}}, {"at", 1.5}, {"told", false}}
                    .dump());
  };
  EXPECT_EQ(mission::merge_check_note(hub, mission), std::nullopt);
  record(head, true);
  // Checks that failed in both runs are named with their cause, while "slow" from "beside" is
  // listed apart as no failure of this work.
  EXPECT_EQ(mission::merge_check_note(hub, mission),
            fmt::format("mission 7's merge check failed in both runs at {}: unit, lint. Cause: boom. Fix it in this "
                        "folder (run the failing check alone: sh scripts/<check>), commit, confirm with mission_check "
                        "and call mission_finish again with 7 as id. Failed only beside others and passed alone (not a "
                        "failure of this work): slow.",
                        head));
  mission.status = "running";
  // The merge check note is appended after a line break, just as the clash note is.
  EXPECT_TRUE(take_over_prompt(hub, issue, mission).ends_with("Do not merge yourself.\n" +
                                                              *mission::merge_check_note(hub, mission)));
  // One failure out of two runs is not enough, even at the current commit.
  record(head, false);
  EXPECT_EQ(mission::merge_check_note(hub, mission), std::nullopt);
  // Both runs failed here, but at a commit that isn't the current head, so the result is stale and
  // gives no note.
  record("0000", true);
  EXPECT_EQ(mission::merge_check_note(hub, mission), std::nullopt);
}

}  // namespace
}  // namespace bm::mission
