/*
 * Runs git fetches one at a time per repository and remembers for a short while which branches
 * were fetched. fetch_retrying takes its mutex from a table keyed by the common git folder and
 * holds it through retries. note_fetch and fetched_recently share a second table under a mutex of
 * its own. fetch_retrying does not write to that table, so a caller has to report the result
 * through note_fetch. Both tables live in this process only.
 */
#include "git/fetch_retry.h"

#include <filesystem>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "git/repo_discovery.h"
#include "git/runner.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::git {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTag = "work-branch";
// The length of this array is the number of retries: at most three runs, with two seconds of
// waiting in total.
constexpr std::array<std::chrono::milliseconds, 2> kRetryDelays = {std::chrono::milliseconds(500),
                                                                   std::chrono::milliseconds(1500)};
// Entries must be in lower case, because is_transient lowers git's stderr before searching it.
constexpr std::array<std::string_view, 8> kTransientMarkers = {
    "cannot lock ref",         "unable to update local ref", "connect to host", "connection reset",
    "connection timed out",    "could not resolve host",     "early eof",       "the remote end hung up"};

struct RepoLock {
  std::string key;
  std::shared_ptr<std::mutex> lock;  // the table's reference plus one per fetch in progress
};

std::mutex g_locks_mutex;
std::vector<RepoLock> g_locks;  // guarded by g_locks_mutex

struct Freshness {
  std::string repo;
  std::string branch;
  Clock::time_point at;
};

std::mutex g_fresh_mutex;
std::vector<Freshness> g_fresh;  // guarded by g_fresh_mutex

// Worktrees of one repository share its common git folder.
std::string repo_key(const fs::path& repo) {
  // Where no repository is found, the folder's own path serves as the key.
  const std::string text = plain_path_string(repo);
  auto layout = discover_repository(text);
  return layout ? layout->common_dir : text;
}

std::shared_ptr<std::mutex> repo_lock(const std::string& key) {
  std::lock_guard guard(g_locks_mutex);
  // Drops entries whose folder is gone or cannot be examined, so the table does not keep growing.
  // A use count above 1 means that a fetch holds or awaits the mutex; erasing that entry would
  // give the next caller a new mutex and let two fetches run together. Copies are handed out only
  // under g_locks_mutex, so the count cannot rise during this test.
  std::erase_if(g_locks, [&](const RepoLock& entry) {
    if (same_path(entry.key, key) || entry.lock.use_count() > 1) return false;
    std::error_code ec;
    return fs::symlink_status(entry.key, ec).type() == fs::file_type::not_found || ec;
  });
  for (const auto& entry : g_locks)
    if (same_path(entry.key, key)) return entry.lock;
  g_locks.push_back({key, std::make_shared<std::mutex>()});
  return g_locks.back().lock;
}

bool is_transient(const GitOutput& out) {
  const std::string lower = system::to_lower_ascii(out.stderr_text);
  for (auto marker : kTransientMarkers)
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace

GitOutput fetch_retrying(const Args& args, const fs::path& repo) {
  // The pointer is declared ahead of the guard, so the mutex is unlocked before this reference to
  // it is released.
  auto lock = repo_lock(repo_key(repo));
  std::lock_guard turn(*lock);
  GitOutput out = run_git_logged(args, repo, kTag);
  for (size_t retry = 0; !out.ok && retry < kRetryDelays.size(); ++retry) {
    if (!is_transient(out)) break;
    system::log_line(kTag, fmt::format("git fetch in {} failed with a transient error; retry {}/{} in {} ms",
                                       plain_path_string(repo), retry + 1, kRetryDelays.size(),
                                       kRetryDelays[retry].count()));
    // The turn is kept during the wait, so other fetches of this repository wait too.
    std::this_thread::sleep_for(kRetryDelays[retry]);
    out = run_git_logged(args, repo, kTag);
  }
  return out;
}

std::uint64_t fetch_ttl_secs() {
  constexpr std::uint64_t kDefault = 15;
  const char* value = std::getenv("BRINDLEMOR_FETCH_TTL_SECS");
  if (!value) return kDefault;
  std::string_view text(value);
  if (!system::is_valid_utf8(text)) return kDefault;
  return system::parse_plus_unsigned<std::uint64_t>(system::trim(text)).value_or(kDefault);
}

void note_fetch(const fs::path& repo, const std::string& branch, bool fetched) {
  const std::string folder = plain_path_string(repo);
  std::lock_guard guard(g_fresh_mutex);
  const auto ttl = fetch_ttl_secs();
  auto same = [&](const Freshness& entry) { return entry.branch == branch && same_path(entry.repo, folder); };
  if (fetched && ttl > 0) {
    const auto now = Clock::now();
    // Expired entries of all repositories are cleared here, which bounds the table to branches
    // fetched within the time-to-live.
    std::erase_if(g_fresh, [&](const Freshness& entry) { return now - entry.at >= std::chrono::seconds(ttl); });
    for (auto& entry : g_fresh) {
      if (!same(entry)) continue;
      entry.at = now;
      return;
    }
    g_fresh.push_back({folder, branch, now});
    return;
  }
  // Also reached after a successful fetch when the time-to-live is 0: the branch is then
  // forgotten, not noted.
  std::erase_if(g_fresh, same);
}

bool fetched_recently(const fs::path& repo, const std::string& branch) {
  const std::string folder = plain_path_string(repo);
  std::lock_guard guard(g_fresh_mutex);
  const auto ttl = fetch_ttl_secs();
  if (ttl == 0) return false;
  for (const auto& entry : g_fresh) {
    if (entry.branch != branch || !same_path(entry.repo, folder)) continue;
    // The age is cut to whole seconds: with a limit of 15, an age of 14.9 s counts as 14 and is
    // still recent, 15.0 s is not.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - entry.at).count();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(age, 0)) < ttl;
  }
  return false;
}

}  // namespace bm::git
