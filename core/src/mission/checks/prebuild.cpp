/*
 * Starts the prebuild script as a child process and polls it until it exits or the job's cancel
 * flag is raised, then opens the gate and wakes the checks waiting there. A failed start takes the
 * same path to the gate, so no check waits for a prebuild that never ran. The pipe reader works
 * apart from this: it moves a child's output into a shared, bounded tail under the tail's mutex
 * and signals when reading ends.
 */
#include "mission/checks/prebuild.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "mission/checks/criterion_check.h"
#include "reliability/process.h"
#include "reliability/process_jobs.h"
#include "system/agent_path.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

extern char** environ;

namespace bm::mission {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(50);
constexpr auto kSampleEvery = std::chrono::seconds(1);
constexpr std::size_t kReadChunk = 8192;

// Inherited entries whose names are removed or set here are dropped first and the set ones
// appended after, so an inherited PATH=/usr/bin leaves one PATH entry, the agent search path, and
// no duplicate.
std::vector<std::string> prebuild_environment(const PrebuildJob& job) {
  std::vector<std::pair<std::string, std::string>> set = {
      {"BM_PREBUILD_MANIFEST", job.manifest},
      {"BM_PREBUILD_DONE", job.done_file},
      {"PATH", system::agent_search_path(system::CandidateTest::Directory)},
      {"BM_PREBUILD_REUSE", "off"},
      {"BM_CHECK_CACHE", "off"},
      {"BM_MEMCHECK_CACHE", "off"},
      {"BM_CHECK_STAMP", "off"},
  };
  static constexpr std::string_view kRemoved[] = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR"};
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view pair = *entry;
    std::string_view name = pair.substr(0, pair.find('='));
    bool dropped = std::find(std::begin(kRemoved), std::end(kRemoved), name) != std::end(kRemoved);
    for (const auto& change : set) dropped = dropped || change.first == name;
    if (!dropped) env.emplace_back(pair);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

// The child leads its own process group, reads and writes the null device only.
std::optional<reliability::RunningChild> start_prebuild(const PrebuildJob& job) {
  std::string list = system::utf8_lossy(system::strip_verbatim_prefix(job.checks_list).string());
  reliability::ChildCommand child;
  child.program = "/bin/sh";
  child.arg0 = "sh";
  // The list's path reaches the script as a positional parameter, never as shell text.
  child.args = {"-c", "sh scripts/rust-prebuild.sh \"$1\"", "sh", list};
  child.cwd = system::strip_verbatim_prefix(job.worktree);
  child.base_env = prebuild_environment(job);
  child.stdout_mode = child.stderr_mode = reliability::ChildCommand::Output::null;
  auto started = reliability::start_child(child);
  if (!started) return std::nullopt;
  return std::move(*started);
}

void supervise(const PrebuildJob& job, pid_t child) {
  // The child leads its group; the job also keeps members that left the child's tree.
  reliability::ProcessJob tree{child, {}};
  // Due at once, so the job's pids are sampled before the first waitpid can reap the child.
  auto next_sample = Clock::now();
  while (true) {
    if (Clock::now() >= next_sample) {
      reliability::refresh_job_pids(tree);
      next_sample = Clock::now() + kSampleEvery;
    }
    int status = 0;
    pid_t polled = ::waitpid(child, &status, WNOHANG);
    // The child is reaped here and its pid may be reused, so nothing may signal it after this.
    if (polled == child) return;
    // An error such as ECHILD leaves the child's state unknown, so the tree is stopped; EINTR just
    // falls through to the next poll.
    if (polled < 0 && errno != EINTR) {
      stop_check_tree(child, tree);
      return;
    }
    if (polled == 0 && job.cancel && job.cancel->load()) {
      system::log_line("mission",
                       fmt::format("{} shared rust prebuild cancelled: worktree state changed", job.mission));
      stop_check_tree(child, tree);
      return;
    }
    std::this_thread::sleep_for(kPollEvery);  // resumes for the remaining time after a signal
  }
}

}  // namespace

void run_shared_prebuild(PrebuildJob job) {
  if (auto child = start_prebuild(job)) supervise(job, child->pid);
  if (job.gate) {
    {
      // Set under the mutex so that a waiter between testing the flag and going to sleep cannot
      // miss the wakeup.
      std::lock_guard lock(job.gate->mutex);
      job.gate->prebuild_done = true;
    }
    job.gate->changed.notify_all();
  }
}

void pump_check_output(system::UniqueFd pipe, std::shared_ptr<OutputTail> tail,
                       std::shared_ptr<std::atomic<std::uint64_t>> byte_counter, PipeEndSender closed) {
  char buffer[kReadChunk];
  while (true) {
    ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (byte_counter) byte_counter->fetch_add(static_cast<std::uint64_t>(n));
    // Without a tail the loop still reads on, because a full pipe would block the child.
    if (!tail) continue;
    std::lock_guard lock(tail->mutex);
    tail->bytes.append(buffer, static_cast<std::size_t>(n));
    // Cutting to half the limit spares an erase on every read: 131000 bytes plus a read of 8192
    // make 139192, so the first 73656 go and 65536 stay.
    if (tail->bytes.size() > kTailLimit) tail->bytes.erase(0, tail->bytes.size() - kTailKeep);
  }
  if (closed) closed->send();
  pipe.reset();
}

}  // namespace bm::mission
