/*
 * Keeps two process-wide tables, each behind its own mutex. Start claims are counted per key and
 * owner thread, and claim_start turns a second thread away at once; worktree claims form a plain
 * set on which take_worktree_claim blocks. A StartClaim must end on the thread that took it, and a
 * worktree claim lasts until release_worktree_claim is called.
 */
#include "mission/launch/start_claim.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "system/log.h"

namespace bm::mission {

namespace {

struct Entry {
  std::string key;
  std::thread::id owner;
  std::uint32_t count = 0;
};

std::mutex g_claims_mutex;
std::vector<Entry> g_claims;

std::mutex g_opening_mutex;
std::condition_variable g_opening_done;
std::set<std::string> g_opening;

void release_key(const std::string& key) {
  // A moved-from or already released claim has an empty key, which makes its destructor do
  // nothing.
  if (key.empty()) return;
  std::lock_guard lock(g_claims_mutex);
  auto it = std::ranges::find_if(
      g_claims, [&](const Entry& e) { return e.key == key && e.owner == std::this_thread::get_id(); });
  if (it == g_claims.end()) return;
  if (it->count < 2)
    g_claims.erase(it);
  else
    --it->count;
}

}  // namespace

StartClaim::~StartClaim() { release_key(m_key); }

std::string start_key(const std::filesystem::path& hub_folder, std::int64_t mission_id) {
  return fmt::format("{}|{}", hub_folder.string(), mission_id);
}

std::optional<StartClaim> claim_start(const std::filesystem::path& hub_folder, std::int64_t mission_id) {
  std::string key = start_key(hub_folder, mission_id);
  std::lock_guard lock(g_claims_mutex);
  auto it = std::ranges::find_if(g_claims, [&](const Entry& e) { return e.key == key; });
  if (it == g_claims.end()) {
    g_claims.push_back({key, std::this_thread::get_id(), 1});
  } else {
    if (it->owner != std::this_thread::get_id()) return std::nullopt;
    // After two claims by one thread the count is 2; the first release lowers it to 1 and the key
    // stays taken.
    ++it->count;
  }
  return StartClaim(std::move(key));
}

void release_start(StartClaim& claim) {
  release_key(claim.m_key);
  // Without this the destructor would give up a second hold.
  claim.m_key.clear();
}

bool start_claimed_elsewhere(const std::filesystem::path& hub_folder, std::int64_t mission_id) {
  std::string key = start_key(hub_folder, mission_id);
  std::lock_guard lock(g_claims_mutex);
  return std::ranges::any_of(
      g_claims, [&](const Entry& e) { return e.key == key && e.owner != std::this_thread::get_id(); });
}

void take_worktree_claim(const std::string& key, std::int64_t mission_id) {
  std::unique_lock lock(g_opening_mutex);
  // Rechecked after each wake-up, as another waiter may have taken the key first. No owner is
  // recorded, so a thread must not take a key it already holds.
  while (g_opening.contains(key)) {
    system::log_line("worktree", fmt::format("mission {} waits: its worktree is already being opened", mission_id));
    g_opening_done.wait(lock);
  }
  g_opening.insert(key);
}

void release_worktree_claim(const std::string& key) {
  {
    std::lock_guard lock(g_opening_mutex);
    g_opening.erase(key);
  }
  // Waiters for different keys share one condition variable; waking just one could pick a thread
  // whose key is still taken.
  g_opening_done.notify_all();
}

}  // namespace bm::mission
