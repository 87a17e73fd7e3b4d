// The shared prebuild of a check batch and the readers of check output, with a real
// script, real processes and real pipes.
#include "mission/checks/prebuild.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <fstream>
#include <thread>

#include "../git/git_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/agent_path.h"
#include "test_names.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Signal 0 delivers nothing and just checks that the process can be signalled. A process that has
// ended but has not been reaped still counts as alive, so callers poll for its end with
// wait_until.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Tests the condition before the deadline, so it is evaluated at least once even with a limit of
// zero, and a steady clock keeps changes of the system time out of the wait.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Holds what a prebuild shares with the rest of a batch: the gate that cargo checks wait on and
// the cancel flag. Both are shared pointers because the job carries them into run_shared_prebuild,
// which several tests run on a second thread while the test itself sets the flag.
class Prebuild : public ::testing::Test {
 protected:
  bm::testing::TempDir dir{"prebuild"};
  fs::path worktree = dir.path() / "wt";
  std::shared_ptr<CargoGate> gate = std::make_shared<CargoGate>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  // Starts with a closed gate; if it were open, a waiter would pass at once and the tests could
  // not tell whether the prebuild had opened it.
  void SetUp() override { gate->prebuild_done = false; }

  void script(std::string_view body) { write_file(worktree / "scripts/rust-prebuild.sh", body); }

  // Reads worktree at the moment of the call, so a test can point it elsewhere first. The number
  // 17 comes back in the log line that the cancel test looks for.
  PrebuildJob job(const fs::path& list) {
    return PrebuildJob{list.string(), (dir.path() / "m.json").string(), (dir.path() / "p.done").string(),
                       worktree, cancel, gate, 17};
  }

  // A cargo check waiting on the gate, as the batch's workers do.
  std::thread waiter(std::atomic<bool>& released) {
    return std::thread([this, &released] {
      std::unique_lock lock(gate->mutex);
      // The predicate covers a gate that opened before this thread began to wait, when the
      // notification is already gone, as well as spurious wakeups.
      gate->changed.wait(lock, [this] { return gate->prebuild_done; });
      released = true;
    });
  }
};

TEST_F(Prebuild, TheScriptGetsTheListPathUnchangedAndItsOwnEnvironment) {
  // The script reports what it received: its argument, the content of that file and a list of
  // variables. "${v-unset}" prints "unset" just for a variable that is absent, so an empty one
  // would show up as a difference.
  script(
      "out=\"$(pwd)/out\"\n"
      "printf 'arg=%s\\n' \"$1\" > \"$out\"\n"
      "cat \"$1\" >> \"$out\"\n"
      "for v in BM_PREBUILD_MANIFEST BM_PREBUILD_DONE BM_PREBUILD_REUSE BM_CHECK_CACHE BM_MEMCHECK_CACHE "
      "BM_CHECK_STAMP GIT_DIR GIT_INDEX_FILE PATH KEPT; do eval \"printf '%s=%s\\n' $v \\\"\\${$v-unset}\\\"\" >> "
      "\"$out\"; done\n"
      "touch \"$BM_PREBUILD_DONE\"\n");
  // The apostrophe and the spaces would break the path if it were pasted into a shell command
  // without quoting.
  fs::path list = dir.path() / "it's a list";
  write_file(list, "check-rust.sh unit\ncheck-rust.sh lint\n");
  // An inherited GIT_DIR or GIT_INDEX_FILE would send git commands in the script to another
  // repository, so the child must not see them. KEPT shows that other variables still pass
  // through.
  bm::testing::ScopedEnv git_dir("GIT_DIR", "/elsewhere/.git");
  bm::testing::ScopedEnv index("GIT_INDEX_FILE", "/elsewhere/index");
  bm::testing::ScopedEnv kept("KEPT", "yes");
  std::atomic<bool> released = false;
  std::thread worker = waiter(released);
  run_shared_prebuild(job(list));
  worker.join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(gate->prebuild_done);
  EXPECT_EQ(read_file(worktree / "out"),
            "arg=" + list.string() + "\ncheck-rust.sh unit\ncheck-rust.sh lint\n" +
                "BM_PREBUILD_MANIFEST=" + (dir.path() / "m.json").string() + "\n" +
                "BM_PREBUILD_DONE=" + (dir.path() / "p.done").string() + "\n" +
                "BM_PREBUILD_REUSE=off\nBM_CHECK_CACHE=off\nBM_MEMCHECK_CACHE=off\nBM_CHECK_STAMP=off\n"
                "GIT_DIR=unset\nGIT_INDEX_FILE=unset\nPATH=" +
                agent_search_path(system::CandidateTest::Directory) + "\nKEPT=yes\n");
  EXPECT_TRUE(fs::exists(dir.path() / "p.done"));
}

