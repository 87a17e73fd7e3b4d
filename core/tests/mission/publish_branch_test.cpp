// Pushing merged branches to a real bare remote, and the timer's retries of pushes that
// failed for network reasons, with the queue's clock moved on instead of waited for.
#include "mission/publish/publish_branch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "publish_test_support.h"
#include "support/env.h"
#include "test_names.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// The limit is read from the environment at each call, so every case can set its own. Blanks
// around the number and a leading plus are accepted, which makes " +90000 " 90 seconds, while
// zero, a negative number, a word and an unset variable fall back to 60 seconds.
TEST(PushTimeout, ReadsMillisecondsWithSixtySecondsOtherwise) {
  struct Case {
    const char* value;
    std::chrono::milliseconds limit;
  } cases[] = {{"1500", 1500ms}, {" +90000 ", 90s}, {"0", 60s}, {"-5", 60s}, {"soon", 60s}, {nullptr, 60s}};
  for (const auto& c : cases) {
    bm::testing::ScopedEnv env("BRINDLEMOR_PUSH_TIMEOUT_MS", c.value);
    EXPECT_EQ(push_timeout(), c.limit) << (c.value ? c.value : "(unset)");
  }
}

// The answer decides what happens to a failed push: network trouble leads to a later retry, a
// rejection or a missing repository does not. The timeout's own sentence counts as network trouble
// too.
TEST(NetworkFailure, KnowsTheNetworkPhrasesInAnyCase) {
  EXPECT_TRUE(is_network_failure("fatal: unable to access 'https://x/': Could not resolve host: x"));
  EXPECT_TRUE(is_network_failure("git push timed out after 60.0s"));
  EXPECT_TRUE(is_network_failure("fatal: the remote end hung up unexpectedly"));
  EXPECT_FALSE(is_network_failure(" ! [rejected]        main -> main (non-fast-forward)"));
  EXPECT_FALSE(is_network_failure("fatal: '/x' does not appear to be a git repository"));
}

TEST(FolderKey, NamesTheSameFolderHoweverWritten) {
  bm::testing::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_symlink(dir / "a", dir / "link");
  // The expected side is resolved as well, because the temporary folder may itself be reached
  // through a link. A path that does not exist cannot be resolved and comes back as it was given.
  EXPECT_EQ(folder_key(dir / "link"), fs::canonical(dir / "a"));
  EXPECT_EQ(folder_key(dir / "gone"), dir / "gone");
  // Doubled and trailing slashes do not count, a shared beginning such as /x/y in /x/yz is no
  // match, and a relative path differs from an absolute one.
  EXPECT_TRUE(same_folder_key("/x//y/", "/x/y"));
  EXPECT_FALSE(same_folder_key("/x/y", "/x/yz"));
  EXPECT_FALSE(same_folder_key("x/y", "/x/y"));
}

TEST(RemoteForBranch, ConfiguredThenOriginThenTheOnlyOne) {
  Repo repo;
  EXPECT_EQ(remote_for_branch("main", repo.path()), std::nullopt);
  repo.git({"remote", "add", "upstream", "/nowhere/u"});
  EXPECT_EQ(remote_for_branch("main", repo.path()), "upstream");
  repo.git({"remote", "add", "fork", "/nowhere/f"});
  EXPECT_EQ(remote_for_branch("main", repo.path()), std::nullopt) << "two remotes, neither origin";
  repo.git({"remote", "add", "origin", "/nowhere/o"});
  EXPECT_EQ(remote_for_branch("main", repo.path()), "origin");
  // Git itself writes a dot here for a branch that tracks a local one, so the value must be passed
  // over and the choice fall back to origin.
  repo.git({"config", "branch.main.remote", "."});
  EXPECT_EQ(remote_for_branch("main", repo.path()), "origin") << "a dot is no remote";
  repo.git({"config", "branch.main.remote", "fork"});
  EXPECT_EQ(remote_for_branch("main", repo.path()), "fork");
}

