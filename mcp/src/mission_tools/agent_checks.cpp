/*
 * Runs a mission's checks in its worktree under a file lock and keeps the verdicts as JSON in the
 * worktree's git folder, where a later call can read them back. The lock links the two sides: a
 * run holds it from start to end, and a waiter polls it to learn when the run is over. The record
 * is written before the lock is let go, so whoever sees it free after a completed run finds that
 * run's verdicts. A stop probe, asked between steps, can end a run or a wait early.
 */
#include "mission_tools/agent_checks.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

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

// In a linked worktree git names that worktree's own folder, not the one shared by the repository,
// so each worktree gets its own lock and record.
std::optional<fs::path> own_git_folder(const fs::path& worktree) {
  std::string dir = git::first_line(git::run_git({"rev-parse", "--absolute-git-dir"}, worktree));
  if (dir.empty()) return std::nullopt;
  return fs::path(dir);
}

// Creates the file when needed; its content is not used, just the lock on it. A failed open gives
// an empty descriptor, which callers must test.
system::UniqueFd open_lock(const fs::path& worktree) {
  return system::posix::open(pregrade_lock_path(worktree), O_RDWR | O_CREAT, 0666).value_or(system::UniqueFd());
}

// A JSON text in which no object names a key twice.
std::optional<Json> parse_without_repeated_keys(std::string_view text) {
  // The parser by itself accepts a repeated key and keeps one of the values without a word, so the
  // callback watches for it. `open` holds the key names of each object not yet closed:
  // {"a":{"a":1}} passes, {"a":1,"a":2} is refused.
  bool repeated = false;
  std::vector<std::vector<std::string>> open;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open.empty()) open.pop_back();
    } else if (event == Json::parse_event_t::key && !open.empty()) {
      std::string name = parsed.get<std::string>();
      if (std::ranges::find(open.back(), name) != open.back().end()) repeated = true;
      open.back().push_back(std::move(name));
    }
    return true;
  };
  // With exceptions turned off, broken text comes back as a discarded value.
  Json value = Json::parse(text, watch, false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

// The values of an object's keys in order, or of an array written in that order.
std::optional<std::vector<const Json*>> fields_of(const Json& value, std::initializer_list<std::string_view> keys) {
  // The pointers lead into `value`, which must outlive them. Extra array elements and extra object
  // keys are ignored; a missing one gives none.
  std::vector<const Json*> out;
  if (value.is_array()) {
    if (value.size() < keys.size()) return std::nullopt;
    for (std::size_t i = 0; i < keys.size(); ++i) out.push_back(&value[i]);
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  for (auto key : keys) {
    auto it = value.find(std::string(key));
    if (it == value.end()) return std::nullopt;
    out.push_back(&*it);
  }
  return out;
}

std::optional<PregradeVerdict> verdict_of(const Json& value) {
  auto f = fields_of(value, {"id", "key", "passed", "seconds", "tail"});
  if (!f) return std::nullopt;
  const Json &id = *(*f)[0], &key = *(*f)[1], &passed = *(*f)[2], &seconds = *(*f)[3], &tail = *(*f)[4];
  // Takes whole numbers from zero up: -1 is refused, and so is 3.0, which is stored as a
  // floating-point value.
  if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0)) return std::nullopt;
  if (!key.is_string() || !passed.is_boolean() || !seconds.is_number() || !tail.is_string()) return std::nullopt;
  // The order here is that of the struct's members, not that of the JSON keys above.
  return PregradeVerdict{key.get<std::string>(), tail.get<std::string>(), id.get<std::int64_t>(),
                         seconds.get<double>(), passed.get<bool>()};
}

// Tied to a scope so that every return of a run lowers the counter again. A copy would lower it
// twice for one raise, hence no copying.
struct CounterRaise {
  CounterRaise() { ++mission::pregrade_counter(); }
  ~CounterRaise() { --mission::pregrade_counter(); }
  CounterRaise(const CounterRaise&) = delete;
  CounterRaise& operator=(const CounterRaise&) = delete;
};

}  // namespace