TEST_F(Prebuild, WithoutAPathTheChildGetsOnlyTheSearchPathsOwnFolders) {
  script("printf '%s' \"$PATH\" > path\n");
  // Computed while PATH is still set, with nullopt standing for its absence, so the expected value
  // does not depend on the change below.
  std::string expected = agent_search_path(std::nullopt, fs::path(std::getenv("HOME")).string(),
                                           system::CandidateTest::Directory);
  {
    bm::testing::ScopedEnv no_path("PATH", nullptr);
    run_shared_prebuild(job(dir.path() / "list"));
  }
  EXPECT_EQ(read_file(worktree / "path"), expected);
}

TEST_F(Prebuild, AFailingScriptStillOpensTheGate) {
  script("exit 3\n");
  run_shared_prebuild(job(dir.path() / "list"));
  EXPECT_TRUE(gate->prebuild_done);
}

TEST_F(Prebuild, AChildThatCannotStartOpensTheGateAtOnce) {
  // The script helper is not called here, because writing the script could create the folder whose
  // absence makes the start fail.
  worktree = dir.path() / "missing";  // no folder to start in
  std::string before = log_text();
  run_shared_prebuild(job(dir.path() / "list"));
  EXPECT_TRUE(gate->prebuild_done);
  EXPECT_EQ(log_text().substr(before.size()).find("prebuild"), std::string::npos) << "nothing is logged";
}

TEST_F(Prebuild, CancelStopsTheScriptAndEveryProcessItStarted) {
  // The script writes both process ids so that the test can check each of them later; the
  // background sleep is the grandchild that must not outlive the cancel.
  script(
      "sleep 60 &\n"
      "echo $! > grandchild.pid\n"
      "echo $$ > script.pid\n"
      "sleep 60\n");
  std::atomic<bool> released = false;
  std::thread worker = waiter(released);
  std::string before = log_text();
  std::thread prebuild([this] { run_shared_prebuild(job(dir.path() / "list")); });
  ASSERT_TRUE(wait_until([&] { return fs::exists(worktree / "script.pid") && fs::exists(worktree / "grandchild.pid"); }));
  // Let the once-a-second process sampling see the grandchild before the cancel.
  std::this_thread::sleep_for(1200ms);
  // The redirection creates a file before echo fills it, so its existence alone does not prove
  // that it has content. The pause above also leaves time for that; stoi would throw on an empty
  // file.
  pid_t script_pid = std::stoi(read_file(worktree / "script.pid"));
  pid_t grandchild = std::stoi(read_file(worktree / "grandchild.pid"));
  // The script is still asleep, so the gate must be closed; this proves that the release below
  // comes from the cancel.
  EXPECT_FALSE(released);
  *cancel = true;
  prebuild.join();
  worker.join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(wait_until([&] { return !alive(grandchild) && !alive(script_pid); }))
      << "the script and its sleep are stopped";
  std::string added = log_text().substr(before.size());
  std::string line = "mission: 17 shared rust prebuild cancelled: worktree state changed";
  ASSERT_NE(added.find(line), std::string::npos) << added;
  // Searches again from one character past the first hit, so a second copy of the line would be
  // found.
  EXPECT_EQ(added.find(line, added.find(line) + 1), std::string::npos);
}

