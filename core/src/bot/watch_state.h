#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bot/bot_mind.h"
#include "bot/watch_snapshot.h"
#include "calendar/calendar_events.h"
#include "crm/crm_records.h"

namespace bm::bot {

// What the watch keeps of one project between passes; owned by the pass that runs
// under the project's lease.
struct ProjectWatchState {
  std::filesystem::path hub_dir;
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> project_dir;
  std::map<std::string, std::string> last_fingerprints;  // as the previous pass left them
  // Present: only these areas can have changed since the last pass.
  std::optional<std::set<std::string>> changed_areas;
  // Probes and fetches run on background threads; the watch only reads their results.
  bool probes_off_thread = false;

  // The last mind read or saved per bot, with the file key it was taken at.
  struct MindEntry {
    unsigned __int128 modified = 0;  // ns since 1970
    std::uint64_t size = 0;
    std::uint64_t save_stamp = 0;
    std::optional<BotMind> mind;
  };
  std::map<std::string, MindEntry> mind_cache;
  std::uint64_t mind_cache_hits = 0;
  std::uint64_t mind_cache_misses = 0;

  // The source scan: the last snapshot and what it took to keep it current.
  SourceSnapshot snapshot;
  std::map<std::string, std::string> scan_fingerprints;
  std::map<std::string, std::uint64_t> scan_read_counts;
  std::map<std::string, std::uint64_t> scan_skip_counts;
  std::uint64_t scans = 0;
  std::uint64_t bytes_read_a = 0, bytes_read_b = 0;
  std::vector<std::string> sources_read;
  std::uint64_t missions_reads = 0;
  // Per workflow number: the run folder's fingerprint when its latest run was read, and
  // what that run gave (none: no run, or no notice).
  std::map<std::int64_t, std::string> run_stamps;
  std::map<std::int64_t, std::optional<RunFailure>> run_failure_cache;
  std::map<std::int64_t, std::optional<RunNotice>> run_notice_cache;
  std::uint64_t run_listings = 0;
  // The CRM and calendar stores last loaded; their derived news is computed every scan.
  std::shared_ptr<const crm::CrmStore> crm_store;
  std::shared_ptr<const std::vector<calendar::Event>> calendar_store;

  // The watch pass: what each bot saw at its last look, who waits and why, timers.
  std::map<std::string, std::pair<std::string, double>> last_looks;  // fingerprint, look time
  std::map<std::string, std::optional<double>> holds;               // expected end of the hold
  std::set<std::string> busy_bots;
  std::map<std::string, std::pair<bool, double>> next_due;  // time known, time
  std::uint64_t skipped_bots = 0, bot_looks = 0, trigger_looks = 0;
  std::uint64_t filtered_lines = 0, all_filtered_looks = 0;
  std::map<std::string, std::uint64_t> read_totals;
  // Background runs the ticks asked for that the runner has still to start.
  std::set<std::string> wanted_runs;
};

// What one pass over one project shares; made empty when the pass starts.
struct WatchPassCache {
  std::vector<std::pair<std::string, std::string>> read_list;  // computed from disk, in order
  std::map<std::string, std::string> fingerprint_memo;
  std::map<std::string, std::uint64_t> read_counts;
  // The missions list, read from disk at most once per pass.
  std::optional<std::shared_ptr<const std::vector<std::shared_ptr<const hub::MissionSummary>>>> missions;
  std::uint64_t missions_reads = 0;
  std::optional<std::shared_ptr<const crm::CrmStore>> crm_store;
  std::optional<std::shared_ptr<const std::vector<double>>> calendar_times;
};

}  // namespace bm::bot
