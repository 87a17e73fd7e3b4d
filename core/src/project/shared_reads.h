#pragma once
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bm::project {

// The key under which every sidebar cache files a project or folder: the canonical path
// (the path unchanged when it cannot be resolved), as lossy UTF-8, backslashes as "/".
std::string sidebar_path_key(const std::filesystem::path& path);

// A change counter per key: the shared base plus the key's own count. A cached answer
// counts only while the token it was made at is still current.
std::uint64_t change_token(std::string_view key);

// Advances the hub folder's token and drops its kept listing and, when workflows may have
// changed (no areas named, or "workflows"), its kept workflow rows; with no hub folder,
// advances every token and empties both caches. Gives the new token. At most 512 keys
// keep their own count; the smallest half is folded into the base when more come.
std::uint64_t bump_change_token(const std::optional<std::filesystem::path>& hub_folder,
                                const std::vector<std::string>& areas);

std::size_t change_token_count();

// Drops the own counts of keys whose folder is gone; those keys fall back to the base.
void forget_generations_of_missing_folders();

// A name held by one direct reader at a time; dropping the claim frees the name.
class DirectReadClaim {
 public:
  explicit DirectReadClaim(std::string name) : m_name(std::move(name)) {}
  DirectReadClaim(DirectReadClaim&& other) noexcept : m_name(std::move(other.m_name)) { other.m_name.clear(); }
  DirectReadClaim& operator=(DirectReadClaim&&) = delete;
  DirectReadClaim(const DirectReadClaim&) = delete;
  ~DirectReadClaim();

 private:
  std::string m_name;  // empty once moved from
};

// Nothing when another caller holds the name.
std::optional<DirectReadClaim> claim_direct_read(std::string name);

// One read in progress for one key, shared by its reader and everyone waiting for it.
template <typename Answer>
struct PendingRead {
  std::mutex guard;
  std::condition_variable ready;
  std::optional<Answer> answer;  // guarded by guard; empty until the reader is done
  std::uint64_t generation = 0;  // the key's generation just before the read began
};

// The reads running now for one user of the gate; an entry lives only while its read runs.
template <typename Answer>
struct PendingReads {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<PendingRead<Answer>>> reads;  // guarded by mutex
  std::atomic<int> waiting{0};  // callers blocked on another caller's read now
};

// How long a waiter waits for a running read: 12 seconds.
std::chrono::milliseconds shared_read_wait();
void set_shared_read_wait_for_testing(std::chrono::milliseconds wait);

namespace detail {
enum class GateOutcome { gave_kept, reading_directly, other_reads_directly };
void log_gate_wait(GateOutcome outcome, std::string_view label, std::string_view key);
}  // namespace detail

// Lets concurrent callers for one key share one read. `read` takes the generation the
// read starts from and gives the answer; `kept` gives the last answer kept for the key,
// if any. A waiter accepts an answer read from its own generation or later, or any
// answer on its fourth wait; a waiter that waits out falls back on the kept answer, a
// direct read of its own, or the empty answer. Never fails.
template <typename Answer, typename Read, typename Kept>
Answer shared_read_gate(std::string_view label, const std::string& key, PendingReads<Answer>& pending, Read&& read,
                        Kept&& kept, const Answer& empty) {
  int attempt = 0;
  for (;;) {
    std::uint64_t generation = change_token(key);
    std::shared_ptr<PendingRead<Answer>> slot;
    bool reader = false;
    {
      std::lock_guard lock(pending.mutex);
      auto it = pending.reads.find(key);
      if (it == pending.reads.end()) {
        slot = std::make_shared<PendingRead<Answer>>();
        slot->generation = generation;
        pending.reads.emplace(key, slot);
        reader = true;
      } else {
        slot = it->second;
      }
    }

    if (reader) {
      Answer answer = read(generation);
      {
        std::lock_guard guard(slot->guard);
        slot->answer = answer;
      }
      {
        std::lock_guard lock(pending.mutex);
        auto it = pending.reads.find(key);
        if (it != pending.reads.end() && it->second == slot) pending.reads.erase(it);
      }
      {
        std::lock_guard guard(slot->guard);
        if (!slot->answer) slot->answer = empty;
      }
      slot->ready.notify_all();
      return answer;
    }

    int next_attempt = attempt + 1;
    std::optional<Answer> answer;
    {
      std::unique_lock guard(slot->guard);
      auto deadline = std::chrono::steady_clock::now() + shared_read_wait();
      pending.waiting.fetch_add(1);
      slot->ready.wait_until(guard, deadline, [&] { return slot->answer.has_value(); });
      pending.waiting.fetch_sub(1);
      answer = slot->answer;
    }
    if (answer) {
      if (attempt >= 3 || slot->generation >= generation) return std::move(*answer);
      attempt = next_attempt;
      continue;
    }

    if (std::optional<Answer> last = kept()) {
      detail::log_gate_wait(detail::GateOutcome::gave_kept, label, key);
      return std::move(*last);
    }
    if (auto claim = claim_direct_read(fmt::format("{}:{}", label, key))) {
      detail::log_gate_wait(detail::GateOutcome::reading_directly, label, key);
      return read(generation);
    }
    detail::log_gate_wait(detail::GateOutcome::other_reads_directly, label, key);
    return empty;
  }
}

}  // namespace bm::project