// Splits into lines without copying, then joins the last kFailTailLines of them. A final newline
// adds no empty line and a '\r' before a newline is dropped: "a\r\nb\n" gives "a\nb".
std::string check_output_tail(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
  }
  // The comparison keeps the unsigned subtraction from wrapping when there are few lines. With 10
  // lines and a limit of 4 the tail starts at index 6.
  std::size_t from = lines.size() > kFailTailLines ? lines.size() - kFailTailLines : 0;
  return fmt::format("{}", fmt::join(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), "\n"));
}

// Runs and waiters must both take the path from here, or they would lock different files. Without
// a git folder the lock is a hidden file in the worktree itself.
fs::path pregrade_lock_path(const fs::path& worktree) {
  if (auto dir = own_git_folder(worktree)) return *dir / "bm-pregrade.lock";
  return worktree / ".bm-pregrade.lock";
}

fs::path pregrade_record_path(const fs::path& worktree) {
  return pregrade_lock_path(worktree).parent_path() / "bm-pregrade-last.json";
}

// Returns once the lock is free, the probe names a reason or the limit has passed. Reaching the
// limit is no error: it is logged and leaves `stop` empty.
PregradeWait wait_for_pregrade_run(const fs::path& worktree, double limit_seconds, std::int64_t mission,
                                   const mission::StopProbe& stop) {
  auto start = Clock::now();
  PregradeWait wait;
  system::UniqueFd lock = open_lock(worktree);
  // Without the lock file a run cannot be noticed, so there is no waiting; the probe is still
  // asked once.
  if (!lock) {
    if (stop) wait.stop = stop();
    return wait;
  }
  // Taken means no run goes on; it is let go at once, waiting never keeps it.
  auto free_now = [&] {
    // The lock belongs to this opening of the file, so it also conflicts with a run in the same
    // process that opened the file separately. LOCK_NB makes the attempt return at once.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;
    ::flock(lock.get(), LOCK_UN);
    return true;
  };
  auto stopped = [&] {
    if (!stop) return false;
    wait.stop = stop();
    if (!wait.stop) return false;
    wait.waited = seconds_since(start);
    system::log_line("mission", fmt::format("{} stopped waiting after {:.1f}s for the run of its checks going on: {}",
                                            mission, wait.waited, *wait.stop));
    return true;
  };
  // Tried before the probe and the limit, so a free lock ends the wait even when the limit is
  // zero.
  if (free_now()) {
    wait.waited = seconds_since(start);
    return wait;
  }
  if (stopped()) return wait;
  if (seconds_since(start) < limit_seconds) {
    system::log_line("mission", fmt::format("{} mission_finish waits for the run of its checks already going on in {}",
                                            mission, worktree.string()));
    // The limit is tested after each try, so the last try can fall past it: with 0.6 s the tries
    // come at about 0.25, 0.5 and 0.75 s.
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (free_now()) {
        wait.waited = seconds_since(start);
        return wait;
      }
      if (stopped()) return wait;
    } while (seconds_since(start) < limit_seconds);
  }
  wait.waited = seconds_since(start);
  system::log_line("mission", fmt::format("{} mission_finish stopped waiting after {:.1f}s for the run of its checks "
                                          "still going on: the gate decides",
                                          mission, wait.waited));
  return wait;
}

