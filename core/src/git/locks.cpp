/*
 * Keeps git commands from failing on locks that are left over or held only briefly.
 * run_git_lock_retry sets a deadline from lock_patience, waits for index.lock before each run, and
 * after a lock error waits for the lock git named and runs again. wait_for_lock polls and calls
 * sweep_stale_lock, which checks a lock's place, holders and identity before removing it.
 * sweep_stale_index_locks is a separate pass over the index locks of a checkout and its worktrees,
 * and git_failure sorts a failed run for merge callers.
 */
#include "git/locks.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "git/runner.h"
#include "reliability/process.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Gives the path back as it came when it cannot be resolved, for example because it does not
// exist.
fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// Compared before and after a holder check, to notice a lock that was replaced or written to in
// between.
struct LockIdentity {
  ino_t inode;
  off_t size;
  time_t seconds;
  long nanoseconds;
  bool operator==(const LockIdentity&) const = default;
};

std::optional<LockIdentity> lock_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return LockIdentity{info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

std::string joined_ids(const std::vector<uint32_t>& ids) {
  std::vector<std::string> texts;
  for (auto id : ids) texts.push_back(std::to_string(id));
  return join_texts(texts, ",");
}

// Sleeps for the step or the time left, whichever is shorter: with 50 ms left and a step of 200 ms
// it sleeps 50 ms. Past the deadline it returns at once.
void sleep_until_at_most(Deadline deadline, std::chrono::milliseconds step) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return;
  std::this_thread::sleep_for(std::min<Clock::duration>(left, step));
}

// Finds holders without lsof, by comparing the open descriptors listed under /proc with the file.
// None means that the file or /proc could not be read; an empty list means that no holder was
// seen.
std::optional<std::vector<uint32_t>> proc_scan(const fs::path& path) {
  std::error_code ec;
  // The links under /proc name resolved paths, so the path has to be resolved as well before the
  // two can be equal.
  fs::path target = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  fs::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  uint32_t own = static_cast<uint32_t>(::getpid());
  std::vector<uint32_t> holders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto id = system::parse_plus_unsigned<uint32_t>(it->path().filename().string());
    if (!id || *id == own) continue;
    std::error_code fd_ec;
    fs::directory_iterator fds(it->path() / "fd", fd_ec);
    // The folder of a process that has just ended cannot be listed; the scan goes on with the next
    // process.
    if (fd_ec) continue;
    for (; fds != fs::directory_iterator(); fds.increment(fd_ec)) {
      if (fd_ec) break;
      std::error_code link_ec;
      fs::path link = fs::read_symlink(fds->path(), link_ec);
      if (!link_ec && link == target) {
        holders.push_back(*id);
        // One match is enough, so a process with several descriptors on the file is listed once.
        break;
      }
    }
  }
  return holders;
}

// Whether a holder check allows removing the lock: nobody holds it, or nobody can tell
// and the lock is old enough to be left over.
bool holders_allow_removal(const fs::path& lock) {
  auto holders = lock_holders(lock);
  if (holders) return holders->empty();
  // file_age gives zero when stat fails, so a lock of unknown age is not taken for an old one.
  return file_age(lock) >= std::chrono::seconds(30);
}

}  // namespace

// Looks at this folder only and not at its parents. A subfolder of a checkout therefore gives
// none, and index_lock_path and sweep_stale_lock then ask git instead.
std::optional<GitDirs> git_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::path dot_git = dir / ".git";
  auto status = fs::status(dot_git, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  fs::path git_dir;
  if (fs::is_directory(status)) {
    git_dir = dot_git;
  } else {
    auto text = system::posix::read_file(dot_git);
    if (!text) return std::nullopt;
    std::string trimmed = trim_text(*text);
    // In a linked worktree ".git" is a file with a line such as "gitdir: /r/.git/worktrees/a". A
    // relative path there counts from the folder that holds the file.
    if (!trimmed.starts_with("gitdir:")) return std::nullopt;
    std::string rest = trim_text(std::string_view(trimmed).substr(7));
    if (rest.empty()) return std::nullopt;
    git_dir = rest.starts_with('/') ? fs::path(rest) : dir / rest;
  }
  fs::path common_dir = git_dir;
  // A linked worktree's git folder has a "commondir" file, usually "../..", which leads from
  // /r/.git/worktrees/a to /r/.git. Without that file the git folder is the common folder too.
  if (auto common = system::posix::read_file(git_dir / "commondir")) {
    std::string trimmed = trim_text(*common);
    if (trimmed.empty()) return std::nullopt;
    common_dir = trimmed.starts_with('/') ? fs::path(trimmed) : git_dir / trimmed;
  }
  return GitDirs{git_dir, canonical_or_self(common_dir)};
}