// The queue of offline pushes belongs to the process and not to a repository, so the fixture
// empties it on both sides of a test; an entry left behind would show up in the next test's
// counts.
class Publish : public ::testing::Test {
 protected:
  RemoteRepo remote;
  // Refers into remote, so remote has to stay declared first.
  Repo& work = remote.work;

  void SetUp() override { clear_offline_pushes_for_testing(); }
  void TearDown() override { clear_offline_pushes_for_testing(); }

  // A local branch "topic" whose upstream is origin/feature/x, one commit ahead.
  std::string topic_ahead() {
    work.git({"checkout", "-q", "-b", "topic"});
    // This push creates the tracking ref that the next line needs. As the names differ, a push
    // under the local name would leave a remote branch "topic" that the tests can notice.
    work.git({"push", "-q", "origin", "topic:feature/x"});
    work.git({"branch", "-q", "--set-upstream-to=origin/feature/x"});
    work.write("topic.txt", "more\n");
    return work.commit_all("topic work");
  }
};

TEST_F(Publish, ABranchGoesToItsUpstreamUnderTheUpstreamsName) {
  std::string tip = topic_ahead();
  std::string added = logged_by([&] { push_work_branch("topic", work.path()); });
  EXPECT_EQ(remote.remote_head("feature/x"), tip);
  EXPECT_EQ(remote.remote_head("topic"), "");
  EXPECT_NE(added.find("publish: 'topic' pushed to origin/feature/x"), std::string::npos) << added;
  EXPECT_EQ(resolve_push_target("topic", work.path()), (PushTarget{"origin", "feature/x"}));
}

TEST_F(Publish, WithoutUpstreamOnlyARemoteNamesakeIsPushedTo) {
  work.git({"branch", "side"});
  work.git({"push", "-q", "origin", "side"});  // no upstream recorded
  work.git({"checkout", "-q", "side"});
  work.write("side.txt", "s\n");
  std::string tip = work.commit_all("side work");
  std::string added = logged_by([&] { push_work_branch("side", work.path()); });
  EXPECT_EQ(remote.remote_head("side"), tip);
  EXPECT_NE(added.find("'side' tracks nothing; origin/side exists, so it goes there"), std::string::npos) << added;

  // The new branch starts from side but gets no upstream, and no remote branch has its name, so
  // there is no target and the call pushes nothing.
  work.git({"checkout", "-q", "-b", "lonely"});
  work.write("lonely.txt", "l\n");
  work.commit_all("lonely work");
  added = logged_by([&] { push_work_branch("lonely", work.path()); });
  EXPECT_EQ(remote.remote_head("lonely"), "");
  EXPECT_EQ(added.find("lonely"), std::string::npos) << "nothing is logged: " << added;
}

TEST_F(Publish, AnUpstreamWithoutARemotePartFallsThroughToTheRemotesNamesake) {
  work.git({"branch", "local-up"});
  work.git({"push", "-q", "origin", "local-up"});
  // Tracking a local branch: the upstream reads "main", which names no remote.
  work.git({"branch", "-q", "--set-upstream-to=main", "local-up"});
  work.git({"checkout", "-q", "local-up"});
  work.write("up.txt", "u\n");
  std::string tip = work.commit_all("local-up work");
  EXPECT_EQ(resolve_push_target("local-up", work.path()), (PushTarget{"origin", "local-up"}));
  push_work_branch("local-up", work.path());
  EXPECT_EQ(remote.remote_head("local-up"), tip);
  // Taking the upstream's name "main" for the destination would have moved the remote's main to
  // this commit.
  EXPECT_NE(remote.remote_head("main"), tip);
}

