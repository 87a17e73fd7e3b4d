/*
 * Pushes branches to their git remotes, either on the calling thread or on a detached one, and
 * retries pushes that failed for network reasons. push_in_background keeps one in-flight entry per
 * folder and branch and folds further requests into it; its loop calls push_work_branch, which
 * resolves the target and queues network failures. retry_offline_pushes works through that queue
 * and does nothing until called. push_mission_branch stands apart: it returns its error to the
 * caller and queues nothing. The two lists live in memory, each under its own mutex, and neither
 * mutex is held while git pushes.
 */
#include "mission/publish/publish_branch.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/output.h"
#include "git/runner.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/threads.h"

namespace bm::mission {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTag = "publish";
// Phrases must be lower case, since is_network_failure lowers the text before searching it.
constexpr std::string_view kNetworkPhrases[] = {
    "could not resolve host", "failed to connect",  "connection timed out",
    "connection reset",       "network is unreachable", "temporary failure in name resolution",
    "the remote end hung up unexpectedly", "unable to access", "ssl_connect", "timed out",
};
constexpr std::chrono::seconds kFirstRetry{30};
// Indexed by the number of failed retries, capped at 2. With kFirstRetry the waits run 30 s, then
// 120 s after the first failed retry, then 600 s after each later one.
constexpr std::chrono::seconds kRetryAfter[] = {std::chrono::seconds(30), std::chrono::seconds(120),
                                                std::chrono::seconds(600)};
constexpr std::uint32_t kMostRetries = 7;  // the 8th failed retry ends the entry
constexpr std::size_t kPushThreadStack = 256 * 1024;

// Shifts the queue's clock so that tests can make entries due without waiting.
std::atomic<std::int64_t> g_clock_offset_seconds{0};

Clock::time_point now() { return Clock::now() + std::chrono::seconds(g_clock_offset_seconds.load()); }

struct OfflineQueue {
  std::mutex mutex;
  std::vector<OfflinePush> entries;  // guarded by mutex
};
OfflineQueue& offline_queue() {
  static OfflineQueue queue;
  return queue;
}

struct InFlightPush {
  fs::path folder;
  std::string branch;
  // Set when another push is requested while this one runs; the loop then pushes once more,
  // however many requests came in.
  bool again = false;
};
struct InFlightList {
  std::mutex mutex;
  std::vector<InFlightPush> entries;  // guarded by mutex
};
InFlightList& in_flight() {
  static InFlightList list;
  return list;
}

// Full ref names on both sides keep git from confusing the branch with a tag of the same name.
std::string refspec(std::string_view branch, std::string_view remote_branch) {
  return fmt::format("refs/heads/{}:refs/heads/{}", branch, remote_branch);
}

git::GitOutput push(const fs::path& folder, const std::string& remote, const std::string& spec) {
  return git::run_git_timed_logged({"push", remote, spec}, folder, kTag, push_timeout());
}

// Entries are one per folder and branch.
auto same_entry(fs::path folder, std::string branch) {
  return [folder = std::move(folder), branch = std::move(branch)](const auto& entry) {
    return entry.branch == branch && same_folder_key(entry.folder, folder);
  };
}

// Drops empty parts and marks an absolute path with a leading "/", so /a/b/ and /a/b compare equal
// while a/b and /a/b do not.
std::vector<std::string> path_parts(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path)
    if (!part.empty() && part != "/") parts.push_back(part.string());
  if (path.has_root_directory()) parts.insert(parts.begin(), "/");
  return parts;
}