std::chrono::milliseconds lock_patience(const fs::path& dir) {
  constexpr std::chrono::milliseconds kMost(1000);
  GitOutput output = run_git({"config", "--get", "brindlemor.lockPatienceMs"}, dir);
  if (!output.ok) return kMost;
  auto value = system::parse_plus_unsigned<unsigned long long>(trim_text(output.stdout_text));
  // "250" gives 250 ms and "5000" the full second, as does text that is not a number. "0" is
  // valid: the deadline has then passed at once, and a lock is looked at without waiting.
  if (!value || *value >= 1000) return kMost;
  return std::chrono::milliseconds(*value);
}

std::optional<fs::path> index_lock_path(const fs::path& dir) {
  if (auto dirs = git_dirs(dir)) return dirs->git_dir / "index.lock";
  GitOutput output = run_git({"rev-parse", "--path-format=absolute", "--git-path", "index.lock"}, dir);
  std::string line = first_line(output);
  if (!output.ok || line.empty()) return std::nullopt;
  return fs::path(line);
}

// A folder at the lock's path does not count, so wait_for_lock returns for it and leaves the error
// to git.
bool is_lock_present(const fs::path& lock) {
  std::error_code ec;
  return fs::is_regular_file(lock, ec);
}

// Turns a path into text for comparison, with "/" as separator and none at the end, except for "/"
// itself. Links and ".." are not resolved, so the callers here pass paths through canonical first.
std::string comparable_path(const fs::path& path) {
  std::string text = text_from_bytes(system::strip_verbatim_prefix(path).native());
  for (auto& c : text) {
    if (c == '\\') c = '/';
  }
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool git_path_within(const fs::path& path, const fs::path& folder) {
  std::string p = comparable_path(path);
  std::string f = comparable_path(folder);
  // The byte after the folder's text must be "/": "/r/.git/index.lock" is within "/r/.git", while
  // "/r/.github/x" is not, though it starts with the same text.
  return p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/');
}

std::chrono::nanoseconds file_age(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::chrono::nanoseconds::zero();
  auto written = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                       std::chrono::nanoseconds(info.st_mtim.tv_nsec));
  auto age = std::chrono::system_clock::now() - written;
  // A file time ahead of the clock gives zero, so such a file counts as new.
  return age < std::chrono::system_clock::duration::zero() ? std::chrono::nanoseconds::zero()
                                                           : std::chrono::duration_cast<std::chrono::nanoseconds>(age);
}

// Asks lsof first and turns to proc_scan when lsof cannot be run, takes longer than 5 seconds or
// reports a missing file.
std::optional<std::vector<uint32_t>> lock_holders(const fs::path& path) {
  reliability::ChildCommand lsof;
  lsof.program = "lsof";
  // -n and -P leave out host and port name lookups, -Fpc prints one field to a line, and "--"
  // keeps a path that begins with "-" from being read as an option.
  lsof.args = {"-n", "-P", "-Fpc", "--", path.string()};
  auto outcome = reliability::wait_with_timeout(lsof, std::chrono::seconds(5), true);
  if (!outcome) return proc_scan(path);
  if (outcome->timed_out) {
    system::log_line("git", fmt::format("lsof timed out after {}s checking {}", 5, path.string()));
    return proc_scan(path);
  }
  std::string out = text_from_bytes(outcome->stdout_bytes);
  // lsof can exit with an error and still have listed holders, so output counts even when the code
  // is not 0.
  if (outcome->code == 0 || !trim_text(out).empty()) {
    uint32_t own = static_cast<uint32_t>(::getpid());
    std::vector<uint32_t> holders;
    uint32_t pending = 0;
    bool has_pending = false;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A process shows as a "p" line with its id and then a "c" line with its command. "p812"
      // sets the pending id and "cgit" adds 812 to the list; other lines are passed over.
      if (line.starts_with('p')) {
        auto id = system::parse_plus_unsigned<uint32_t>(trim_text(std::string_view(line).substr(1)));
        has_pending = id.has_value();
        pending = id.value_or(0);
      } else if (line.starts_with('c')) {
        if (has_pending && pending != own) holders.push_back(pending);
        has_pending = false;
      }
    }
    return holders;
  }
  std::string err = text_from_bytes(outcome->stderr_bytes);
  // A message about a missing file says nothing about holders, so /proc decides. If the file is
  // really gone, proc_scan gives none as well.
  if (err.find("lsof:") != std::string::npos && err.find("No such file") != std::string::npos) return proc_scan(path);
  // lsof exits with 1 and prints nothing when no process has the file open, so silence is read as
  // an empty list.
  return std::vector<uint32_t>{};
}