TEST_F(Prebuild, CancelAlsoReachesAProcessThatLeftTheScriptsTree) {
  // The inner shell stays for two seconds after starting its sleep, long enough for the
  // once-a-second sampling to see the child. When that shell exits, the sleep gets a new parent
  // and can no longer be found by walking down from the script.
  script(
      "sh -c 'sleep 60 & echo $! > escaped.pid; sleep 2'\n"
      "touch parent-gone\n"
      "sleep 60\n");
  std::thread prebuild([this] { run_shared_prebuild(job(dir.path() / "list")); });
  ASSERT_TRUE(wait_until([&] { return fs::exists(worktree / "parent-gone"); }));
  pid_t escaped = std::stoi(read_file(worktree / "escaped.pid"));
  ASSERT_TRUE(alive(escaped));
  *cancel = true;
  prebuild.join();
  EXPECT_TRUE(wait_until([&] { return !alive(escaped); })) << "the process that was seen in the tree is stopped too";
}

// Owns both ends, so either can be closed early or moved to a reader. The constructor uses EXPECT
// because ASSERT needs a function that returns void.
struct Pipe {
  system::UniqueFd read;
  system::UniqueFd write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

// A single write may take fewer bytes than asked, hence the loop. It blocks once the pipe is full,
// so a reader must already be running for large amounts.
void write_bytes(int fd, std::size_t n, char c) {
  std::string chunk(n, c);
  std::string_view rest = chunk;
  while (!rest.empty()) {
    ssize_t done = ::write(fd, rest.data(), rest.size());
    ASSERT_GT(done, 0);
    rest.remove_prefix(static_cast<std::size_t>(done));
  }
}

// The limit itself still fits: exactly kTailLimit bytes stay whole, and one more cuts the tail to
// kTailKeep. The final 'z' shows that the end is kept, and the counter still includes the bytes
// that were dropped.
TEST(CheckOutput, TheTailKeepsTheLimitThenItsLastPart) {
  struct Case {
    std::size_t first;
    std::size_t more;
    std::size_t kept;
  } cases[] = {{kTailLimit, 0, kTailLimit}, {kTailLimit, 1, kTailKeep}, {10, 5, 15}};
  for (const auto& c : cases) {
    Pipe pipe;
    auto tail = std::make_shared<OutputTail>();
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto closed = std::make_shared<PipeEndChannel>();
    std::thread reader(pump_check_output, std::move(pipe.read), tail, counter, closed);
    write_bytes(pipe.write.get(), c.first, 'a');
    write_bytes(pipe.write.get(), c.more, 'z');
    // The reader ends when the last write end is closed; without this the join would wait forever.
    pipe.write.reset();
    reader.join();
    EXPECT_EQ(tail->bytes.size(), c.kept) << c.first << "+" << c.more;
    EXPECT_EQ(*counter, c.first + c.more);
    if (c.more > 0) {
      EXPECT_EQ(tail->bytes.back(), 'z');
    }
    EXPECT_EQ(closed->received(), 1u);
  }
}

TEST(CheckOutput, APipeClosedByARunningChildSendsOneMessage) {
  Pipe out;
  Pipe err;
  // The fork comes before the reader threads start, so the child does not inherit locks held by
  // them.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    out.read.reset();
    err.read.reset();
    ssize_t ignored = ::write(out.write.get(), "bye\n", 4);
    (void)ignored;
    out.write.reset();  // standard output ends, the child goes on with standard error open
    ::pause();
    ::_exit(0);
  }
  // The parent has its own copies of the write ends, and while they are open no reader sees the
  // end of its pipe, whatever the child closes.
  out.write.reset();
  err.write.reset();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto out_tail = std::make_shared<OutputTail>();
  auto closed = std::make_shared<PipeEndChannel>();
  std::thread out_reader(pump_check_output, std::move(out.read), out_tail, counter, closed);
  std::thread err_reader(pump_check_output, std::move(err.read), std::make_shared<OutputTail>(), counter, closed);
  EXPECT_TRUE(closed->wait_for(1, 10s));
  out_reader.join();
  EXPECT_EQ(closed->received(), 1u) << "standard error is still open";
  EXPECT_EQ(out_tail->bytes, "bye\n");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Killing the child closed the last write end of standard error, so this reader can finish and
  // send the second message.
  err_reader.join();
  EXPECT_EQ(closed->received(), 2u);
  // Both readers add to the same counter: four bytes of "bye\n" from standard output and none from
  // standard error.
  EXPECT_EQ(*counter, 4u);
}

}  // namespace
}  // namespace bm::mission
