/*
 * Runs a mission's checks early in a child process, and gives way whenever the merge line needs
 * the room. A PrerunStep thread waits and then calls its runner. With a runner built on
 * run_prerun_child, that starts the prerun-run command as a child and polls it until it exits or
 * the stop flag rises. In the child, prerun_run_command asks merge_line_busy first and then hands
 * over to run_prerun, which tests the mission record, the worktree and its commits before running
 * anything. The two sides share only the exit status, where kDeferred means that the merge line
 * had no room. While checks run, prerun_stop_reason serves as the probe that can cancel them.
 */
#include "mission_tools/prerun.h"

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "git/output.h"
#include "git/runner.h"
#include "merge/grading_round.h"
#include "mission/checks/base_checks.h"
#include "mission/checks/grade_setting.h"
#include "mission/hub_context.h"
#include "mission_tools/agent_checks.h"
#include "mission_tools/mission_check.h"
#include "mission_tools/mission_criteria.h"
#include "reliability/process.h"
#include "server/process_settings.h"
#include "store/store_missions.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
// Exit status that links the two processes: prerun_run_command returns it and run_prerun_child
// looks for it, so both must use the same value.
constexpr int kDeferred = 75;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void log_mission(const std::string& line) { system::log_line("mission", line); }

std::optional<Json> read_mission(const fs::path& hub, std::int64_t mission) {
  return read_mission_json(HubContext{hub, std::nullopt, std::nullopt}, mission);
}

// Only a real JSON true counts. A missing field, null or the string "true" leaves the mission
// unfinished.
bool finished(const Json& mission) {
  auto f = mission.find("finished");
  return f != mission.end() && f->is_boolean() && f->get<bool>();
}

// A negative, fractional or non-numeric value is treated like a missing one, so callers can put
// their default in with value_or. The second number test takes values held as signed integers that
// are not below zero.
std::optional<std::uint64_t> unsigned_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The whole text must be one decimal number: "12" and "+12" give 12, while "", "12a" and a number
// too large for 64 bits give nothing. The plus is cut off first because from_chars does not accept
// one.
std::optional<std::int64_t> parse_mission_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A process as /proc shows it: its parent and its start time (which tells a reused id).
struct ProcStat {
  pid_t parent = 0;
  unsigned long long started = 0;
};

// Gives nothing when the process is gone, since the file then reads as empty and has no closing
// parenthesis. The process name stands in parentheses and may itself hold spaces or parentheses,
// so the fields are split only after the last one.
std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(text).substr(close + 1);
  while (!rest.empty()) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // After the name: state, parent, ... start time is the 20th field after it.
  if (fields.size() < 20) return std::nullopt;
  // Counting from zero after the name, field 0 is the state, field 1 the parent and field 19 the
  // start time.
  ProcStat stat;
  std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), stat.parent);
  std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(), stat.started);
  return stat;
}

// Every descendant seen so far, kept so that one that left the child's process group
// is still ended.
class TrackedProcesses {
 public:
  // Takes one scan of /proc, groups the processes by parent and walks down from root. Calling it
  // repeatedly matters: a descendant whose own parent has died gets a new parent and is no longer
  // reachable from root, but stays in m_seen from an earlier scan. The root itself is not
  // recorded, so the caller has to end it.
  void track(pid_t root) {
    std::multimap<pid_t, std::pair<pid_t, unsigned long long>> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      pid_t pid = 0;
      // Entries of /proc that do not start with a number are not processes.
      if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc() || pid <= 0) continue;
      if (auto stat = proc_stat(pid)) children.emplace(stat->parent, std::make_pair(pid, stat->started));
    }
    std::vector<pid_t> open = {root};
    while (!open.empty()) {
      pid_t parent = open.back();
      open.pop_back();
      auto [from, to] = children.equal_range(parent);
      for (auto it = from; it != to; ++it) {
        m_seen.emplace(it->second.first, it->second.second);
        open.push_back(it->second.first);
      }
    }
  }
  // The start time is read again just before the signal. When it differs from the recorded one,
  // the id now belongs to another process, which is left alone.
  void end_all() const {
    for (const auto& [pid, started] : m_seen) {
      auto now = proc_stat(pid);
      if (now && now->started == started) ::kill(pid, SIGKILL);
    }
  }

 private:
  // Process id to the start time it had when first seen; emplace does not overwrite an earlier
  // entry.
  std::map<pid_t, unsigned long long> m_seen;
};