bool sweep_stale_lock(const fs::path& lock, const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_regular_file(lock, ec)) return false;
  // The resolved path is the one compared with the git folders, so a link that leads out of them
  // does not count as inside.
  fs::path real = fs::canonical(lock, ec);
  if (ec) return false;

  std::vector<fs::path> folders;
  if (auto dirs = git_dirs(dir)) {
    folders = {canonical_or_self(dirs->git_dir), canonical_or_self(dirs->common_dir)};
  } else {
    for (const char* which : {"--absolute-git-dir", "--git-common-dir"}) {
      GitOutput output = run_git({"rev-parse", "--path-format=absolute", which}, dir);
      std::string line = first_line(output);
      if (output.ok && !line.empty()) folders.push_back(canonical_or_self(line));
    }
  }
  bool inside = false;
  for (const auto& folder : folders) inside = inside || git_path_within(real, folder);
  // Also ends here when no git folder could be found, since the list is then empty.
  if (!inside) return false;

  // The order matters. A holder check may take seconds, in which another git can finish and a new
  // one can create its own lock at the same path. The second identity catches that change, and the
  // second holder check catches a process that opened the same file in the meantime.
  auto identity = lock_identity(lock);
  if (!identity) return false;
  if (!holders_allow_removal(lock)) return false;
  auto again = lock_identity(lock);
  if (!again || *again != *identity) return false;
  if (!holders_allow_removal(lock)) return false;

  if (::unlink(lock.c_str()) == 0) {
    system::log_line("git", fmt::format("dropped stale lock {} so git in {} can go on", lock.string(), dir.string()));
    return true;
  }
  // Saved before logging, which may change errno. ENOENT means that someone else removed the lock
  // first; the answer is still false, and wait_for_lock looks for the file again by itself.
  int error = errno;
  if (error != ENOENT) {
    system::log_line("git", fmt::format("could not drop stale lock {}: {}", lock.string(), std::strerror(error)));
  }
  return false;
}

// Each round ends with the lock gone, the lock swept, an error once the deadline has passed, or a
// sleep of up to 200 ms. The deadline is tested only after the holder check, so even a spent one
// allows one look and one sweep.
[[nodiscard]] std::expected<void, std::string> wait_for_lock(const fs::path& lock, const fs::path& dir, std::string_view label,
                                               Deadline deadline) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(lock, ec))) return {};
  bool first_round = true;
  for (;;) {
    if (!is_lock_present(lock)) return {};
    auto holders = lock_holders(lock);
    if (holders && !holders->empty()) {
      // Named even when the patience is already spent: the log then says who held the lock.
      if (first_round) {
        system::log_line("git", fmt::format("{} in {} waits: {} is open in pid {}", label, dir.string(), lock.string(),
                                            joined_ids(*holders)));
      }
      if (Clock::now() >= deadline) {
        // The text keeps git's phrase "Another git process seems to be running", which
        // is_git_lock_error looks for.
        return std::unexpected(fmt::format(
            "Unable to create '{}': File exists. Another git process seems to be running in this repository (pid {}), "
            "or the lock file may be stale",
            lock.string(), joined_ids(*holders)));
      }
    } else {
      // Reached when nobody holds the lock and also when that cannot be told; the sweep then
      // applies its age rule.
      if (sweep_stale_lock(lock, dir)) return {};
      if (!is_lock_present(lock)) return {};
      if (Clock::now() >= deadline) {
        return std::unexpected(fmt::format(
            "Unable to create '{}': File exists. Another git process seems to be running in this repository, or the "
            "lock file may be stale",
            lock.string()));
      }
    }
    sleep_until_at_most(deadline, std::chrono::milliseconds(200));
    first_round = false;
    if (!fs::exists(fs::symlink_status(lock, ec))) return {};
  }
}

