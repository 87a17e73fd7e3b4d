/*
 * Starts the companion program with --version, polls it against a time limit and turns the outcome
 * into a version or one error text. A success is kept per file identity in a process-wide map, so
 * a later check of the same unchanged file starts no process. Failures are not kept, and the next
 * call tries again. The mutex is held for the lookup and for the store but not while the child
 * runs, so two threads may run the same check side by side.
 */
#include "project/companion_check.h"

#include <fmt/format.h>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "reliability/process.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::project {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A replaced file (other size, mode, time or link target) is a new identity.
struct FileIdentity {
  // The resolved path, so several links to one file share an entry; the path as given when it
  // cannot be resolved.
  std::string canonical;
  std::int64_t size = 0;
  unsigned mode = 0;
  std::optional<std::pair<std::int64_t, long>> modified;  // seconds and nanoseconds
  auto operator<=>(const FileIdentity&) const = default;
};

struct SuccessMemory {
  std::mutex mutex;
  std::map<FileIdentity, std::string> versions;  // guarded by mutex
};

SuccessMemory& memory() {
  static SuccessMemory m;
  return m;
}

// A full map is emptied before the next store: with 64 identities kept, a 65th ends up alone.
constexpr std::size_t kMostRemembered = 64;

CompanionCheck failed(std::optional<std::string> path, std::string error) {
  return {false, std::move(path), std::nullopt, std::move(error)};
}

}  // namespace

CompanionCheck check_companion(const std::optional<fs::path>& path, std::chrono::nanoseconds limit) {
  if (!path) return failed(std::nullopt, "Bundled brindlemor-zor binary was not found.");
  std::string shown = system::utf8_lossy(path->native());
  auto info = system::posix::stat(*path);
  if (!info || !S_ISREG(info->st_mode)) return failed(shown, "Bundled brindlemor-zor path is not a file.");

  std::error_code ec;
  fs::path canonical = fs::canonical(*path, ec);
  FileIdentity identity{ec ? path->native() : canonical.native(), static_cast<std::int64_t>(info->st_size),
                        static_cast<unsigned>(info->st_mode), std::pair{info->st_mtim.tv_sec, info->st_mtim.tv_nsec}};
  {
    std::lock_guard lock(memory().mutex);
    if (auto known = memory().versions.find(identity); known != memory().versions.end())
      return {true, shown, known->second, std::nullopt};
  }

  reliability::ChildCommand command;
  command.program = path->string();
  command.args = {"--version"};
  auto child = reliability::start_child(command);
  if (!child) {
    system::log_line("onboarding", fmt::format("brindlemor-zor check failed to spawn {}: {}", shown, child.error()));
    return failed(shown, child.error());
  }

  // Polled with short pauses rather than a blocking wait, so the limit holds to one pause.
  const auto deadline = Clock::now() + limit;
  // Rounds 0 and 1 sleep 2 and 5 ms, later ones 15 ms, each cut to the time left before the
  // deadline.
  const std::chrono::milliseconds pauses[] = {std::chrono::milliseconds(2), std::chrono::milliseconds(5),
                                              std::chrono::milliseconds(15)};
  int status = 0;
  for (std::size_t round = 0;; ++round) {
    pid_t waited = ::waitpid(child->pid, &status, WNOHANG);
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) return failed(shown, std::strerror(errno));
    if (waited == child->pid) break;
    auto now = Clock::now();
    // The negative pid signals the process group with the child's id, the positive one the child
    // itself. The wait afterwards reaps the child, so no zombie stays behind.
    if (now >= deadline) {
      ::kill(-child->pid, SIGKILL);
      ::kill(child->pid, SIGKILL);
      while (::waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return failed(shown, "Timed out waiting for brindlemor-zor --version.");
    }
    auto pause = pauses[std::min<std::size_t>(round, 2)];
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
  }

  // A child ended by a signal has no exit code; if its error output is blank too, it is shown as
  // status -1.
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    std::string said(system::trim(system::posix::read_until_end(child->err.get())));
    if (said.empty()) said = fmt::format("Exited with status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return failed(shown, std::move(said));
  }
  std::string version(system::trim(system::posix::read_until_end(child->out.get())));
  if (version.empty()) version = "brindlemor-zor";
  {
    std::lock_guard lock(memory().mutex);
    if (memory().versions.size() >= kMostRemembered) memory().versions.clear();
    // The identity was taken before the run, so a file replaced since then no longer matches this
    // entry and is checked anew.
    memory().versions[identity] = version;
  }
  system::log_line("onboarding", fmt::format("brindlemor-zor ready at {}: {}", shown, version));
  return {true, shown, version, std::nullopt};
}

}  // namespace bm::project