std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace

// Gives nothing for a missing or unparsable file, a dead writer or a count of zero, so a returned
// value has active of at least 1. Only the dead writer leads to deletion; text that is not JSON is
// left in place. JSON without a usable pid counts as a dead writer.
std::optional<GradingLock> read_merge_grading_lock(const fs::path& hub) {
  const fs::path path = hub / merge::kGradingActivityFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json lock = Json::parse(text, nullptr, false);
  if (lock.is_discarded()) return std::nullopt;
  long long pid = 0;
  if (lock.is_object())
    if (auto it = lock.find("pid"); it != lock.end() && it->is_number_integer()) pid = it->get<long long>();
  // Signal 0 only asks whether the process exists, and EPERM means that it does but belongs to
  // another user. The range test comes first because kill reads 0 and negative numbers as process
  // groups, and because a larger value would not survive the cast to pid_t.
  bool alive = pid == ::getpid() ||
               (pid >= 1 && pid <= 2147483647 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM));
  if (!alive) {
    std::error_code ec;
    fs::remove(path, ec);
    return std::nullopt;
  }
  GradingLock grading;
  grading.active = unsigned_field(lock, "active").value_or(0);
  // At least one slot is assumed, so a missing or zero count still makes one active grading fill
  // the gate.
  grading.slots = std::max<std::uint64_t>(1, unsigned_field(lock, "slots").value_or(1));
  if (grading.active == 0) return std::nullopt;
  return grading;
}

// Two things take up the room: gradings already running, and other finished missions waiting for a
// slot. The mission asked about is left out of the count, so it cannot block itself.
std::optional<std::string> merge_line_busy(const fs::path& hub, std::int64_t mission) {
  auto grading = read_merge_grading_lock(hub);
  if (grading && grading->active >= grading->slots)
    return fmt::format("merge gate grading is active ({}/{} slot(s) busy)", grading->active, grading->slots);
  mission::Hub line;
  line.hub_folder = hub;
  auto waiting = merge::merge_line_missions(line);
  auto count = static_cast<std::uint64_t>(std::ranges::count_if(waiting, [&](std::int64_t id) { return id != mission; }));
  // Without an active grading, a single waiting mission is enough to say busy. With one, the
  // waiting missions must number at least the slots: with 3 slots and 1 active, 2 waiting still
  // leave room and 3 do not.
  if (count > 0 && (!grading || count >= grading->slots))
    return fmt::format("{} finished mission(s) waiting in the merge line", count);
  return std::nullopt;
}

// Asks for the record and the merge line on each call, because it is used before, during and after
// a run that may last long. The mission's own state is tested first, so its reason wins over a
// busy merge line.
std::optional<std::string> prerun_stop_reason(const fs::path& hub, std::int64_t mission) {
  auto record = read_mission(hub, mission);
  if (!record) return std::string("mission no longer exists");
  const std::string* status = json_string_field(*record, "status");
  if (!status || *status != "running") return fmt::format("mission status changed to {}", status ? *status : "");
  if (finished(*record)) return std::string("mission already finished");
  return merge_line_busy(hub, mission);
}