namespace {

std::string lock_text(const GitOutput& output) { return output.stdout_text + "\n" + output.stderr_text; }

// The quoted path after "Unable to create '" in one text, when it names a lock file.
std::optional<std::pair<std::string, size_t>> quoted_lock(std::string_view text) {
  constexpr std::string_view kOpen = "Unable to create '";
  size_t at = text.find(kOpen);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + kOpen.size();
  size_t close = text.find('\'', start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string quoted(text.substr(start, close - start));
  if (quoted.size() < 5 || !quoted.ends_with(".lock")) return std::nullopt;
  // The place of the closing quote goes along so that is_git_lock_error can read the reason that
  // follows it.
  return std::pair{quoted, close};
}

}  // namespace

bool is_git_lock_error(const GitOutput& output) {
  std::string text = lock_text(output);
  if (text.find("Another git process seems to be running") != std::string::npos) return true;
  // Here the two pieces may stand on different lines of the output.
  if (text.find("File exists") != std::string::npos &&
      (text.find("index.lock") != std::string::npos || text.find(".lock'") != std::string::npos ||
       text.find(".lock\"") != std::string::npos)) {
    return true;
  }
  std::istringstream lines(text);
  std::string line;
  // Here the reason must follow the quoted lock on the same line, as in "Unable to create
  // '/r/.git/config.lock': Permission denied", which the two tests above do not match.
  while (std::getline(lines, line)) {
    auto quoted = quoted_lock(line);
    if (!quoted) continue;
    std::string_view rest = std::string_view(line).substr(quoted->second);
    if (rest.find("File exists") != std::string_view::npos || rest.find("Is a directory") != std::string_view::npos ||
        rest.find("Permission denied") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The lock may be another than index.lock, such as that of a ref or of the configuration.
std::optional<fs::path> lock_path_from_output(const GitOutput& output) {
  auto quoted = quoted_lock(lock_text(output));
  if (!quoted) return std::nullopt;
  return fs::path(quoted->first);
}

GitOutput run_git_lock_retry(const Args& args, const fs::path& dir, std::string_view label) {
  // One deadline covers all rounds, so a retry does not renew the patience. It does not cut a
  // running git short; git_time_limit bounds that.
  Deadline deadline = Clock::now() + lock_patience(dir);
  for (;;) {
    if (auto lock = index_lock_path(dir)) {
      // When this wait fails, git is not run at all and the caller gets the wait's error as a
      // failed output.
      if (auto waited = wait_for_lock(*lock, dir, label, deadline); !waited) return failed_output(waited.error());
    }
    GitOutput output = run_git_timed(args, dir, git_time_limit());
    if (output.ok || !is_git_lock_error(output) || Clock::now() >= deadline) return output;
    system::log_line("git", fmt::format("{} in {} hit a lock: {}", label, dir.string(), one_line(output.stderr_text)));
    if (auto lock = lock_path_from_output(output)) {
      if (auto waited = wait_for_lock(*lock, dir, label, deadline); !waited) {
        return failed_output(waited.error(), output.stdout_text);
      }
    }
    // Also pauses when git named no lock or the lock is already gone, so the loop does not start
    // git again and again without a break.
    sleep_until_at_most(deadline, std::chrono::milliseconds(200));
  }
}

size_t sweep_stale_index_locks(const fs::path& dir, std::chrono::seconds min_age) {
  auto dirs = git_dirs(dir);
  if (!dirs) return 0;
  std::vector<fs::path> candidates = {dirs->common_dir / "index.lock", dirs->git_dir / "index.lock"};
  std::error_code ec;
  // A repository without linked worktrees has no such folder; ec is then set and the loop adds
  // nothing.
  for (fs::directory_iterator it(dirs->common_dir / "worktrees", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    fs::path lock = it->path() / "index.lock";
    std::error_code exists_ec;
    if (fs::exists(fs::symlink_status(lock, exists_ec))) candidates.push_back(lock);
  }
  std::set<std::string> seen;
  size_t removed = 0;
  for (const auto& lock : candidates) {
    // In a main checkout the first two candidates are the same file; the resolved path lets only
    // one of them through.
    if (!seen.insert(comparable_path(canonical_or_self(lock))).second) continue;
    struct stat info {};
    // lstat does not follow links, so a symbolic link named index.lock is left alone.
    if (::lstat(lock.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    auto age = file_age(lock);
    if (age < min_age) continue;
    auto identity = lock_identity(lock);
    if (!identity) continue;
    auto holders = lock_holders(lock);
    // Stricter than sweep_stale_lock: when the holders cannot be told, the lock stays, whatever
    // its age. The identity and holder checks are repeated below for the same reason as there.
    if (!holders || !holders->empty()) continue;
    auto again = lock_identity(lock);
    if (!again || *again != *identity) continue;
    holders = lock_holders(lock);
    if (!holders || !holders->empty()) continue;
    if (::unlink(lock.c_str()) == 0) {
      system::log_line("git", fmt::format("swept stale index.lock {} (age {}s)", lock.string(),
                                          std::chrono::duration_cast<std::chrono::seconds>(age).count()));
      ++removed;
    } else if (errno != ENOENT) {
      system::log_line("git",
                       fmt::format("could not sweep stale index.lock {}: {}", lock.string(), std::strerror(errno)));
    }
  }
  return removed;
}

MergeError git_failure(const GitOutput& output) {
  // The outer trim takes away the line feed that is left over when one of the two streams is
  // empty.
  std::string text = trim_text(trim_text(output.stdout_text) + "\n" + trim_text(output.stderr_text));
  if (is_git_lock_error(output)) return MergeError::locked(std::move(text));
  return MergeError::failed(std::move(text));
}

}  // namespace bm::git
