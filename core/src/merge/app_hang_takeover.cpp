/*
 * Grades and merges missions that are due while the app does not answer, and gives the work back
 * once a check finds it answering. run_takeover holds a lock file so that one takeover runs at a
 * time, reports a hang once, then repeats passes over the projects while outcomes ask for more.
 * The hooks and the passes share one TakeoverRun, whose handed_back flag stays set for the rest of
 * the run. Sessions still in a turn are left to background jobs, which the end of the run waits
 * for up to a limit. If the app is still silent then, a marker file is left.
 */
#include "merge/app_hang_takeover.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "agent/session_record.h"
#include "agent/turn_finished.h"
#include "hub/hub_folders.h"
#include "hub/mission_files.h"
#include "merge/grading_lock.h"
#include "merge/project_grading.h"
#include "merge/send_back.h"
#include "project/folder_sessions.h"
#include "system/atomic_file.h"
#include "system/instance_lock.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::merge {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTag = "app-hang";
constexpr std::string_view kSampledFile = "app-hang-sampled";
constexpr auto kPassSpacing = 20s;
constexpr auto kLongestRun = 1799s;
constexpr auto kJobWait = 120s;
constexpr std::size_t kSamplesKept = 3;
constexpr std::uint64_t kTailBytes = 2'097'152;
constexpr std::size_t kLineChars = 400;

void log_hang(const std::string& text) { system::log_line(kTag, text); }

// Unsigned subtraction would wrap for a beat later than now, so that case gives 0: now 100 and
// then 105 is 0, not a huge number.
std::uint64_t seconds_since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

std::uint64_t seconds_of(SteadyClock::duration span) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  return whole > 0 ? static_cast<std::uint64_t>(whole) : 0;
}

// Threads of another process are sampled only where the system has a sampler for them.
std::optional<fs::path> sample_threads(std::uint32_t pid, const fs::path& /*file*/) {
  log_hang(fmt::format("sample of pid {} skipped: threads are sampled on macOS and Windows only", pid));
  return std::nullopt;
}

// The stamp runs from year to second, so sorting by name sorts by time, which prune_samples relies
// on. If the local time cannot be had, the stamp stays empty and the name still fits the pruning
// pattern.
std::string sample_file_name() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "";
  if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  return fmt::format("app-hang-{}.sample.txt", stamp);
}