void queue_offline_push(std::string_view branch, const fs::path& folder, const PushTarget& target) {
  fs::path key = folder_key(folder);
  auto& queue = offline_queue();
  std::lock_guard lock(queue.mutex);
  auto due = now() + kFirstRetry;
  auto found = std::find_if(queue.entries.begin(), queue.entries.end(), same_entry(key, std::string(branch)));
  // A newer failure for the same folder and branch updates the target and restarts the 30 s wait,
  // but the count of failed retries carries over.
  if (found != queue.entries.end()) {
    found->remote = target.remote;
    found->remote_branch = target.remote_branch;
    found->due = due;
    return;
  }
  queue.entries.push_back(OfflinePush{std::string(branch), key, target.remote, target.remote_branch, due, 0});
  system::log_line(kTag, fmt::format("queued offline push retry for '{}' -> {}/{}", branch, target.remote,
                                     target.remote_branch));
}

bool start_push_thread(const std::string& branch, const fs::path& key) {
  // The thread is detached and may outlive the caller's strings, so the lambda captures copies.
  return system::spawn_detached("merge-push", kPushThreadStack, [branch, key] { background_push_loop(branch, key); })
      .has_value();
}

}  // namespace

std::chrono::milliseconds push_timeout() {
  const char* value = std::getenv("BRINDLEMOR_PUSH_TIMEOUT_MS");
  if (value) {
    auto parsed = system::parse_plus_unsigned<std::uint64_t>(system::trim(value));
    // Zero, an unset variable or text that does not parse leads to the default of 60 seconds;
    // "1500" gives 1.5 seconds.
    if (parsed && *parsed > 0) return std::chrono::milliseconds(*parsed);
  }
  return std::chrono::seconds(60);
}

