#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desk_fixture.h"
#include "git/change_actions.h"
#include "git/output.h"
#include "support/env.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "agent/session_host.h"
#include "agent/session_record.h"

namespace bm::app::commands {
namespace {

using git::testing::git_try;

class PausedOperationsTest : public DeskRepoTest {
 protected:
  // Two branches that both change the first line of story.txt; main is checked out.
  void diverge(int commits_on_side = 1) {
    repo.write("story.txt", "start\nmiddle\n");
    repo.commit_all("story");
    repo.git({"checkout", "-q", "-b", "side"});
    for (int i = 1; i <= commits_on_side; ++i) {
      repo.write("story.txt", fmt::format("side {}\nmiddle\n", i));
      repo.commit_all(fmt::format("side {}", i));
    }
    repo.git({"checkout", "-q", "main"});
    repo.write("story.txt", "main\nmiddle\n");
    repo.commit_all("main");
  }
  Json paused() { return ok("changes_list", where()).at("paused"); }
};

TEST_F(PausedOperationsTest, NothingPausedAnswersMissing) {
  for (const char* name : {"paused_continue", "paused_abort", "paused_agent"})
    EXPECT_EQ(refused(name, where()), "missing") << name;
  EXPECT_TRUE(hub_changes().empty());
}

TEST_F(PausedOperationsTest, AMergeWithMarkersLeftIsNotContinuedAndGoesOnOnceResolved) {
  diverge();
  EXPECT_FALSE(git_try(repo.path(), {"merge", "side"}).first);
  Json stopped = paused();
  ASSERT_TRUE(stopped.is_object());
  EXPECT_EQ(stopped.at("operation"), "merge");
  EXPECT_EQ(stopped.at("unmerged"), Json::array({"story.txt"}));
  EXPECT_EQ(stopped.at("conflicted"), Json::array({"story.txt"}));

  // Only the separator line left is still a conflict.
  repo.write("story.txt", "main and side\n=======\nmiddle\n");
  EXPECT_EQ(refused("paused_continue", where()), "conflicted");
  EXPECT_TRUE(fs::exists(repo / ".git/MERGE_HEAD"));

  // Resolved but not staged: the command stages it and commits without an editor.
  repo.write("story.txt", "main and side\nmiddle\n");
  EXPECT_TRUE(ok("paused_continue", where()).is_null());
  EXPECT_FALSE(fs::exists(repo / ".git/MERGE_HEAD"));
  EXPECT_TRUE(paused().is_null());
  EXPECT_EQ(repo.git({"rev-list", "--count", "--merges", "HEAD"}), "1\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  ASSERT_EQ(hub_changes().size(), 1u);
  EXPECT_EQ(hub_changes()[0].at("areas"), Json::array({"worktrees"}));
}

TEST_F(PausedOperationsTest, AbortPutsTheFolderBackBeforeTheMerge) {
  diverge();
  const std::string before = repo.head();
  EXPECT_FALSE(git_try(repo.path(), {"merge", "side"}).first);
  EXPECT_TRUE(ok("paused_abort", where()).is_null());
  EXPECT_TRUE(paused().is_null());
  EXPECT_EQ(repo.head(), before);
  EXPECT_EQ(git::testing::read_file(repo / "story.txt"), "main\nmiddle\n");
  EXPECT_EQ(hub_changes().size(), 1u);
}

TEST_F(PausedOperationsTest, ARebaseThatStopsAgainShowsTheNextConflict) {
  diverge(2);
  repo.git({"checkout", "-q", "side"});
  EXPECT_FALSE(git_try(repo.path(), {"rebase", "main"}).first);
  ASSERT_EQ(paused().at("operation"), "rebase");

  repo.write("story.txt", "resolved once\nmiddle\n");
  // Git stops at the next commit and says so; the list then shows where it stands.
  std::string stopped_again = refused("paused_continue", where());
  EXPECT_NE(stopped_again.find("could not apply"), std::string::npos) << stopped_again;
  Json next = paused();
  ASSERT_TRUE(next.is_object()) << "the second side commit conflicts again";
  EXPECT_EQ(next.at("operation"), "rebase");
  EXPECT_EQ(next.at("conflicted"), Json::array({"story.txt"}));

  repo.write("story.txt", "resolved twice\nmiddle\n");
  EXPECT_TRUE(ok("paused_continue", where()).is_null());
  EXPECT_TRUE(paused().is_null());
  EXPECT_EQ(git::testing::read_file(repo / "story.txt"), "resolved twice\nmiddle\n");
  EXPECT_EQ(git::first_line(repo.git({"log", "-1", "--format=%s"})), "side 2");
}

TEST_F(PausedOperationsTest, ACherryPickAndARevertAreContinuedByTheirOwnWord) {
  diverge();
  std::string side = git::first_line(repo.git({"rev-parse", "side"}));
  EXPECT_FALSE(git_try(repo.path(), {"cherry-pick", side}).first);
  EXPECT_EQ(paused().at("operation"), "cherry-pick");
  repo.write("story.txt", "picked\nmiddle\n");
  EXPECT_TRUE(ok("paused_continue", where()).is_null());
  EXPECT_TRUE(paused().is_null());
  EXPECT_EQ(git::first_line(repo.git({"log", "-1", "--format=%s"})), "side 1");

  repo.write("story.txt", "later\nmiddle\n");
  repo.commit_all("later");
  EXPECT_FALSE(git_try(repo.path(), {"revert", "--no-edit", "HEAD~1"}).first);
  EXPECT_EQ(paused().at("operation"), "revert");
  EXPECT_TRUE(ok("paused_abort", where()).is_null());
  EXPECT_TRUE(paused().is_null());
  EXPECT_EQ(git::testing::read_file(repo / "story.txt"), "later\nmiddle\n");
}

TEST_F(PausedOperationsTest, TheAgentHandOffNeedsTheCompanion) {
  diverge();
  EXPECT_FALSE(git_try(repo.path(), {"merge", "side"}).first);
  // The test program has no companion beside it.
  testing::ScopedEnv no_zor("BRINDLEMOR_ZOR", nullptr);
  EXPECT_EQ(refused("paused_agent", where()), "The app has no brindlemor-zor to start terminal sessions with.");
  {
    // The same Korean sentence as every other command that starts a terminal session.
    testing::ScopedEnv ko("BRINDLEMOR_LANGUAGE", "ko");
    EXPECT_EQ(refused("paused_agent", where()), "터미널 세션을 시작할 brindlemor-zor가 앱에 없습니다.");
  }
  std::error_code ec;
  EXPECT_FALSE(fs::exists(system::data_dir() / "sessions", ec) && !fs::is_empty(system::data_dir() / "sessions", ec));
  EXPECT_TRUE(fs::exists(repo / ".git/MERGE_HEAD"));
}

TEST_F(PausedOperationsTest, TheAgentHandOffStartsASessionInTheFolderWithTheConflictRequest) {
  diverge();
  EXPECT_FALSE(git_try(repo.path(), {"merge", "side"}).first);
  // The agent tool is the stand-in under the default engine's name, run by the real companion.
  bm::testing::TempDir tools("bm-tools");
  fs::create_symlink(bm::testing::built_program("bm-fake-agent"), tools.path() / "claude");
  const fs::path argv_file = tools.path() / "argv.json";
  bm::testing::write_file(tools.path() / "script", "cwd\nwait\n");
  const std::string path = tools.path().string() + ":" + std::getenv("PATH");
  bm::testing::write_file(bm::testing::test_home() / ".profile", "PATH=\"" + path + "\"\n");
  testing::ScopedEnv on_path("PATH", path.c_str());
  testing::ScopedEnv zor("BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str());
  testing::ScopedEnv script("BM_FAKE_AGENT_SCRIPT", (tools.path() / "script").c_str());
  testing::ScopedEnv argv("BM_FAKE_AGENT_ARGV", argv_file.c_str());

  Json session = ok("paused_agent", where());
  ASSERT_TRUE(session.is_string()) << session.dump();
  const fs::path folder = system::data_dir() / "sessions" / session.get<std::string>();
  for (int i = 0; i < 200 && !fs::exists(argv_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string args = git::testing::read_file(argv_file);
  const std::string root = git::first_line(repo.git({"rev-parse", "--show-toplevel"}));
  EXPECT_NE(args.find("A git merge stopped on conflicts in " + root + ". Resolve the conflict markers in: story.txt. "),
            std::string::npos)
      << args;
  auto meta = agent::read_session_meta(folder);
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_TRUE(system::same_path(fs::path(meta->value("directory", "")), repo.path())) << meta->dump();
  EXPECT_TRUE(hub_changes().empty()) << "the window opens the session itself";
  if (auto pid = agent::live_host_pid(folder / "sock")) ::kill(*pid, SIGTERM);
}

TEST(ConflictHandoffPrompt, NamesTheFirstTwentyConflictedFiles) {
  git::PausedOperation paused{"rebase", {}, {}};
  for (int i = 0; i < 25; ++i) paused.conflicted.push_back(fmt::format("f{:02}.txt", i));
  paused.unmerged = paused.conflicted;
  std::string prompt = git::conflict_handoff_prompt("/work/repo", paused);
  EXPECT_NE(prompt.find("A git rebase stopped on conflicts in /work/repo. Resolve the conflict markers in: f00.txt, "
                        "f01.txt"),
            std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("f19.txt. Keep the intent"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("f20.txt"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("run git -c core.editor=true rebase --continue and repeat"), std::string::npos);

  // Once nothing holds markers, the unmerged paths are named.
  git::PausedOperation resolved{"merge", {"a.txt", "b.txt"}, {}};
  EXPECT_NE(git::conflict_handoff_prompt("/r", resolved).find("in: a.txt, b.txt. Keep"), std::string::npos);
}

}  // namespace
}  // namespace bm::app::commands
