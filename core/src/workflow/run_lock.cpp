/*
 * Guards a workflow against running twice and carries requests to its running process, all through
 * small files in the workflow's runs folder. take_run_lock makes a lock file that holds the
 * process id, and a fresh token beside it; release_run_lock removes both. Other processes read the
 * lock to learn whether a run is alive, and leave "stop" or "force" files for the driver to find.
 * The process group stored in "step" lets a force stop kill the current step directly. A lock
 * counts only while the process it names is alive.
 */
#include "workflow/run_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "workflow/run_adoption.h"
#include "workflow/run_record.h"

namespace bm::workflow {
namespace {

namespace fs = std::filesystem;

// new_token writes 32 bytes with two characters each, which gives 64; a stored token of another
// length is refused.
constexpr std::size_t kTokenLength = 64;

// The whole text must be a number that fits 64 bits: "+42" gives 42, while "42x", an empty text
// and a number out of range give none. The plus sign is removed by hand because from_chars does
// not accept one.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// A missing file and one with other text both give none, so callers treat a damaged file like an
// absent one.
std::optional<std::int64_t> read_decimal_file(const fs::path& path) {
  auto bytes = system::posix::read_file(path);
  if (!bytes) return std::nullopt;
  return signed_decimal(system::trim(*bytes));
}

std::string folder_name(const fs::path& workflows_dir) { return workflows_dir.filename().string(); }

// All control files of a workflow ("lock", "token", "stop", "force" and "step") lie in the same
// folder and get their paths here.
fs::path control_file(const fs::path& workflows_dir, std::int64_t workflow, std::string_view name) {
  return runs_dir(workflows_dir, workflow) / std::string(name);
}

// For cleanup where a failure must not change the result; a file that is already gone is no error
// either.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Opens without O_EXCL, so asking again while the file is there also succeeds. What counts for the
// reader is only that the file exists.
bool create_empty(const fs::path& path, std::string& error) {
  auto fd = system::posix::open(path, O_WRONLY | O_CREAT, 0666);
  if (fd) return true;
  error = fd.error().text();
  return false;
}

std::string stop_failure() {
  return system::ui_is_korean() ? "실행을 멈추지 못했습니다. 다시 시도하세요." : "The run could not be stopped. Try again.";
}

// 32 random bytes as 64 lowercase hexadecimal characters.
std::optional<std::string> new_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on from the
    // bytes it already has.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  // The padding to two digits matters: byte 10 must become "0a", or the token would come out
  // shorter than 64 characters.
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

// A failure is only logged and the run goes on without a usable token; run_token_matches then
// refuses every token for it.
void write_token(const fs::path& workflows_dir, std::int64_t workflow) {
  auto path = control_file(workflows_dir, workflow, "token");
  std::string error;
  if (auto token = new_token()) {
    // O_EXCL refuses a file that is already there, which is why take_run_lock removes the old
    // token first. Mode 0600 leaves the token readable by its owner only.
    auto fd = system::posix::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd)
      error = fd.error().text();
    else if (auto written = system::posix::write_all(fd->get(), *token); !written)
      error = written.error().text();
  } else {
    error = "no random bytes";
  }
  if (!error.empty())
    system::log_line("workflow", fmt::format("could not write the run token of {} in {}: {}", workflow,
                                             folder_name(workflows_dir), error));
}

}  // namespace

