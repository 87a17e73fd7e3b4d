/*
 * Serializes merges into a repository with an flock on one file in its common git folder.
 * take_merge_lock waits up to the patience, then gives back the open file as the lock, a deferral
 * or a failure; once locked, it writes who holds it, the pid and the start time into the same
 * file. The text outlives the lock, so probe_merge_lock_holder first tests the flock itself and
 * trusts the record just when the lock is refused. Closing the descriptor is what releases the
 * lock.
 */
#include "mission/merging/merge_lock.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "git/locks.h"
#include "git/output.h"
#include "git/runner.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kMostPatience(1000);
constexpr std::chrono::milliseconds kPoll(100);
constexpr std::string_view kTag = "merge-lock";


double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives 0 once locked, else the errno. EWOULDBLOCK means another open of the file holds it; flock
// belongs to the open file, so two threads that each open it exclude each other as well. A signal
// just repeats the call.
int try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Empties the file before writing, since a shorter record would otherwise keep the tail of a
// longer one. The result is dropped: the record informs readers, while the flock does the
// excluding.
void write_holder_record(int fd, const std::string& record) {
  while (::ftruncate(fd, 0) != 0 && errno == EINTR) {
  }
  ::lseek(fd, 0, SEEK_SET);
  (void)system::posix::write_all(fd, record);
}

}  // namespace

std::chrono::milliseconds merge_lock_patience(const fs::path& repo) {
  if (const char* env = std::getenv("BRINDLEMOR_MERGE_PATIENCE_MS")) {
    // The number is capped while still unsigned, because a huge value would not fit the signed
    // count of milliseconds. Text that does not parse falls through to the repository's setting.
    if (auto value = system::parse_plus_unsigned<uint64_t>(env))
      return std::min(std::chrono::milliseconds(std::min<uint64_t>(*value, 1000)), kMostPatience);
  }
  return std::min(git::lock_patience(repo), kMostPatience);
}

std::optional<fs::path> merge_lock_path(const fs::path& repo) {
  git::GitOutput out = git::run_git({"rev-parse", "--git-common-dir"}, repo);
  std::string line = git::first_line(out);
  if (!out.ok || line.empty()) return std::nullopt;
  fs::path common(line);
  // git may answer with a relative path such as ".git", which counts from the folder it ran in.
  // Resolving links afterwards lets different spellings of one repository reach the same lock
  // file.
  if (common.is_relative()) common = repo / common;
  std::error_code ec;
  fs::path resolved = fs::canonical(common, ec);
  if (ec) resolved = common;
  return system::strip_verbatim_prefix(resolved) / "brindlemor-merge.lock";
}

MergeLockOutcome take_merge_lock(const fs::path& repo, std::string_view who) {
  auto failed = [&](std::string message) -> MergeLockOutcome {
    system::log_line(kTag, fmt::format("{} not started: {}", who, message));
    return MergeLockFailed{std::move(message)};
  };
  auto patience = merge_lock_patience(repo);
  auto path = merge_lock_path(repo);
  if (!path) return failed(fmt::format("no repository at {}", repo.string()));

  auto opened = system::posix::open(*path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (!opened) return failed(fmt::format("{} not opened ({})", path->string(), opened.error().text()));
  system::UniqueFd file = std::move(*opened);

  Clock::time_point start = Clock::now();
  int error = try_lock(file.get());
  if (error == EWOULDBLOCK) {
    bool logged_wait = false;
    // With a patience of 250 ms the tries come at about 0, 100, 200 and 250 ms, the last sleep
    // being cut to what is left; then the work is deferred. A patience of 0 leaves just the first
    // try.
    while (error == EWOULDBLOCK) {
      auto waited = Clock::now() - start;
      if (waited >= patience) {
        std::string message = fmt::format("{} still held after {:.1f} s; {} deferred", path->string(),
                                          seconds_since(start), who);
        system::log_line(kTag, message);
        return MergeLockDeferred{std::move(message)};
      }
      if (!logged_wait) {
        system::log_line(kTag, fmt::format("{} waits: another merge holds {}", who, path->string()));
        logged_wait = true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(patience - waited);
      std::this_thread::sleep_for(std::min(left, kPoll));
      error = try_lock(file.get());
      if (error == 0)
        system::log_line(kTag, fmt::format("{} has {} after {:.1f} s", who, path->string(), seconds_since(start)));
    }
  }
  // Reached with 0 or with an error other than a busy lock, from the first try or a later one.
  if (error != 0) return failed(fmt::format("{} not locked ({})", path->string(), std::strerror(error)));

  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t since = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  write_holder_record(file.get(), fmt::format("{} \u00b7 pid {} \u00b7 since {}", who, ::getpid(), since));
  return MergeLockHeld{std::move(file)};
}

std::optional<std::string> read_merge_lock_holder(const fs::path& repo) {
  auto path = merge_lock_path(repo);
  if (!path) return std::nullopt;
  auto text = system::posix::read_file(*path);
  if (!text) text = system::posix::read_file(path->string() + ".holder");
  if (!text) return std::nullopt;
  std::string record = git::trim_text(git::text_from_bytes(*text));
  if (record.empty()) return std::nullopt;
  return std::string(system::utf8_first_chars(record, 200));
}

std::optional<uint64_t> holder_since(std::string_view record) {
  // The last "since " counts because the caller's own text comes first in the record and may hold
  // the same word.
  size_t at = record.rfind("since ");
  if (at == std::string_view::npos) return std::nullopt;
  return system::parse_plus_unsigned<uint64_t>(git::trim_text(record.substr(at + 6)));
}

std::optional<MergeLockHolder> probe_merge_lock_holder(const fs::path& repo) {
  auto path = merge_lock_path(repo);
  if (!path) return std::nullopt;
  // Opened without O_CREAT, so asking about a repository that was never locked leaves no file
  // behind.
  auto opened = system::posix::open(*path, O_RDWR | O_CLOEXEC);
  if (!opened) return std::nullopt;
  system::UniqueFd file = std::move(*opened);
  // Four tries with 20 ms between them pass over a lock held for a moment, such as another
  // probe's. A try that succeeds takes the lock itself until the file closes on return.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int error = try_lock(file.get());
    if (error != EWOULDBLOCK) return std::nullopt;  // free (closing releases it) or an error
  }
  auto record = read_merge_lock_holder(repo);
  if (!record) return std::nullopt;
  auto since = holder_since(*record);
  // The bound keeps the cast to a signed number and the subtraction below in range.
  if (!since || *since > uint64_t(INT64_MAX) / 2) return std::nullopt;
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  int64_t held = std::max<int64_t>(0, now - static_cast<int64_t>(*since));
  return MergeLockHolder{*record, std::chrono::seconds(held)};
}

}  // namespace bm::mission