// The file's last bytes, decoded with invalid bytes replaced.
std::optional<std::string> file_tail(const fs::path& path, std::uint64_t limit) {
  auto fd = system::posix::open(path, O_RDONLY);
  if (!fd) return std::nullopt;
  auto info = system::posix::fstat(fd->get());
  if (!info) return std::nullopt;
  auto size = static_cast<std::uint64_t>(info->st_size);
  // For a file of 3,000,000 bytes and a limit of 2,097,152, reading starts at byte 902,848; a
  // smaller file is read from 0.
  auto from = size > limit ? size - limit : 0;
  std::string bytes(size - from, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = ::pread(fd->get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(from + got));
    // pread may be interrupted or return less than asked, so the loop goes on until the buffer is
    // full or the file ends early.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return system::utf8_lossy(bytes);
}

// Walks the text from its last line to its first and returns the first one whose third word is
// exactly pid, cut to kLineChars characters. A pid of 12 does not match 123, and a line with fewer
// than three words leaves third empty and is passed over.
std::optional<std::string> last_line_in(std::string_view text, std::string_view pid) {
  std::size_t end = text.size();
  while (true) {
    // At end 0 the subtraction would wrap and the search would start again from the last line, so
    // npos is set by hand. Two lines that each end in a newline are seen as an empty line, then
    // the second, then the first.
    std::size_t start = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    std::size_t begin = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = text.substr(begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t at = 0;
    std::string_view third;
    for (int word = 0; word < 3; ++word) {
      at = line.find_first_not_of(" \t", at);
      if (at == std::string_view::npos) break;
      std::size_t stop = line.find_first_of(" \t", at);
      if (word == 2) third = line.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at);
      at = stop;
      if (at == std::string_view::npos) break;
    }
    if (third == pid) return std::string(system::utf8_first_chars(line, kLineChars));
    if (start == std::string_view::npos) return std::nullopt;
    end = start;
  }
}

bool mission_run_finished(const hub::Mission& m) { return m.finished == true; }

bool calls_for_another_pass(const GradingOutcome& outcome) {
  return std::holds_alternative<Deferred>(outcome) || std::holds_alternative<SentBack>(outcome) ||
         std::holds_alternative<Hung>(outcome);
}

// Closes a merged mission's session; where no window can close it, its host is ended.
void close_merged_session(const fs::path& data, const std::string& session, std::int64_t mission) {
  auto closed = project::close_session(data, session);
  if (closed) return;
  std::error_code error;
  // Removing the socket file stands in for the close; fs::remove answers false for a file that was
  // not there, so that case reaches the log line below.
  if (auto folder = agent::session_dir(data, session); folder && fs::remove(*folder / "sock", error)) return;
  system::log_line(
      "mission", fmt::format("could not close session {} of merged mission {}: {}", session, mission, closed.error()));
}

// State shared by all passes of one takeover; the hooks keep a reference to it, so it must outlive
// them.
struct TakeoverRun {
  fs::path data;
  SteadyClock::time_point began = SteadyClock::now();
  std::size_t merged = 0;
  bool handed_back = false;
};

GradingHooks takeover_hooks(TakeoverRun& run, const fs::path& hub_folder) {
  GradingHooks hooks;
  hooks.may_go_on = [&run](const hub::Mission& m) {
    // Once the work is handed back the answer stays no without a new probe, even if the app falls
    // silent again.
    if (run.handed_back) return false;
    if (!probe_app_state(run.data).answers()) return true;
    run.handed_back = true;
    log_hang(fmt::format("the app answers again: takeover hands {} (and the rest) back to it", m.id));
    return false;
  };
  hooks.sent_back = [hub_folder](const hub::Mission& m, const std::string& words) {
    log_hang(fmt::format("{} sent back by the takeover: its agent is told once the app answers", m.id));
    retry_undelivered_words(hub_folder, m.id, words, UndeliveredCause::session_stayed);
  };
  hooks.session_still_busy = [data = run.data](const hub::Mission& m) {
    if (!m.directory) return;
    auto sessions = project::folder_sessions(data, *m.directory);
    if (sessions.empty()) return;
    const std::string session = sessions.front();
    if (agent::session_conversation_finished(data, session)) return;
    system::log_line("mission", fmt::format("{} merges without waiting for agent session {} to end its turn; the "
                                            "session is closed once it does",
                                            m.id, session));
    // The job takes copies of its values, since it is meant to run after the turn ends, when this
    // hook and its mission may be gone.
    run_after_turn(data, session, [data, session, id = m.id] { close_merged_session(data, session, id); });
  };
  return hooks;
}

// One pass over the projects; true when an outcome asks for another.
bool takeover_pass(TakeoverRun& run) {
  bool again = false;
  for (const auto& project : hub::list_project_hubs(run.data)) {
    // Checked before each project, so an app that comes back keeps the pass from opening another
    // one.
    if (run.handed_back || probe_app_state(run.data).answers()) break;
    auto hub_folder = hub::project_hub_dir(run.data, project.folder);
    if (!hub_folder || !project_has_mission_due(*hub_folder)) continue;
    auto pool = open_worktree_pool(*hub_folder);
    if (!pool) continue;
    for (const auto& graded : grade_project_missions(*pool, takeover_hooks(run, *hub_folder))) {
      log_hang(fmt::format("{} graded by the takeover in pid {}: {}", graded.mission, ::getpid(),
                           outcome_name(graded.outcome)));
      if (std::holds_alternative<Merged>(graded.outcome)) ++run.merged;
      again = again || calls_for_another_pass(graded.outcome);
    }
  }
  return again;
}

}  // namespace

std::optional<std::string> last_log_line_of(const fs::path& log_folder, std::uint32_t pid) {
  const std::string wanted = std::to_string(pid);
  for (const char* name : {"brindlemor.log", "brindlemor.1.log"}) {
    auto text = file_tail(log_folder / name, kTailBytes);
    if (!text) continue;
    if (auto line = last_line_in(*text, wanted)) return line;
  }
  return std::nullopt;
}