// Returns how many files it removed; a folder that cannot be read gives 0. The lock itself is
// named "lock" without a dot, so it never matches the prefix.
std::size_t remove_dead_lock_temps(const fs::path& workflows_dir, std::int64_t workflow) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(runs_dir(workflows_dir, workflow), ec), end; !ec && it != end; it.increment(ec)) {
    // "lock.<pid>.<stamp>": a taker killed between writing it and taking the lock.
    const std::string name = it->path().filename().string();
    if (!name.starts_with("lock.")) continue;
    // For "lock.4321.1700" the rest is "4321.1700", the dot is at 4, and the parts are process
    // 4321 and stamp 1700. Names whose parts are not both numbers are left alone.
    std::string_view rest = std::string_view(name).substr(5);
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    auto pid = system::parse_plus_unsigned<std::uint32_t>(rest.substr(0, dot));
    if (!pid || !system::parse_plus_unsigned<std::uint64_t>(rest.substr(dot + 1))) continue;
    // This process's own files stay, because another of its threads may be between writing one and
    // linking it.
    if (static_cast<pid_t>(*pid) == ::getpid() || process_alive(*pid)) continue;
    remove_quietly(it->path());
    ++removed;
  }
  if (removed > 0)
    system::log_line("workflow", fmt::format("removed {} lock file(s) of {} in {} left by processes that are gone",
                                             removed, workflow, folder_name(workflows_dir)));
  return removed;
}

fs::path run_lock_path(const fs::path& workflows_dir, std::int64_t workflow) {
  return control_file(workflows_dir, workflow, "lock");
}

// None means that there is no lock or that it holds no number.
std::optional<std::int64_t> read_run_lock_pid(const fs::path& workflows_dir, std::int64_t workflow) {
  return read_decimal_file(run_lock_path(workflows_dir, workflow));
}