// Takes the lock, asks the probe, catches up with the base, runs the checks, perhaps runs them
// once more, then records. The lock is held by a local and ends with the function. A busy or
// cancelled run returns before recording, so the verdicts of an earlier run stay in place.
AgentCheckRun run_agent_checks(const std::vector<hub::Criterion>& criteria, const fs::path& worktree,
                               const std::optional<std::string>& base, std::chrono::nanoseconds time_limit,
                               std::int64_t mission, std::optional<std::chrono::nanoseconds> poll,
                               const mission::StopProbe& stop) {
  const std::string_view word = poll ? "prerun" : "check run";
  fs::path lock_path = pregrade_lock_path(worktree);
  system::UniqueFd lock = open_lock(worktree);
  // No lock file means no run: going on without it could let two runs share the worktree, so it is
  // answered as busy.
  if (!lock) {
    system::log_line("mission",
                     fmt::format("{} agent's check run could not open its lock {}", mission, lock_path.string()));
    return AgentChecksBusy{};
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    system::log_line(
        "mission", fmt::format("{} agent's check run not started: another one runs in {}", mission, worktree.string()));
    return AgentChecksBusy{};
  }
  // Raised after the lock is taken. Locals end in reverse order, so the counter is lowered before
  // the lock is released.
  CounterRaise lowered;
  if (stop)
    if (auto reason = stop()) {
      system::log_line("mission", fmt::format("{} agent's {} not started: {}", mission, word, *reason));
      return AgentChecksCancelled{};
    }
  // The result does not matter yet, since no check has run on the older state.
  if (base) (void)mission::catch_up_mission_base(worktree, base, mission);
  auto start = Clock::now();
  system::log_line("mission", fmt::format("{} agent's check run of {} criteria through the gate's runner started in {} "
                                          "(base {})",
                                          mission, criteria.size(), worktree.string(), base.value_or("-")));
  auto run_checks = [&] {
    return mission::run_mission_checks(criteria, worktree, base, time_limit, mission, [](std::int64_t) {},
                                       mission::machine_load_probes(), poll, stop);
  };
  // A cancelled run carries no reason of its own, so the probe is asked again. If it names none,
  // the change of the worktree is given as the cause.
  auto why_cancelled = [&] {
    std::optional<std::string> reason = stop ? stop() : std::nullopt;
    return reason.value_or("worktree state changed");
  };
  auto run = run_checks();
  if (run.cancelled) {
    system::log_line("mission", fmt::format("{} agent's {} cancelled early after {:.1f}s: {}", mission, word,
                                            seconds_since(start), why_cancelled()));
    return AgentChecksCancelled{};
  }
  // A check that failed while the base branch moved on is run again on the updated branch.
  bool some_failed = std::ranges::any_of(run.outcomes, [](const auto& r) { return !r.passed; });
  // When everything passed, the results stand without another look at the base. A mission without
  // a base is never run twice.
  if (base && some_failed) {
    if (stop)
      if (auto reason = stop()) {
        system::log_line("mission", fmt::format("{} agent's {} cancelled before stale-base re-run after {:.1f}s: {}",
                                                mission, word, seconds_since(start), *reason));
        return AgentChecksCancelled{};
      }
    // No value here means there is nothing to re-run on, and the failures of the first run are
    // kept.
    if (auto ahead = mission::catch_up_mission_base(worktree, base, mission)) {
      system::log_line("mission", fmt::format("{} agent's check run failed while '{}' moved ({} commit(s) ahead): "
                                              "re-running on the updated branch",
                                              mission, *base, *ahead));
      auto again = run_checks();
      if (again.cancelled) {
        system::log_line("mission", fmt::format("{} agent's {} re-run cancelled early after {:.1f}s: {}", mission, word,
                                                seconds_since(start), why_cancelled()));
        return AgentChecksCancelled{};
      }
      // The second run replaces all outcomes, the earlier passes included. There is no third,
      // however often the base moves.
      run = std::move(again);
    }
  }
  // Must happen while the lock is still held, because a waiter takes a free lock as the end of the
  // run.
  record_pregrade_verdicts(worktree, run.outcomes, mission);
  std::size_t passed = 0, reused = 0;
  for (const auto& r : run.outcomes) {
    passed += r.passed ? 1 : 0;
    reused += r.reused ? 1 : 0;
  }
  system::log_line("mission", fmt::format("{} agent's check run ended in {:.1f}s: {} of {} passed ({} reused), passes "
                                          "kept for the gate",
                                          mission, seconds_since(start), passed, run.outcomes.size(), reused));
  // A member of a local is not moved on return by itself; without the move every output would be
  // copied.
  return std::move(run.outcomes);
}