// An empty optional means that no complete set of outcomes came about; a returned list may well
// contain failed checks. The tests go from settings and record to merge line and git, and the
// record is changed only after all of those have passed.
std::optional<std::vector<mission::CheckOutcome>> run_prerun(const fs::path& hub, std::int64_t id,
                                                             const fs::path& worktree) {
  if (!mission::grade_missions_on(system::data_dir())) return std::nullopt;
  auto record = read_mission(hub, id);
  if (!record) return std::nullopt;
  const std::string* status = json_string_field(*record, "status");
  const std::string* directory = json_string_field(*record, "directory");
  if (!status || *status != "running" || finished(*record) || !directory || !system::same_path(*directory, worktree))
    return std::nullopt;
  if (auto busy = merge_line_busy(hub, id)) {
    log_mission(fmt::format("{} checks ahead of mission_finish skipped: {}", id, *busy));
    return std::nullopt;
  }
  // This second read only feeds the log line. merge_line_busy has just found room, so a lock seen
  // here normally has a free slot.
  if (auto grading = read_merge_grading_lock(hub))
    log_mission(fmt::format("{} checks ahead of mission_finish go on beside the merge gate: {}/{} grading slot(s) "
                            "busy, one free",
                            id, grading->active, grading->slots));
  const std::string* base = json_string_field(*record, "baseBranch");
  if (!base || base->empty()) return std::nullopt;
  // Counts the commits reachable from HEAD but not from the base branch. The end-of-options marker
  // keeps a branch name that begins with a dash from being taken as an option.
  std::string counted =
      git::first_line(git::run_git({"rev-list", "--count", "--end-of-options", *base + "..HEAD"}, *directory));
  std::uint64_t commits = 0;
  // Output that does not start with a number counts as 0 commits, which ends the prerun just as an
  // empty branch does.
  if (std::from_chars(counted.data(), counted.data() + counted.size(), commits).ec != std::errc()) commits = 0;
  if (commits == 0) return std::nullopt;

  Json mission = *record;
  // The added criterion has to be saved before the checks run. Work then goes on with the record
  // that the save returned, so the criteria run here are those of the stored mission.
  if (ensure_repo_merge_check_criterion(mission)) {
    auto saved = save_mission_json(HubContext{hub, std::nullopt, std::nullopt}, mission);
    if (!saved) return std::nullopt;
    mission = *saved;
  }
  std::vector<hub::Criterion> criteria = typed_criteria(mission);
  if (std::ranges::none_of(criteria, [](const hub::Criterion& c) { return c.check.has_value(); })) return std::nullopt;
  std::string head = git::first_line(git::run_git({"rev-parse", "--short=12", "HEAD"}, *directory));
  log_mission(fmt::format("{} holds {} commit(s) beyond '{}' at {} and was quiet: its {} check(s) run ahead of "
                          "mission_finish, for the gate to reuse",
                          id, commits, *base, head, criteria.size()));

  auto start = Clock::now();
  // Hub and id are captured by value, so the probe does not depend on this call's arguments.
  mission::StopProbe stop = [hub, id] { return prerun_stop_reason(hub, id); };
  auto run = run_agent_checks(criteria, *directory, *base, std::chrono::seconds(1800), id, std::chrono::seconds(2), stop);
  // The run ends in one of three ways. Busy leaves without a log line, cancelled logs its reason,
  // and only the third carries outcomes.
  if (std::holds_alternative<AgentChecksBusy>(run)) return std::nullopt;
  if (std::holds_alternative<AgentChecksCancelled>(run)) {
    // The reason is asked for afresh, as the cancelled result is not read for one. If nothing
    // speaks against the prerun by now, the log puts the cancel down to the worktree.
    log_mission(fmt::format("{} checks ahead of mission_finish cancelled early after {:.1f}s: {}", id,
                            seconds_since(start), prerun_stop_reason(hub, id).value_or("worktree state changed")));
    return std::nullopt;
  }
  auto results = std::move(std::get<std::vector<mission::CheckOutcome>>(run));
  std::size_t passed = static_cast<std::size_t>(std::ranges::count_if(results, [](const auto& r) { return r.passed; }));
  log_mission(fmt::format("{} checks ahead of mission_finish ended in {:.1f}s: {} of {} passed, passes kept for the "
                          "gate",
                          id, seconds_since(start), passed, results.size()));
  // The merge line may have filled or the mission changed while the checks ran. That only skips
  // the base checks; the outcomes already gained are still returned.
  if (auto reason = prerun_stop_reason(hub, id)) {
    log_mission(fmt::format("{} base checks ahead of mission_finish skipped: {}", id, *reason));
    return results;
  }
  // One failed check is enough to leave out the base checks.
  if (passed != results.size()) return results;
  if (!mission::base_trust_on(system::data_dir())) return results;
  auto judged = mission::run_base_checks(criteria, results, *directory, *base, id);
  log_mission(fmt::format("{} base checks ahead of mission_finish on {}: {} free pass(es)", id,
                          judged.base_commit ? judged.base_commit->substr(0, 9) : std::string("-"),
                          judged.free_passes.size()));
  return results;
}

