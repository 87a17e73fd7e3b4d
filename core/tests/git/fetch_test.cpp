/*
 * Runs real git fetches against test origins to check retries, turn-taking within one repository,
 * the memory of recent fetches and the joint refresh of main and a work branch. Several tests set
 * remote.origin.uploadpack to a shell script, which git starts as the serving side of the fetch.
 * The script leaves files behind that show how often it ran and whether two runs overlapped.
 * Elsewhere the proof is in the log lines written after a LogSince was made.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <thread>

#include "git/fetch_for_refresh.h"
#include "git/fetch_retry.h"
#include "log_since.h"
#include "origin_fixture.h"
#include "support/env.h"

namespace bm::git {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Counts newline characters, which equals the number of runs because the scripts write each line
// with echo.
size_t count_lines(const fs::path& file) {
  auto text = read_file(file);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// origin's upload-pack fails the first `failures` runs with the given error text.
void flaky_upload_pack(const WithOrigin& w, const fs::path& dir, const std::string& message, int failures) {
  // The script notes its run before it counts, so n is 1 on the first run. With failures = 1 that
  // run exits with 128, and the second goes on to the real upload-pack. The message lands inside
  // double quotes in the shell, so it must not hold characters that the shell would expand there.
  write_script(dir / "upload-pack",
               "echo run >> '" + (dir / "runs").string() + "'\n" + "n=$(wc -l < '" + (dir / "runs").string() +
                   "')\n" + "if [ \"$n\" -le " + std::to_string(failures) + " ]; then echo \"" + message +
                   "\" >&2; exit 128; fi\nexec git upload-pack \"$@\"\n");
  w.repo.git({"config", "remote.origin.uploadpack", (dir / "upload-pack").string()});
}

// Three runs are the limit, one try and two retries, so 99 failures means that no run gets
// through. A missing ref stops after one run, since asking again wouldn't help. The odd capitals
// in the lock message show that the match ignores case.
TEST(FetchRetrying, RetriesOnlyFailuresThatPass) {
  struct Case {
    const char* message;
    int failures;
    size_t runs;
    bool ok;
  } cases[] = {
      {"fatal: unable to access: Could not resolve host: example.invalid", 99, 3, false},
      {"fatal: couldn't find remote ref refs/heads/nope", 99, 1, false},
      {"error: Cannot Lock Ref 'refs/remotes/origin/main'", 1, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new origin and a new folder for each case let the run count start from nothing.
    WithOrigin w;
    bm::testing::TempDir dir("bm-flaky");
    flaky_upload_pack(w, dir.path(), c.message, c.failures);
    LogSince log;
    auto out = fetch_retrying({"fetch", "--no-tags", "origin"}, w.repo.path());
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(count_lines(dir / "runs"), c.runs);
    const auto folder = w.repo.path().string();
    // The first retry is announced only if a second run followed, and the next line ties the
    // second retry to a third run in the same way.
    EXPECT_EQ(log.has("git fetch in " + folder + " failed with a transient error; retry 1/2 in 500 ms"), c.runs >= 2);
    EXPECT_EQ(log.has("git fetch in " + folder + " failed with a transient error; retry 2/2 in 1500 ms"), c.runs >= 3);
    if (!c.ok) {
      EXPECT_NE(out.stderr_text.find(c.message), std::string::npos);
    }
  }
}

TEST(FetchRetrying, OneRepositoryFetchesInTurnAlsoFromItsWorktrees) {
  WithOrigin w;
  bm::testing::TempDir dir("bm-turns");
  auto linked = dir / "linked";
  // Detached, because git won't check out main in a second worktree.
  w.repo.git({"worktree", "add", "-q", "--detach", linked.string()});
  // Notes when a second upload-pack starts while one is still running.
  const auto inside = (dir / "inside").string();
  // The marker file exists while a run sleeps, and the 0.3 s make that window wide enough for
  // another run to be caught in it. It is removed before the exec, so the transfer itself isn't
  // watched.
  write_script(dir / "upload-pack", "if [ -e '" + inside + "' ]; then echo overlap >> '" + (dir / "log").string() +
                                        "'; fi\ntouch '" + inside + "'\nsleep 0.3\nrm -f '" + inside +
                                        "'\nexec git upload-pack \"$@\"\n");
  // The linked worktree reads the same repository config, so its fetches go through the script
  // too.
  w.repo.git({"config", "remote.origin.uploadpack", (dir / "upload-pack").string()});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // Odd threads fetch from the worktree and even ones from the main checkout, two of each.
      EXPECT_TRUE(fetch_retrying({"fetch", "--no-tags", "origin"}, i % 2 ? linked : w.repo.path()).ok);
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(fs::exists(dir / "log")) << read_file(dir / "log");
}

TEST(FetchRetrying, TwoRepositoriesFetchAtOnce) {
  WithOrigin a;
  WithOrigin b;
  bm::testing::TempDir dir("bm-meet");
  // Each upload-pack waits (a bounded while) until the other repository's has started.
  write_script(dir / "upload-pack", "me=$1; other=$2; shift 2\ntouch '" + dir.path().string() +
                                        "'/in-$me\ni=0\nwhile [ $i -lt 100 ]; do\n  if [ -e '" +
                                        dir.path().string() + "'/in-$other ]; then echo \"$me met $other\" >> '" +
                                        (dir / "log").string() +
                                        "'; break; fi\n  sleep 0.05; i=$((i+1))\ndone\nexec git upload-pack \"$@\"\n");
  // Git hands this value to a shell, so the words after the path become $1 and $2. The script
  // shifts them away before it passes git's own arguments on.
  a.repo.git({"config", "remote.origin.uploadpack", (dir / "upload-pack").string() + " a b"});
  b.repo.git({"config", "remote.origin.uploadpack", (dir / "upload-pack").string() + " b a"});
  std::thread first([&] { EXPECT_TRUE(fetch_retrying({"fetch", "origin"}, a.repo.path()).ok); });
  std::thread second([&] { EXPECT_TRUE(fetch_retrying({"fetch", "origin"}, b.repo.path()).ok); });
  first.join();
  second.join();
  // If the fetches took turns, the first would wait 100 times 0.05 s, about 5 s, and go on without
  // a line. Only the second would find the other's marker, which gives one line instead of two.
  EXPECT_EQ(count_lines(dir / "log"), 2u) << read_file(dir / "log");
}

// Text that isn't a whole number in range falls back to 15. The last value is 2^64, one more than
// 64 bits can hold. Zero is a valid setting, not a fallback.
TEST(FetchFreshness, TimeToLiveFromTheEnvironment) {
  struct Case {
    const char* value;
    std::uint64_t ttl;
  } cases[] = {{nullptr, 15}, {"abc", 15}, {"-5", 15}, {"   ", 15}, {"+", 15}, {"+30", 30}, {" 7 ", 7},
               {"0", 0},      {"18446744073709551616", 15}};
  for (const auto& c : cases) {
    bm::testing::ScopedEnv env("BRINDLEMOR_FETCH_TTL_SECS", c.value);
    EXPECT_EQ(fetch_ttl_secs(), c.ttl) << (c.value ? c.value : "unset");
  }
}

TEST(FetchFreshness, NotedFetchesAreRememberedUntilForgottenOrAged) {
  // Nothing creates this folder; the path serves only as a key to the memory.
  const fs::path repo = "/srv/projects/fresh-a";
  note_fetch(repo, "work", true);
  EXPECT_TRUE(fetched_recently("/srv//projects/fresh-a/", "work"));  // same folder, other spelling
  // Branch names are compared with their case.
  EXPECT_FALSE(fetched_recently(repo, "Work"));
  EXPECT_FALSE(fetched_recently("/srv/projects/fresh-b", "work"));
  // A failed fetch wipes the earlier success for the same branch.
  note_fetch(repo, "work", false);
  EXPECT_FALSE(fetched_recently(repo, "work"));

  {
    // With the memory off a success is not noted, and it forgets what was noted.
    note_fetch(repo, "work", true);
    // The setting ends with this block, so the checks after it run with the memory on again and
    // show what was really stored.
    bm::testing::ScopedEnv off("BRINDLEMOR_FETCH_TTL_SECS", "0");
    note_fetch(repo, "other", true);
    note_fetch(repo, "work", true);
  }
  EXPECT_FALSE(fetched_recently(repo, "work"));
  EXPECT_FALSE(fetched_recently(repo, "other"));

  bm::testing::ScopedEnv one("BRINDLEMOR_FETCH_TTL_SECS", "1");
  note_fetch(repo, "work", true);
  // 1100 ms is just past the lifetime of one second set above.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(fetched_recently(repo, "work"));
}

struct RefreshFetch : ::testing::Test {
  // The test framework builds a new fixture for each test, so changes to the remote URL or its
  // branches don't carry over.
  WithOrigin w;
  const std::string work = "brindlemor-tester";
  std::expected<void, std::string> fetch() {
    return fetch_for_refresh(w.repo.path(), work, "main", "refs/remotes/origin/main",
                             "refs/remotes/origin/" + work);
  }
};

TEST_F(RefreshFetch, BothBranchesInOneRoundTrip) {
  auto main_tip = w.push_from_other("main", "m.txt", "main\n");
  auto work_tip = w.push_from_other(work, "w.txt", "work\n");
  LogSince log;
  ASSERT_TRUE(fetch().has_value());
  EXPECT_EQ(w.rev("refs/remotes/origin/main"), main_tip);
  EXPECT_EQ(w.rev("refs/remotes/origin/" + work), work_tip);
  EXPECT_TRUE(log.has("fetched origin/main and origin/" + work + " in one round trip ("));
  // An unknown ref reads as an empty string, which the next test uses to show that no work branch
  // arrived.
  EXPECT_TRUE(w.rev("refs/tags/none").empty());
}

TEST_F(RefreshFetch, WorkBranchNotOnOriginYetFetchesMainOnly) {
  // Only main is pushed, and the missing work branch must not turn the refresh into a failure.
  auto main_tip = w.push_from_other("main", "m.txt", "main\n");
  LogSince log;
  ASSERT_TRUE(fetch().has_value());
  EXPECT_EQ(w.rev("refs/remotes/origin/main"), main_tip);
  EXPECT_TRUE(w.rev("refs/remotes/origin/" + work).empty());
  EXPECT_TRUE(log.has("origin/" + work + " does not exist yet in " + w.repo.path().string() +
                      "; continuing with local branch"));
}

TEST_F(RefreshFetch, FailuresNameWhatCouldNotBeFetched) {
  // An origin with no branches at all.
  bm::testing::TempDir empty("bm-empty-origin");
  // A bare repository without commits has no refs, so fetching main alone fails as well.
  git_ok(empty.path(), {"init", "-q", "--bare", "e.git"});
  w.repo.git({"remote", "set-url", "origin", (empty / "e.git").string()});
  auto neither = fetch();
  ASSERT_FALSE(neither.has_value());
  // This error names origin/main, while the one for the unreachable host names just origin, so the
  // two causes can be told apart.
  EXPECT_TRUE(neither.error().starts_with("Could not refresh '" + work + "' from origin/main: ")) << neither.error();

  // Nobody listens on this loopback port: a passing failure, tried three times.
  w.repo.git({"remote", "set-url", "origin", "ssh://127.0.0.1:1/origin.git"});
  // Made after the first refresh, so the retry line below must come from the second.
  LogSince log;
  auto unreachable = fetch();
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().starts_with("Could not refresh '" + work + "' from origin: ")) << unreachable.error();
  EXPECT_NE(unreachable.error().find("connect to host 127.0.0.1"), std::string::npos);
  EXPECT_TRUE(log.has("retry 2/2 in 1500 ms"));
}

}  // namespace
}  // namespace bm::git