// Writes the new record beside the old one and renames it into place, so a reader meets either the
// old or the new text, never half of one. Without a git folder nothing is recorded or logged.
void record_pregrade_verdicts(const fs::path& worktree, const std::vector<mission::CheckOutcome>& results,
                              std::int64_t mission) {
  auto git_folder = own_git_folder(worktree);
  if (!git_folder) return;
  Json verdicts = Json::array();
  std::size_t failed = 0;
  for (const auto& v : pregrade_verdict_entries(results)) {
    failed += v.passed ? 0 : 1;
    verdicts.push_back({{"id", v.id}, {"key", v.key}, {"passed", v.passed}, {"seconds", v.seconds}, {"tail", v.tail}});
  }
  // Wall-clock seconds since the epoch; a steady clock's value could not be compared with a date
  // later.
  double at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Json record = {{"at", at}, {"verdicts", verdicts}};
  fs::path target = *git_folder / "bm-pregrade-last.json";
  // The process id keeps two processes from writing into the same temporary file. It lies in the
  // target's folder because a rename does not work across file systems.
  fs::path temporary = *git_folder / fmt::format("bm-pregrade-last.{}.tmp", ::getpid());
  std::string note;
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << record.dump();
    // Closed before the test, since buffered bytes may fail to reach the disk as late as this.
    out.close();
    written = static_cast<bool>(out);
  }
  std::error_code ec;
  if (written) fs::rename(temporary, target, ec);
  // A failure costs no more than the new record: the old one stays and the log line carries the
  // note.
  if (!written || ec) {
    fs::remove(temporary, ec);
    note = " (could not write the record)";
  }
  system::log_line("mission", fmt::format("{} check verdicts recorded for mission_finish: {} kept, {} failed{}", mission,
                                          verdicts.size(), failed, note));
}

// All or nothing: one malformed verdict gives none for the whole record. An empty list is a valid
// answer and differs from none, which stands for no usable record.
std::optional<std::vector<PregradeVerdict>> read_pregrade_verdicts(const fs::path& worktree) {
  auto git_folder = own_git_folder(worktree);
  if (!git_folder) return std::nullopt;
  std::ifstream in(*git_folder / "bm-pregrade-last.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto record = parse_without_repeated_keys(text);
  if (!record) return std::nullopt;
  auto f = fields_of(*record, {"at", "verdicts"});
  // The time is checked for being a number but not handed on.
  if (!f || !(*f)[0]->is_number() || !(*f)[1]->is_array()) return std::nullopt;
  std::vector<PregradeVerdict> out;
  for (const auto& v : *(*f)[1]) {
    auto verdict = verdict_of(v);
    if (!verdict) return std::nullopt;
    out.push_back(std::move(*verdict));
  }
  return out;
}

// The order decides the wording: a mission with both a merged commit and the status "done" is
// reported as merged. None means the run or wait may go on.
std::optional<std::string> mission_stop_reason(const fs::path& hub, std::int64_t mission) {
  fs::path path = mission_file_path(HubContext{hub, std::nullopt, std::nullopt}, mission);
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::string("mission no longer exists");
  std::ifstream in(path, std::ios::binary);
  Json record = Json::parse(in, nullptr, false);
  if (!record.is_object()) return std::nullopt;  // being rewritten: asked again later
  // An empty commit text counts as not merged.
  if (const std::string* merged = json_string_field(record, "mergedCommit"); merged && !merged->empty())
    return std::string("mission merged");
  if (const std::string* status = json_string_field(record, "status");
      status && (*status == "done" || *status == "merged"))
    return "mission " + *status;
  if (auto f = record.find("finished"); f != record.end() && f->is_boolean() && f->get<bool>())
    return std::string("mission finished");
  return std::nullopt;
}

// Leaves out results without a key and those with a detail, so of five outcomes with one of each,
// three are kept. A pass carries an empty tail; a failure carries the end of its output.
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