TEST_F(Publish, ARejectedPushIsNotQueued) {
  topic_ahead();
  // The remote moves on, so the local branch is no longer a fast-forward of it.
  bm::git::testing::Repo other{"other"};
  other.git({"fetch", "-q", remote.bare().string(), "feature/x"});
  other.git({"checkout", "-q", "-B", "x", "FETCH_HEAD"});
  other.write("else.txt", "e\n");
  std::string theirs = other.commit_all("elsewhere");
  other.git({"push", "-q", remote.bare().string(), "x:feature/x"});
  push_work_branch("topic", work.path());
  EXPECT_EQ(remote.remote_head("feature/x"), theirs) << "no force";
  EXPECT_TRUE(offline_pushes_for_testing().empty());
}

TEST_F(Publish, ANetworkFailureIsRetriedByTheTimerUntilItGoesThrough) {
  std::string tip = topic_ahead();
  // The queue keeps the remote's name, and the address behind it is looked up again at a retry.
  // That is why changing origin's address here and below decides how later tries end.
  remote.cut_network();
  std::string added = logged_by([&] {
    push_work_branch("topic", work.path());
    push_work_branch("topic", work.path());  // a second failure refreshes the same entry
  });
  auto queued = offline_pushes_for_testing();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].branch, "topic");
  EXPECT_EQ(queued[0].remote, "origin");
  EXPECT_EQ(queued[0].remote_branch, "feature/x");
  EXPECT_EQ(queued[0].failed_retries, 0u);
  EXPECT_EQ(queued[0].folder, fs::canonical(work.path()));
  std::string line = "queued offline push retry for 'topic' -> origin/feature/x";
  ASSERT_NE(added.find(line), std::string::npos) << added;
  EXPECT_EQ(added.find(line, added.find(line) + 1), std::string::npos) << "queued once";

  // The return value counts pushes that got through, so both a round with nothing due and a failed
  // retry give 0; the log and the remote tell them apart.
  EXPECT_EQ(retry_offline_pushes(), 0u) << "not due yet";
  // Moved 30 s on, the first retry runs and fails, which sets the next one 120 s later. The steps
  // below add 100 s, still too early, and then 21 s, which makes 121 s and lets it run.
  advance_push_clock_for_testing(30s);
  added = logged_by([&] { EXPECT_EQ(retry_offline_pushes(), 0u); });
  EXPECT_NE(added.find("offline push retry #1 failed for 'topic'; retrying in 120s"), std::string::npos) << added;

  remote.restore_network();
  advance_push_clock_for_testing(100s);
  EXPECT_EQ(retry_offline_pushes(), 0u) << "the second retry is due 120 s after the first";
  EXPECT_NE(remote.remote_head("feature/x"), tip) << "nothing ran";
  advance_push_clock_for_testing(21s);
  added = logged_by([&] { EXPECT_EQ(retry_offline_pushes(), 1u); });
  EXPECT_NE(added.find("offline push retry succeeded for 'topic' -> origin/feature/x"), std::string::npos) << added;
  EXPECT_EQ(remote.remote_head("feature/x"), tip);
  EXPECT_TRUE(offline_pushes_for_testing().empty());
}

TEST_F(Publish, RetriesBackOffAndTheEighthFailureGivesUp) {
  topic_ahead();
  remote.cut_network();
  push_work_branch("topic", work.path());
  std::string added = logged_by([&] {
    // A step of 600 s covers the longest wait, so each turn makes one attempt: the first failure
    // sets 120 s, the second to seventh 600 s, and the eighth drops the entry instead of setting
    // another wait.
    for (int i = 0; i < 8; ++i) {
      advance_push_clock_for_testing(600s);
      retry_offline_pushes();
    }
  });
  EXPECT_NE(added.find("retry #1 failed for 'topic'; retrying in 120s"), std::string::npos) << added;
  for (int n = 2; n <= 7; ++n)
    EXPECT_NE(added.find(fmt::format("retry #{} failed for 'topic'; retrying in 600s", n)), std::string::npos) << n;
  EXPECT_EQ(added.find("retry #8 failed"), std::string::npos);
  EXPECT_NE(added.find("giving up offline push retry for 'topic' after 8 attempt(s)"), std::string::npos) << added;
  EXPECT_TRUE(offline_pushes_for_testing().empty());
}

