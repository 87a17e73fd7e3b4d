#include "mission_tools/agent_checks.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "git/merge_into_tree.h"
#include "git/output.h"
#include "git/runner.h"
#include "mission/checks/base_checks.h"
#include "mission/checks/base_verdicts.h"
#include "mission/checks/criterion_check.h"
#include "mission_tools/check_runs.h"
#include "store/store_missions.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/unique_fd.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::optional<fs::path> own_git_folder(const fs::path& worktree) {
  std::string dir = git::first_line(git::run_git({"rev-parse", "--absolute-git-dir"}, worktree));
  if (dir.empty()) return std::nullopt;
  return fs::path(dir);
}

system::UniqueFd open_lock(const fs::path& worktree) {
  return system::posix::open(pregrade_lock_path(worktree), O_RDWR | O_CREAT, 0666).value_or(system::UniqueFd());
}

// Held by another process: a lock we could take is let go at once.
bool lock_held(const fs::path& worktree) {
  std::error_code ec;
  fs::path path = pregrade_lock_path(worktree);
  if (!fs::exists(path, ec)) return false;
  auto fd = system::posix::open(path, O_RDWR);
  if (!fd) return false;
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd->get(), LOCK_UN);
  return false;
}

void write_pregrade_record(const fs::path& worktree, std::int64_t mission,
                           const std::vector<mission::CheckOutcome>& results) {
  Json entries = Json::array();
  for (const auto& v : pregrade_verdict_entries(results))
    entries.push_back({{"key", v.key}, {"tail", v.tail}, {"id", v.id}, {"seconds", v.seconds}, {"passed", v.passed}});
  Json record = {{"mission", mission}, {"entries", std::move(entries)}};
  if (!system::write_file_atomic(pregrade_record_path(worktree), system::json_text(record)))
    system::log_line("mission", fmt::format("{} pregrade verdicts not written in {}", mission, worktree.string()));
}

struct CounterRaise {
  CounterRaise() { ++mission::pregrade_counter(); }
  ~CounterRaise() { --mission::pregrade_counter(); }
  CounterRaise(const CounterRaise&) = delete;
  CounterRaise& operator=(const CounterRaise&) = delete;
};

}  // namespace

std::string check_output_tail(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
  }
  std::size_t from = lines.size() > kFailTailLines ? lines.size() - kFailTailLines : 0;
  return fmt::format("{}", fmt::join(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), "\n"));
}

fs::path pregrade_lock_path(const fs::path& worktree) {
  if (auto dir = own_git_folder(worktree)) return *dir / "bm-pregrade.lock";
  return worktree / ".bm-pregrade.lock";
}

fs::path pregrade_record_path(const fs::path& worktree) {
  return pregrade_lock_path(worktree).parent_path() / "bm-pregrade-verdicts.json";
}

PregradeWait wait_for_pregrade_lock(const fs::path& worktree, double budget_seconds, std::int64_t mission,
                                    const mission::StopProbe& stop) {
  auto start = Clock::now();
  PregradeWait wait;
  if (!lock_held(worktree)) return wait;
  system::log_line("mission", fmt::format("{} mission_finish waits for the run of its checks already going on in {}",
                                          mission, worktree.string()));
  while (seconds_since(start) < budget_seconds) {
    if (stop)
      if (auto reason = stop()) {
        wait.stop = std::move(reason);
        break;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!lock_held(worktree)) break;
  }
  wait.waited = seconds_since(start);
  return wait;
}

AgentCheckRun run_agent_checks(const std::vector<hub::Criterion>& criteria, const fs::path& worktree,
                               const std::optional<std::string>& base, std::chrono::nanoseconds time_limit,
                               std::int64_t mission, const mission::StopProbe& stop) {
  system::UniqueFd lock = open_lock(worktree);
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    system::log_line(
        "mission", fmt::format("{} agent's check run not started: another one runs in {}", mission, worktree.string()));
    return AgentChecksBusy{};
  }
  if (stop && stop()) return AgentChecksCancelled{};
  mission::catch_up_mission_base(worktree, base, mission);
  CounterRaise lowered;
  auto run = mission::run_mission_checks(
      criteria, worktree, base, time_limit, mission, [](std::int64_t) {}, mission::machine_load_probes(), std::nullopt,
      stop);
  if (run.cancelled) return AgentChecksCancelled{};
  write_pregrade_record(worktree, mission, run.outcomes);
  return std::move(run.outcomes);
}

std::optional<std::string> mission_stop_reason(const fs::path& hub, std::int64_t mission) {
  fs::path path = mission_file_path(HubContext{hub, std::nullopt, std::nullopt}, mission);
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::string("mission no longer exists");
  std::ifstream in(path, std::ios::binary);
  Json record = Json::parse(in, nullptr, false);
  if (!record.is_object()) return std::nullopt;  // being rewritten: asked again later
  if (const std::string* merged = json_string_field(record, "mergedCommit"); merged && !merged->empty())
    return std::string("mission merged");
  if (const std::string* status = json_string_field(record, "status");
      status && (*status == "done" || *status == "merged"))
    return "mission " + *status;
  if (auto f = record.find("finished"); f != record.end() && f->is_boolean() && f->get<bool>())
    return std::string("mission finished");
  return std::nullopt;
}

std::vector<PregradeVerdict> pregrade_verdict_entries(const std::vector<mission::CheckOutcome>& results) {
  std::vector<PregradeVerdict> out;
  for (const auto& r : results) {
    if (!r.pass_key || r.detail) continue;
    out.push_back(
        {*r.pass_key, r.passed ? std::string() : check_output_tail(r.output), r.criterion, r.seconds, r.passed});
  }
  return out;
}

}  // namespace bm::mcp
