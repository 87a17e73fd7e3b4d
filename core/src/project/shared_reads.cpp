/*
 * Keeps the change tokens that tell whether a cached sidebar answer is still current, and the
 * claims that let one caller at a time read directly. A token is a shared base plus the key's own
 * count, so a single key or all keys can be advanced cheaply. bump_change_token raises the token
 * and then empties the related caches. shared_read_gate compares tokens to judge a read's age, and
 * takes a claim when its wait ran out with nothing kept.
 */
#include "project/shared_reads.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "project/tree_cache.h"
#include "project/workflow_rows.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

struct Generations {
  std::mutex mutex;
  std::unordered_map<std::string, std::uint64_t> counts;  // guarded by mutex
  std::atomic<std::uint64_t> base{0};
};

Generations& generations() {
  static Generations table;
  return table;
}

struct DirectReads {
  std::mutex mutex;
  std::set<std::string> names;  // guarded by mutex
};

DirectReads& direct_reads() {
  static DirectReads reads;
  return reads;
}

std::atomic<long long> g_wait_ms{12000};
// Bounds the table; reaching it makes bump_change_token fold the smaller half into the base.
constexpr std::size_t kMostCounters = 512;

}  // namespace

std::string sidebar_path_key(const fs::path& path) {
  fs::path resolved = path;
  // Resolving links lets a linked path and its real path share one key, and so one token.
  if (auto canonical = system::canonicalize_path(path)) resolved = system::strip_verbatim_prefix(*canonical);
  std::string text = system::utf8_lossy(resolved.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::uint64_t change_token(std::string_view key) {
  auto& table = generations();
  std::uint64_t count = 0;
  {
    std::lock_guard lock(table.mutex);
    // A key without a count of its own has the base alone as its token.
    if (auto it = table.counts.find(std::string(key)); it != table.counts.end()) count = it->second;
  }
  return count + table.base.load();
}

std::uint64_t bump_change_token(const std::optional<fs::path>& hub_folder, const std::vector<std::string>& areas) {
  auto& table = generations();
  if (!hub_folder) {
    // fetch_add gives the value before the addition, hence the + 1.
    std::uint64_t raised = table.base.fetch_add(1) + 1;
    // The token rises before the caches are emptied, so an answer made at the old token no longer
    // counts as current.
    forget_kept_listing(std::nullopt);
    forget_workflow_rows(std::nullopt);
    return raised;
  }
  std::string key = sidebar_path_key(*hub_folder);
  std::uint64_t token = 0;
  {
    std::lock_guard lock(table.mutex);
    auto it = table.counts.find(key);
    if (it != table.counts.end()) {
      ++it->second;
    } else {
      if (table.counts.size() >= kMostCounters) {
        // Dropping the smallest counters and adding the largest of them to the base
        // keeps every key's token from going down, dropped or not.
        std::vector<std::pair<std::uint64_t, std::string>> by_count;
        by_count.reserve(table.counts.size());
        for (const auto& [k, count] : table.counts) by_count.emplace_back(count, k);
        // With 512 keys this drops 256; the minimum of 1 guarantees room for the new key.
        std::size_t drop = std::max<std::size_t>(1, by_count.size() / 2);
        std::nth_element(by_count.begin(), by_count.begin() + static_cast<std::ptrdiff_t>(drop - 1), by_count.end());
        std::uint64_t largest = 0;
        for (std::size_t n = 0; n < drop; ++n) largest = std::max(largest, by_count[n].first);
        // nth_element leaves the drop smallest in front, in any order.
        for (std::size_t n = 0; n < drop; ++n) table.counts.erase(by_count[n].second);
        // If the largest dropped count is 3, a dropped key with count 2 moves from base + 2 to
        // base + 3, and a kept key with count 7 from base + 7 to base + 10.
        table.base.fetch_add(largest);
      }
      // Starts at 1, since a key without an entry stood at the bare base and must now read higher.
      it = table.counts.emplace(key, 1).first;
    }
    token = it->second + table.base.load();
  }
  // Called after the table's lock is released, so the two caches' own work never runs under it.
  forget_kept_listing(key);
  // An empty list means the change is unknown, so the workflow rows are dropped to be sure.
  if (areas.empty() || std::find(areas.begin(), areas.end(), "workflows") != areas.end())
    forget_workflow_rows(*hub_folder);
  return token;
}

std::size_t change_token_count() {
  auto& table = generations();
  std::lock_guard lock(table.mutex);
  return table.counts.size();
}

void forget_generations_of_missing_folders() {
  auto& table = generations();
  std::lock_guard lock(table.mutex);
  // The folder checks run under the lock, so token reads and bumps wait until the sweep is over.
  std::erase_if(table.counts, [](const auto& entry) {
    std::error_code ec;
    return !fs::exists(fs::path(entry.first), ec);
  });
}

DirectReadClaim::~DirectReadClaim() {
  // A moved-from claim owns no name. Returning before the lock also matters in claim_direct_read,
  // where the temporary is destroyed while this mutex is held.
  if (m_name.empty()) return;
  auto& reads = direct_reads();
  std::lock_guard lock(reads.mutex);
  reads.names.erase(m_name);
}

std::optional<DirectReadClaim> claim_direct_read(std::string name) {
  auto& reads = direct_reads();
  std::lock_guard lock(reads.mutex);
  // insert copies the name, so it can still be moved into the claim below. A failed insert means
  // another caller holds it.
  if (!reads.names.insert(name).second) return std::nullopt;
  return DirectReadClaim(std::move(name));
}

std::chrono::milliseconds shared_read_wait() { return std::chrono::milliseconds(g_wait_ms.load()); }

void set_shared_read_wait_for_testing(std::chrono::milliseconds wait) { g_wait_ms = wait.count(); }

namespace detail {

void log_gate_wait(GateOutcome outcome, std::string_view label, std::string_view key) {
  std::string subject = fmt::format("{} of {}", label, key);
  // This is the configured limit, not a measured time; shared_read_gate logs here only after its
  // wait ended without an answer.
  long long waited = shared_read_wait().count();
  switch (outcome) {
    case GateOutcome::gave_kept:
      system::log_line("sidebar", fmt::format("{}: waited {}ms; gave the last answer", subject, waited));
      break;
    case GateOutcome::reading_directly:
      system::log_line("sidebar", fmt::format("{}: waited {}ms with nothing kept; reading directly", subject, waited));
      break;
    case GateOutcome::other_reads_directly:
      system::log_line("sidebar",
                       fmt::format("{}: waited {}ms; another caller already reads directly", subject, waited));
      break;
  }
}

}  // namespace detail
}  // namespace bm::project