bool is_network_failure(std::string_view text) {
  std::string lower = system::to_lower_ascii(text);
  return std::any_of(std::begin(kNetworkPhrases), std::end(kNetworkPhrases),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

fs::path folder_key(const fs::path& folder) {
  std::error_code error;
  // A path with an embedded NUL is not handed to canonical. Such a path, or a folder that cannot
  // be resolved, keeps its given spelling as the key.
  fs::path resolved = folder.native().find('\0') == std::string::npos ? fs::canonical(folder, error) : fs::path();
  if (error || resolved.empty()) return system::strip_verbatim_prefix(folder);
  return system::strip_verbatim_prefix(resolved);
}

bool same_folder_key(const fs::path& a, const fs::path& b) { return path_parts(a) == path_parts(b); }

std::optional<std::string> remote_for_branch(std::string_view branch, const fs::path& folder) {
  auto configured = git::run_git({"config", "--get", fmt::format("branch.{}.remote", branch)}, folder);
  if (configured.ok) {
    std::string remote = git::first_line(configured.stdout_text);
    // Git writes "." as the remote when a branch tracks another local branch, so that is no place
    // to push to.
    if (!remote.empty() && remote != ".") return remote;
  }
  auto listed = git::run_git({"remote"}, folder);
  std::vector<std::string> remotes;
  std::string_view rest = listed.stdout_text;
  while (!rest.empty()) {
    auto next = rest.find('\n');
    std::string_view line = rest.substr(0, next);
    if (line.ends_with('\r')) line.remove_suffix(1);
    remotes.emplace_back(line);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  // Without a configured remote, "origin" wins, then a sole remote. Several remotes without an
  // "origin" give no answer rather than a guess.
  if (std::find(remotes.begin(), remotes.end(), "origin") != remotes.end()) return "origin";
  if (remotes.size() == 1) return remotes.front();
  return std::nullopt;
}

std::optional<PushTarget> resolve_push_target(std::string_view branch, const fs::path& folder) {
  auto upstream = git::run_git(
      {"rev-parse", "--abbrev-ref", "--symbolic-full-name", fmt::format("{}@{{upstream}}", branch)}, folder);
  if (upstream.ok) {
    std::string text = git::first_line(upstream.stdout_text);
    // Splits at the first slash, so "origin/feature/x" gives the remote "origin" and the branch
    // "feature/x". Text without a usable slash falls through to the lookup by name.
    auto slash = text.find('/');
    if (slash != std::string::npos && slash != 0 && slash + 1 != text.size())
      return PushTarget{text.substr(0, slash), text.substr(slash + 1)};
  }
  auto remote = remote_for_branch(branch, folder);
  if (!remote) return std::nullopt;
  // show-ref reads the local remote-tracking ref and needs no network. A branch with no upstream
  // and no such ref gets no target, so push_work_branch never creates it on the remote.
  auto namesake =
      git::run_git({"show-ref", "--verify", "--quiet", fmt::format("refs/remotes/{}/{}", *remote, branch)}, folder);
  if (!namesake.ok) return std::nullopt;
  system::log_line(kTag, fmt::format("'{}' tracks nothing; {}/{} exists, so it goes there", branch, *remote, branch));
  return PushTarget{*remote, std::string(branch)};
}

void push_work_branch(std::string_view branch, const fs::path& folder) {
  auto target = resolve_push_target(branch, folder);
  if (!target) return;
  auto pushed = push(folder, target->remote, refspec(branch, target->remote_branch));
  if (pushed.ok) {
    system::log_line(kTag, fmt::format("'{}' pushed to {}/{}", branch, target->remote, target->remote_branch));
    return;
  }
  // Only network failures are queued; other failures, such as a rejected push, would not be cured
  // by waiting.
  if (is_network_failure(pushed.stderr_text)) queue_offline_push(branch, folder, *target);
}

std::size_t retry_offline_pushes() {
  auto& queue = offline_queue();
  std::vector<OfflinePush> due;
  {
    // Due entries are copied out so the lock is free during the pushes, which can each take up to
    // the full timeout. Other threads can queue new failures meanwhile.
    std::lock_guard lock(queue.mutex);
    auto at = now();
    for (const auto& entry : queue.entries)
      if (entry.due <= at) due.push_back(entry);
  }
  if (due.empty()) return 0;
  auto limit = push_timeout();
  std::size_t succeeded = 0;
  for (const auto& copy : due) {
    auto pushed = git::run_git_timed_logged({"push", copy.remote, refspec(copy.branch, copy.remote_branch)},
                                            copy.folder, kTag, limit);
    // Taken only after the push returns and released at the end of each round, before the next
    // push begins.
    std::lock_guard lock(queue.mutex);
    auto same = same_entry(copy.folder, std::string(copy.branch));
    if (pushed.ok) {
      system::log_line(kTag, fmt::format("offline push retry succeeded for '{}' -> {}/{}", copy.branch, copy.remote,
                                         copy.remote_branch));
      std::erase_if(queue.entries, same);
      ++succeeded;
      continue;
    }
    auto found = std::find_if(queue.entries.begin(), queue.entries.end(), same);
    // The entry may have been removed while the lock was free; then there is nothing left to
    // reschedule.
    if (found == queue.entries.end()) continue;
    std::uint32_t failed = ++found->failed_retries;
    // A failure that is no longer about the network ends the entry at once, even on its first
    // retry. Otherwise retries one to seven reschedule and the eighth gives up.
    if (failed > kMostRetries || !is_network_failure(pushed.stderr_text)) {
      system::log_line(kTag,
                       fmt::format("giving up offline push retry for '{}' after {} attempt(s)", copy.branch, failed));
      std::erase_if(queue.entries, same);
      continue;
    }
    // The count is at least 1 here, so the first failed retry waits 120 s and the second and later
    // ones 600 s.
    auto wait = kRetryAfter[std::min<std::uint32_t>(failed, 2)];
    found->due = now() + wait;
    system::log_line(kTag, fmt::format("offline push retry #{} failed for '{}'; retrying in {}s", failed, copy.branch,
                                       wait.count()));
  }
  return succeeded;
}

void push_in_background(std::string_view branch, const fs::path& folder) {
  fs::path key = folder_key(folder);
  auto& list = in_flight();
  {
    std::lock_guard lock(list.mutex);
    auto found = std::find_if(list.entries.begin(), list.entries.end(), same_entry(key, std::string(branch)));
    if (found != list.entries.end()) {
      found->again = true;
      system::log_line(kTag, fmt::format("push of '{}' coalesced into the one in flight", branch));
      return;
    }
    // The entry must be in the list before the thread starts, because the loop looks it up after
    // its push to decide whether to go on.
    list.entries.push_back(InFlightPush{key, std::string(branch), false});
  }
  if (start_push_thread(std::string(branch), key)) return;
  system::log_line(kTag, fmt::format("no thread for the push of '{}': pushing on this one", branch));
  {
    std::lock_guard lock(list.mutex);
    auto same = same_entry(key, std::string(branch));
    auto found = std::find_if(list.entries.begin(), list.entries.end(), same);
    // The entry goes before the push on this thread. A request that was folded in before this
    // point is covered by the push that follows, and a later one starts its own.
    if (found != list.entries.end()) list.entries.erase(found);
  }
  push_work_branch(branch, key);
}

// Needs an entry added by push_in_background and removes it when done. If a commit lands and is
// requested during the first push, the loop clears the flag and pushes again, which picks up the
// new commit.
void background_push_loop(const std::string& branch, const fs::path& folder) {
  auto& list = in_flight();
  while (true) {
    // Uses the real clock, not now(), so a shifted test clock cannot distort the logged duration.
    auto started = Clock::now();
    push_work_branch(branch, folder);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    system::log_line(kTag, fmt::format("background push of '{}' took {} ms", branch, took));
    std::lock_guard lock(list.mutex);
    auto found = std::find_if(list.entries.begin(), list.entries.end(), same_entry(folder, std::string(branch)));
    if (found == list.entries.end()) return;
    if (found->again) {
      found->again = false;
      continue;
    }
    // Checking the flag and erasing happen under one lock. A request therefore either marks the
    // entry in time for another round or finds none and starts a new thread.
    list.entries.erase(found);
    return;
  }
}

[[nodiscard]] std::expected<std::string, std::string> push_mission_branch(std::string_view branch, std::string_view target,
                                                            const fs::path& folder) {
  bool korean = system::ui_is_korean();
  // The remote is that of the target branch, while the mission branch keeps its own name there.
  auto remote = remote_for_branch(target, folder);
  if (!remote)
    return std::unexpected(std::string(korean ? "원격 저장소가 없어 브랜치를 올리지 못했습니다(git remote add origin <URL>)."
                                              : "There is no remote to push to (git remote add origin <URL>)."));
  // A rewritten mission branch can replace its remote copy, but the lease makes git refuse when
  // the remote branch is not where the local remote-tracking ref last saw it.
  auto pushed = git::run_git_timed_logged({"push", "--force-with-lease", *remote, refspec(branch, branch)}, folder,
                                          kTag, push_timeout());
  if (pushed.ok) {
    system::log_line(kTag, fmt::format("pushed the mission branch {} to {}", branch, *remote));
    return *remote;
  }
  return std::unexpected(fmt::format("{} ({}/{}): {}",
                                     korean ? "브랜치를 원격에 올리지 못했습니다" : "The branch was not pushed to its remote",
                                     *remote, branch, git::trim_text(pushed.stderr_text)));
}

// Returns a copy made under the lock, so a test can inspect it while the queue changes.
std::vector<OfflinePush> offline_pushes_for_testing() {
  auto& queue = offline_queue();
  std::lock_guard lock(queue.mutex);
  return queue.entries;
}

void clear_offline_pushes_for_testing() {
  auto& queue = offline_queue();
  std::lock_guard lock(queue.mutex);
  queue.entries.clear();
}

// Offsets add up over calls and stay until the process ends; clearing the queue does not reset
// them.
void advance_push_clock_for_testing(std::chrono::seconds by) { g_clock_offset_seconds += by.count(); }

}  // namespace bm::mission