// Only the merge line test made here yields kDeferred. When run_prerun declines for a reason of
// its own, the command still returns 0, so the parent does not see a deferral.
int prerun_run_command(const Invocation& call) {
  if (call.args.size() != 3) {
    call.io.err << fmt::format("usage: brindlemor-zor {} <hub_dir> <mission_id> <worktree_dir>", "prerun-run") << '\n'
                << std::flush;
    return 2;
  }
  auto id = parse_mission_id(call.args[1]);
  if (!id) return 2;
  clear_caches();
  const fs::path hub = call.args[0];
  if (auto reason = merge_line_busy(hub, *id)) {
    log_mission(fmt::format("{} checks ahead of mission_finish deferred: {}", *id, *reason));
    return kDeferred;
  }
  (void)run_prerun(hub, *id, call.args[2]);
  return 0;
}

// Blocks its caller until the child is over, polling about every 100 ms. A failed start, a stop, a
// death by signal and each exit status other than kDeferred all give false.
bool run_prerun_child(const std::atomic<bool>& stop, const std::string& hub, std::uint64_t mission,
                      const std::string& worktree, const std::optional<fs::path>& program) {
  auto exe = program ? program : own_executable();
  if (!exe) return false;
  reliability::ChildCommand command{exe->string(), {"prerun-run", hub, std::to_string(mission), worktree}, std::nullopt,
                                    {}, {}};
  command.stdin_mode = reliability::ChildCommand::Stdin::null;
  command.stdout_mode = reliability::ChildCommand::Output::null;
  command.stderr_mode = reliability::ChildCommand::Output::null;
  auto child = reliability::start_child(command);
  if (!child) {
    log_mission(fmt::format("{} failed to spawn isolated {} child process", mission, "prerun-run"));
    return false;
  }
  // The child leads its own process group, so this id also names the group, and the negative form
  // in kill reaches all of its members.
  const pid_t pid = child->pid;
  TrackedProcesses tracked;
  for (unsigned counter = 0;; ++counter) {
    // Scanning /proc costs more than a poll, so it happens on passes 0, 10, 20 and so on, about
    // once a second. The first scan comes straight after the start.
    if (counter % 10 == 0) tracked.track(pid);
    if (stop.load()) {
      // The tracked descendants go first, as some may have left the group that the next signal
      // reaches.
      tracked.end_all();
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      int status = 0;
      // The killed child is waited for so that no zombie remains; a wait broken off by a signal is
      // tried again.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    // With any error but an interruption the child can no longer be waited for, so the processes
    // are ended and no exit status is read.
    if (got < 0 && errno != EINTR) {
      tracked.end_all();
      ::kill(-pid, SIGKILL);
      return false;
    }
    // A result of 0 means that the child still runs, and an interrupted wait simply leads to the
    // next pass.
    if (got == pid) return WIFEXITED(status) && WEXITSTATUS(status) == kDeferred;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

PrerunStep::PrerunStep(std::string hub, std::uint64_t mission, std::string worktree, Runner runner,
                       std::chrono::milliseconds wait) {
  // The thread uses this object's flags, and the destructor joins it before they go away. The hub,
  // worktree and runner are moved into the lambda, so they live as long as it needs them.
  m_thread = std::thread([this, hub = std::move(hub), mission, worktree = std::move(worktree),
                          runner = std::move(runner), wait] {
    // The wait is cut short by a stop, so a stopped step never starts its child.
    auto until = Clock::now() + wait;
    while (Clock::now() < until && !m_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!m_stop.load()) {
      bool deferred = runner(m_stop, hub, mission, worktree);
      // A stop during the run discards the runner's answer, because the child was then cut off
      // rather than finished.
      if (!m_stop.load()) m_result.store(deferred ? 1 : 0);
    }
    // Set last, after the result, so whoever sees finished() return true can rely on what result()
    // says.
    m_finished.store(true);
  });
}

// May block until the runner notices the flag and returns. The join is required, since destroying
// a thread that is still joinable ends the program.
PrerunStep::~PrerunStep() {
  stop();
  if (m_thread.joinable()) m_thread.join();
}

// Only raises the flag and returns at once; the join is left to the destructor.
void PrerunStep::stop() { m_stop.store(true); }

// m_result holds -1 for no answer, 0 for a run that was not deferred and 1 for a deferred one.
std::optional<bool> PrerunStep::result() const {
  int r = m_result.load();
  if (r < 0) return std::nullopt;
  return r == 1;
}

}  // namespace bm::mcp