TEST_F(Publish, ARetryThatFailsForAnotherReasonGivesUpAtOnce) {
  topic_ahead();
  remote.cut_network();
  push_work_branch("topic", work.path());
  // The queued push now meets a repository that does not exist, which is no network failure, so
  // the entry is dropped although only one of its eight attempts is used.
  work.git({"remote", "set-url", "origin", (remote.bare().parent_path() / "no-such.git").string()});
  advance_push_clock_for_testing(30s);
  std::string added = logged_by([] { retry_offline_pushes(); });
  EXPECT_NE(added.find("giving up offline push retry for 'topic' after 1 attempt(s)"), std::string::npos) << added;
  EXPECT_TRUE(offline_pushes_for_testing().empty());
}

TEST_F(Publish, BackgroundPushesOfOneBranchCollapseIntoOneMore) {
  std::string tip = topic_ahead();
  bm::git::testing::RecordingGit slow("0.3");
  bm::testing::LogSince since;
  for (int i = 0; i < 4; ++i) push_in_background("topic", work.path());
  // Four requests give two pushes: the first starts at once, and the other three are folded into a
  // single repeat after it. Hence two "took" lines and three "coalesced" ones.
  EXPECT_TRUE(testing::wait_for_log(since, "background push of 'topic' took ", 2));
  EXPECT_EQ(since.count("push of 'topic' coalesced into the one in flight"), 3u) << since.text();
  EXPECT_EQ(remote.remote_head("feature/x"), tip);
  // The entry is gone once the repeat ended: the next request starts a push of its own.
  bm::testing::LogSince next;
  push_in_background("topic", work.path());
  EXPECT_TRUE(testing::wait_for_log(next, "background push of 'topic' took ", 1));
  EXPECT_FALSE(next.has("coalesced"));
  std::size_t pushes = 0;
  for (const auto& run : slow.runs_args())
    if (run.find(" push origin ") != std::string::npos) ++pushes;
  // Two pushes come from the burst and one from the later request.
  EXPECT_EQ(pushes, 3u);
}

TEST_F(Publish, AMissionBranchGoesUnderItsOwnNameToItsTargetsRemote) {
  work.git({"checkout", "-q", "-b", "mission-7"});
  work.write("m.txt", "m\n");
  std::string tip = work.commit_all("mission work");
  // The second argument is the target branch: the mission branch has no upstream of its own, so
  // the remote, returned on success, is the one found for main.
  auto pushed = push_mission_branch("mission-7", "main", work.path());
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(*pushed, "origin");
  EXPECT_EQ(remote.remote_head("mission-7"), tip);
  // Pushed again after the agent rewrote it: the lease lets the new tip replace the old.
  work.git({"commit", "-q", "--amend", "-m", "mission work, reworded"});
  ASSERT_TRUE(push_mission_branch("mission-7", "main", work.path()));
  EXPECT_EQ(remote.remote_head("mission-7"), work.head());

  remote.cut_network();
  auto failed = push_mission_branch("mission-7", "main", work.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("The branch was not pushed to its remote (origin/mission-7): ", 0), 0u)
      << failed.error();
  EXPECT_NE(failed.error().find("Failed to connect"), std::string::npos);
  EXPECT_TRUE(offline_pushes_for_testing().empty()) << "a mission push is never queued";
}

TEST(MissionPush, NoRemoteIsRefusedInTheUsersLanguage) {
  Repo repo;
  auto refused = push_mission_branch("mission-1", "main", repo.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "There is no remote to push to (git remote add origin <URL>).");
  // The language is read when the message is made, so the same refusal comes out in Korean from
  // here on.
  bm::testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
  EXPECT_EQ(push_mission_branch("mission-1", "main", repo.path()).error(),
            "원격 저장소가 없어 브랜치를 올리지 못했습니다(git remote add origin <URL>).");
}

}  // namespace
}  // namespace bm::mission
