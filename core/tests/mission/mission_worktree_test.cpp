/*
 * Runs open_mission_worktree against a real git repository and a hub folder. The fixture commits
 * one file and saves mission 1 on base branch main, so each test starts from a planning mission
 * that has no branch or worktree yet. The tests then read three places back: the stored mission
 * file, git's own branch and worktree lists, and the log text added since a remembered length.
 * Between them they cover callers racing for one mission, branch names already in use, a missing
 * ticket and missions that must be refused.
 */
#include "mission/worktrees/mission_worktree.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "git/git_fixture.h"
#include "git/output.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/launch/start_claim.h"
#include "mission/mission_test_support.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using git::testing::git_ok;

class OpenWorktreeTest : public mission::testing::ProjectHubTest {
 public:
  void SetUp() override {
    ProjectHubTest::SetUp();
    repo.write("app.txt", "one\n");
    repo.commit_all("start");
    auto m = mission::testing::plain_mission(1, "planning");
    m.base_branch = "main";
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  }
  // Reads from disk on each call, so it shows what was saved and not what a call returned. The
  // result is dereferenced unchecked, so the mission file must exist.
  hub::Mission stored(std::int64_t id = 1) { return *hub::read_mission_file(hub.hub_folder, id); }
  std::string ticket() { return hub::issue_ticket_key(hub.hub_folder, 1).value_or("<none>"); }
  std::size_t count(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  std::vector<std::string> mission_worktrees() {
    std::vector<std::string> listed;
    std::istringstream lines(git_ok(repo.path(), {"worktree", "list", "--porcelain"}));
    // In the porcelain listing a worktree with a checked-out branch has a "branch refs/heads/..."
    // line. Leaving out main drops the repository's own checkout, so only worktrees opened for
    // missions remain.
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("branch ") && line != "branch refs/heads/main") listed.push_back(line);
    return listed;
  }
};

TEST_F(OpenWorktreeTest, EightCallersAtOnceGetOneBranchAndOneWorktree) {
  // Held first, so that every caller has to wait its turn.
  auto key = mission::start_key(hub.hub_folder, 1);
  mission::take_worktree_claim(key, 1);
  constexpr int kCallers = 8;
  std::vector<std::expected<hub::Mission, std::string>> results(kCallers,
                                                                     std::unexpected(std::string("not run")));
  auto before = git::testing::log_text();
  // One place more than the callers: the test thread is the ninth party, so no caller starts
  // before all eight threads exist.
  std::barrier start(kCallers + 1);
  {
    // The closing brace joins the threads, so results is complete when it is read below. The claim
    // has to be released inside the block, since the callers being joined are waiting for it.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i)
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = open_mission_worktree(hub, 1);
      });
    start.arrive_and_wait();
    // Every caller logs its wait before the claim is given back.
    for (int tries = 0; tries < 200 && count(git::testing::log_text().substr(before.size()),
                                             "mission 1 waits: its worktree is already being opened") < kCallers;
         ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mission::release_worktree_claim(key);
  }
  auto log = git::testing::log_text().substr(before.size());
  EXPECT_GE(count(log, "mission 1 waits: its worktree is already being opened"), std::size_t(kCallers));
  // One of the eight does the opening; the other seven must find the worktree already there.
  EXPECT_EQ(count(log, "mission 1 already open at "), std::size_t(kCallers - 1));
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->directory, results[0]->directory);
    EXPECT_EQ(result->branch, results[0]->branch);
  }
  auto m = stored();
  EXPECT_EQ(m.branch, ticket());
  EXPECT_TRUE(fs::is_directory(*m.directory));
  EXPECT_EQ(m.base_branch, "main");
  EXPECT_EQ(m.base_directory, git::plain_path_string(repo.path()));
  EXPECT_EQ(mission_worktrees(), std::vector<std::string>{"branch refs/heads/" + ticket()});
}

TEST_F(OpenWorktreeTest, ATakenBranchNameGetsTheNextFreeSuffix) {
  ASSERT_TRUE(open_mission_worktree(hub, 1));  // links the ticket and opens its branch
  auto key = ticket();
  // A second mission whose ticket key is already a branch, and so is key-2.
  git_ok(repo.path(), {"worktree", "remove", "--force", *stored().directory});
  // Removing a worktree leaves its branch in git. Clearing both fields makes the mission look
  // unopened while the name equal to its ticket key stays taken. With key-2 created by hand below,
  // the first free name is key-3.
  auto edited = stored();
  edited.directory.reset();
  edited.branch.reset();
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(edited)));
  git_ok(repo.path(), {"branch", key + "-2"});
  auto opened = open_mission_worktree(hub, 1);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->branch, key + "-3");
}

TEST_F(OpenWorktreeTest, AMissionWithoutATicketGetsOneBeforeItsWorktree) {
  // Its card is gone, as for a mission made before the board kept one for each.
  fs::remove_all(hub.hub_folder / "issues");
  ASSERT_EQ(ticket(), "<none>");
  auto before = git::testing::log_text();
  auto opened = open_mission_worktree(hub, 1);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_NE(ticket(), "<none>");
  // The ticket is read after the call, so the expected message holds the key that was just issued.
  EXPECT_NE(git::testing::log_text().substr(before.size()).find(
                fmt::format("mission 1 had no linked board ticket yet; synced {} before opening worktree", ticket())),
            std::string::npos);
  EXPECT_EQ(opened->branch, ticket());
}

TEST_F(OpenWorktreeTest, RefusedMissionsCreateNothing) {
  struct Case {
    const char* name;
    std::function<void(hub::Mission&)> edit;
    std::string error;
  } cases[] = {
      {"paused", [](hub::Mission& m) { m.paused = true; }, "This mission is paused. Resume it first."},
      {"waiting", [](hub::Mission& m) { m.status = "waiting"; },
       "This mission is waiting. Move its ticket back to todo first."},
      {"merged", [](hub::Mission& m) { m.status = "merged"; }, "Mission 1 is merged."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = stored();
    // The previous case left its edit in the file, so both fields go back to a mission that may be
    // opened before the next edit is applied.
    m.status = "planning";
    m.paused.reset();
    c.edit(m);
    // Written as is: saving would bring a waiting status back in step with its ticket.
    auto file = hub::mission_file_path(hub.hub_folder, 1);
    git::testing::write_file(file, hub::encode_mission(m));
    // The raw text is compared, so even a rewrite that changes only the formatting would fail the
    // test.
    auto before = git::testing::read_file(file);
    auto branches = git_ok(repo.path(), {"branch", "--list"});
    auto opened = open_mission_worktree(hub, 1);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_EQ(git::testing::read_file(file), before);
    EXPECT_EQ(git_ok(repo.path(), {"branch", "--list"}), branches);
    EXPECT_TRUE(mission_worktrees().empty());
  }
  // No mission 9 was saved; the error has to come back as a value here too.
  EXPECT_EQ(open_mission_worktree(hub, 9).error(), "There is no mission 9.");
}

}  // namespace
}  // namespace bm::mission