bool process_alive(std::int64_t pid) {
  // For kill, 0 and negative numbers mean process groups, so such values must not get through.
  if (pid <= 0 || pid > 0x7fffffff) return false;
  // Signal 0 only tests whether the process exists. EPERM also means that it exists, but belongs
  // to another user.
  if (!(::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return false;
  // A killed runner stays a zombie until its parent reaps it; it runs nothing any more.
  auto stat = system::posix::read_file(fmt::format("/proc/{}/stat", pid));
  // If the process state cannot be read, the answer from kill stands.
  if (!stat) return true;
  // The state letter follows the command name, which is in parentheses and may contain some
  // itself, so the search starts from the end. In "77 (a) b) Z 1" the last ")" is at 8 and the
  // letter at 10.
  std::size_t close = stat->rfind(')');
  return !(close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z');
}

bool run_lock_holder_alive(const fs::path& workflows_dir, std::int64_t workflow) {
  auto pid = read_run_lock_pid(workflows_dir, workflow);
  return pid && *pid > 0 && process_alive(*pid);
}

// True means taken, false means that a live process holds it, and this includes the calling
// process: a second take from the same program is refused too.
[[nodiscard]] std::expected<bool, std::string> take_run_lock(const fs::path& workflows_dir, std::int64_t workflow) {
  const fs::path folder = runs_dir(workflows_dir, workflow);
  const fs::path lock = run_lock_path(workflows_dir, workflow);
  auto fail = [&](const std::string& error) -> std::expected<bool, std::string> {
    system::log_line("workflow", fmt::format("could not take the lock of {} in {}: {}", workflow,
                                             folder_name(workflows_dir), error));
    return std::unexpected(std::string(system::ui_is_korean() ? "실행을 시작하지 못했습니다. 다시 시도하세요."
                                                              : "The run could not be started. Try again."));
  };
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());

  (void)remove_dead_lock_temps(workflows_dir, workflow);
  const std::string pid_text = std::to_string(::getpid());
  // A retry is needed only after a dead holder's lock was removed; losing the name three times in
  // a row is reported as already running.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
    const fs::path temp = folder / fmt::format("lock.{}.{}", ::getpid(), stamp);
    {
      // The process id is written in full before the file gets the lock's name. A reader that met
      // an empty lock would find no holder and take it for a dead one.
      auto fd = system::posix::open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (!fd) return fail(fd.error().text());
      if (auto written = system::posix::write_all(fd->get(), pid_text); !written) {
        remove_quietly(temp);
        return fail(written.error().text());
      }
    }
    // A hard link never replaces an existing lock: exactly one taker wins the name.
    if (::link(temp.c_str(), lock.c_str()) == 0) {
      remove_quietly(temp);
      // Each taking gets its own token, so one from an earlier run stops matching.
      remove_quietly(control_file(workflows_dir, workflow, "token"));
      write_token(workflows_dir, workflow);
      return true;
    }
    // Kept at once, because removing the temporary file may change errno.
    int error = errno;
    remove_quietly(temp);
    // Only EEXIST means that somebody has the lock; other errors are real failures and end the
    // attempt.
    if (error != EEXIST) return fail(std::strerror(error));
    auto holder = read_run_lock_pid(workflows_dir, workflow);
    if (holder && *holder > 0 && process_alive(*holder)) return false;
    system::log_line("workflow", fmt::format("lock of {} in {} was left by process {}, which is gone: released",
                                             workflow, folder_name(workflows_dir),
                                             holder ? std::to_string(*holder) : std::string("none")));
    // Frees the name for the next round, which links a new temporary file.
    remove_quietly(lock);
  }
  return false;
}

// Removes only a lock that names this process; with no lock, or another holder's, it does nothing
// and reports success. A late release therefore cannot take away a lock that another process has
// taken since.
[[nodiscard]] std::expected<void, std::string> release_run_lock(const fs::path& workflows_dir, std::int64_t workflow) {
  auto pid = read_run_lock_pid(workflows_dir, workflow);
  if (!pid || *pid != ::getpid()) return {};
  // The token goes while the lock is still held. In the other order a new holder could write its
  // token in between and lose it here.
  remove_quietly(control_file(workflows_dir, workflow, "token"));
  std::error_code ec;
  fs::remove(run_lock_path(workflows_dir, workflow), ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Gives the bytes as stored, without trimming, so a stray newline makes the length wrong and the
// token fails to match.
std::optional<std::string> read_run_token(const fs::path& workflows_dir, std::int64_t workflow) {
  auto bytes = system::posix::read_file(control_file(workflows_dir, workflow, "token"));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A token is worth something only while the lock's process lives, so one left behind by a dead run
// does not match.
bool run_token_matches(const fs::path& workflows_dir, std::int64_t workflow, std::string_view token) {
  if (!run_lock_holder_alive(workflows_dir, workflow) || token.size() != kTokenLength) return false;
  auto stored = read_run_token(workflows_dir, workflow);
  if (!stored || stored->size() != kTokenLength) return false;
  // Collects the differences over all 64 characters instead of leaving at the first one, so the
  // time taken does not tell how much of a guess was right.
  unsigned char differ = 0;
  for (std::size_t i = 0; i < kTokenLength; ++i)
    differ |= static_cast<unsigned char>(token[i] ^ (*stored)[i]);
  return differ == 0;
}

// Looks at the entry itself without following links, so a dangling link counts as a request too.
// If the check fails, it counts as no request.
bool stop_requested(const fs::path& workflows_dir, std::int64_t workflow) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(control_file(workflows_dir, workflow, "stop"), ec));
}

bool force_requested(const fs::path& workflows_dir, std::int64_t workflow) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(control_file(workflows_dir, workflow, "force"), ec));
}

// Both files go together; a leftover "force" would make the next run's first finished step count
// as failed.
void clear_stop_requests(const fs::path& workflows_dir, std::int64_t workflow) {
  remove_quietly(control_file(workflows_dir, workflow, "stop"));
  remove_quietly(control_file(workflows_dir, workflow, "force"));
}

// Best effort: if the file cannot be written the step still runs, but a force stop then finds no
// group to kill.
void write_step_group(const fs::path& workflows_dir, std::int64_t workflow, std::int64_t group) {
  std::error_code ec;
  fs::create_directories(runs_dir(workflows_dir, workflow), ec);
  // O_TRUNC matters for shorter numbers: writing 99 over 12345 without it would leave 99345.
  auto fd = system::posix::open(control_file(workflows_dir, workflow, "step"), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd) (void)system::posix::write_all(fd->get(), std::to_string(group));
}