std::size_t prune_samples(const fs::path& sample_folder, std::size_t keep) {
  std::vector<fs::path> samples;
  std::error_code error;
  for (fs::directory_iterator it(sample_folder, error), end; !error && it != end; it.increment(error)) {
    auto name = it->path().filename().string();
    if (name.starts_with("app-hang-") && (name.ends_with(".sample.txt") || name.ends_with(".dmp")))
      samples.push_back(it->path());
  }
  if (samples.size() <= keep) return 0;
  std::sort(samples.begin(), samples.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::size_t removed = 0;
  // Writing i + keep avoids an unsigned underflow; with five files and keep 3 the entries 0 and 1,
  // the oldest, are removed.
  for (std::size_t i = 0; i + keep < samples.size(); ++i) {
    std::error_code ignored;
    if (fs::remove(samples[i], ignored)) ++removed;
  }
  return removed;
}

void report_hang(const fs::path& data, const fs::path& sample_folder, const AppAlive& alive, std::uint64_t silent) {
  // The older of the two beats stays fixed while it is stuck, so repeated takeovers of one hang
  // build the same marker and only the first reports.
  const std::string marker = fmt::format("pid {} since {}", alive.pid, std::min(alive.main, alive.grade));
  if (auto seen = system::posix::read_file(data / kSampledFile); seen && system::trim(*seen) == marker) return;
  (void)system::write_file_atomic(data / kSampledFile, marker);
  std::error_code ignored;
  fs::create_directories(sample_folder, ignored);
  auto sample = sample_threads(alive.pid, sample_folder / sample_file_name());
  auto removed = prune_samples(sample_folder, kSamplesKept);
  auto last = last_log_line_of(system::log_dir(), alive.pid);
  auto now = unix_seconds_now();
  log_hang(fmt::format(
      "app pid {} hung: silent for {} (main thread {}s, timer {}s since their last beat); last line it wrote: {}; {}{}",
      alive.pid, hang_duration(silent), seconds_since(now, alive.main), seconds_since(now, alive.grade),
      last.value_or("none found"),
      sample ? fmt::format("its threads sampled into {}", sample->string())
             : std::string("its threads were not sampled"),
      removed > 0 ? fmt::format("; {} older sample(s) removed", removed) : std::string()));
}

// Polls the job counter in slices of at most 50 ms: a limit of 120 ms sleeps about 50, 50 and 20.
// The counter is read after each sleep before the limit is tested, so a job that ends in the last
// slice still counts.
bool wait_for_background_jobs(std::chrono::nanoseconds limit) {
  if (after_turn_jobs().load() == 0) return true;
  const auto began = SteadyClock::now();
  while (true) {
    auto spent = SteadyClock::now() - began;
    if (spent >= limit) return false;
    auto slice = std::clamp<std::chrono::nanoseconds>(limit - spent, 1ms, 50ms);
    std::this_thread::sleep_for(slice);
    if (after_turn_jobs().load() == 0) return true;
  }
}

int run_takeover(const fs::path& data) {
  // lock stays in scope to the end of the function, so the passes, the wait for jobs and the
  // closing marker all happen under it.
  auto lock = lock_file_exclusive(data / kTakeoverLockFile);
  if (!lock) {
    log_hang("takeover not started: another one runs");
    return 0;
  }
  TakeoverRun run;
  run.data = data;
  auto state = probe_app_state(data);
  if (state.answers()) {
    log_hang("takeover not needed: the app answers");
    return 0;
  }
  if (state.kind == AppState::Kind::Hung)
    if (auto alive = read_app_alive(data)) report_hang(data, system::log_dir(), *alive, state.silent);
  log_hang(fmt::format("takeover started in pid {}: grading and merging what is due", ::getpid()));

  // The time limit is tested between passes only, so a pass that ends at 1790 s can still be
  // followed by a pause and one more pass.
  while (takeover_pass(run) && !probe_app_state(data).answers() && SteadyClock::now() - run.began <= kLongestRun)
    std::this_thread::sleep_for(kPassSpacing);

  if (!wait_for_background_jobs(kJobWait))
    log_hang("takeover ends with a merged mission's session still open past its wait");
  auto end = probe_app_state(data);
  std::string note = "the app grades the rest";
  if (!end.answers()) {
    std::uint32_t pid = end.kind == AppState::Kind::Hung ? end.pid : 0;
    (void)system::write_file_atomic(data / kQuietMarkerFile, fmt::format("pid {} at {}", pid, unix_seconds_now()));
    note = "nothing more due; no new takeover for this hang for 10 minutes";
  }
  log_hang(fmt::format("takeover ended after {}: {} mission(s) merged; {}",
                       hang_duration(seconds_of(SteadyClock::now() - run.began)), run.merged, note));
  return 0;
}

// Goes on only for a finished mission while no app instance holds its lock. Setting the variable
// to any value, even an empty one, turns this off. The takeover runs on the calling thread, so the
// call lasts as long as its passes do.
void takeover_after_appless_finish(const fs::path& data, const fs::path& hub_dir, std::int64_t mission_id) {
  if (system::instance_lock_held(data)) return;
  if (std::getenv("BRINDLEMOR_NO_HANG_TAKEOVER")) return;
  auto m = hub::read_mission_file(hub_dir, mission_id);
  if (!m || !mission_run_finished(*m)) return;
  system::log_line(
      "appless", fmt::format("{} {}: finished while the app is closed; running takeover to grade and merge", "mission",
                             mission_id));
  (void)run_takeover(data);
}

}  // namespace bm::merge