// A file that is already gone counts as success; only a real removal failure gives an error.
[[nodiscard]] std::expected<void, std::string> remove_step_file(const fs::path& workflows_dir, std::int64_t workflow) {
  std::error_code ec;
  fs::remove(control_file(workflows_dir, workflow, "step"), ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// The number is negated for kill, where -1 would reach every process the user may signal and 0 the
// caller's own group. The caller's own process id is refused as well, since that could be its own
// group.
bool signallable_group(std::int64_t group) { return group >= 2 && group <= 0x7fffffff && group != ::getpid(); }

// Returns words for the log line, not an error. Signal 0 is tried first, so a missing file, an
// unusable number and a group that cannot be signalled all read as "no step process".
std::string kill_step_process_group(const fs::path& workflows_dir, std::int64_t workflow) {
  auto group = read_decimal_file(control_file(workflows_dir, workflow, "step"));
  if (!group || !signallable_group(*group) || ::kill(-static_cast<pid_t>(*group), 0) != 0) return "no step process";
  if (::kill(-static_cast<pid_t>(*group), SIGKILL) == 0) return fmt::format("killed process group {}", *group);
  return fmt::format("could not kill process group {}: {}", *group, std::strerror(errno));
}

// Only leaves a request and does not wait: the driver looks for the file before it starts a step.
// False means that there was no live run to stop.
[[nodiscard]] std::expected<bool, std::string> stop_workflow_run(const fs::path& workflows_dir, std::int64_t workflow) {
  const std::string folder = folder_name(workflows_dir);
  if (!run_lock_holder_alive(workflows_dir, workflow)) {
    system::log_line("workflow", fmt::format("stop of {} in {} ignored: not running", workflow, folder));
    return false;
  }
  std::string error;
  if (!create_empty(control_file(workflows_dir, workflow, "stop"), error)) {
    system::log_line("workflow", fmt::format("could not ask {} in {} to stop: {}", workflow, folder, error));
    return std::unexpected(stop_failure());
  }
  system::log_line("workflow", fmt::format("stop of {} in {} requested", workflow, folder));
  return true;
}

// Works in a fixed order: requests first, then the kill, then closing the record, then the lock.
// Once its step is killed, the driver must already find "force", or it would record an ordinary
// failure without the force note.
[[nodiscard]] std::expected<bool, std::string> force_stop_workflow_run(const fs::path& workflows_dir,
                                                                       std::int64_t workflow) {
  const std::string folder = folder_name(workflows_dir);
  if (!run_lock_holder_alive(workflows_dir, workflow)) {
    system::log_line("workflow", fmt::format("force stop of {} in {} ignored: not running", workflow, folder));
    return false;
  }
  std::error_code ignored;
  fs::create_directories(runs_dir(workflows_dir, workflow), ignored);
  std::string error;
  if (!create_empty(control_file(workflows_dir, workflow, "stop"), error)) {
    system::log_line("workflow", fmt::format("could not force {} in {} to stop: {}", workflow, folder, error));
    return std::unexpected(stop_failure());
  }
  (void)create_empty(control_file(workflows_dir, workflow, "force"), error);
  const std::string killed = kill_step_process_group(workflows_dir, workflow);
  (void)remove_step_file(workflows_dir, workflow);
  // If the open run cannot be closed, the error is returned before the token and the lock are
  // removed.
  auto closed = settle_orphaned_run(workflows_dir, workflow, true);
  if (!closed) return std::unexpected(std::move(closed.error()));
  // Read before the removal because the log line names the process. The files are removed
  // directly, since release_run_lock leaves a lock that names another process in place.
  auto holder = read_run_lock_pid(workflows_dir, workflow);
  remove_quietly(control_file(workflows_dir, workflow, "token"));
  remove_quietly(run_lock_path(workflows_dir, workflow));
  system::log_line("workflow", fmt::format("force stop of {} in {}: {}, {} open run(s) closed, lock of process {} released",
                                           workflow, folder, killed, *closed,
                                           holder ? std::to_string(*holder) : std::string("none")));
  return true;
}

}  // namespace bm::workflow
