#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/hq_order.h"
#include "hub/hub_folders.h"

namespace bm::bot {

// What the readers of the HQ files show: the HQs, the Zoderiz UD's memory, its
// orders with cut-off jobs shown as ended, and the missions of each project.

// One HQ, `hqs/<id>.json`.
struct Hq {
  std::string id;
  std::string name;
  std::string purpose;
  std::vector<std::string> projects;  // hub folder names
  std::string commander;
  double created = 0;  // seconds since 2001
};

// Every readable HQ record, oldest first (ties by id); unreadable files are skipped.
std::vector<Hq> list_hqs(const std::filesystem::path& data);

// One thing the Zoderiz UD remembers, `hqs/.memory.json`, oldest first.
struct Memo {
  std::int64_t id = 0;
  std::int64_t at = 0;  // milliseconds since 1970
  std::string text;
};

// The memos in file order; a missing or unreadable file is an empty memory.
std::vector<Memo> read_hq_memos(const std::filesystem::path& data);

// The first non-blank line, trimmed, at most 140 characters and "…" when cut.
std::string summary_line(std::string_view text);

// Whether another holder keeps the order's run lock `hqs/.run-<id>.lock`.
bool hq_job_running(const std::filesystem::path& data, std::int64_t id);

// The orders, newest first, with jobs that nothing runs any more and that were idle
// for over six hours shown as ended. Writes nothing.
std::vector<Order> read_orders_settled(const std::filesystem::path& data, std::int64_t now_ms);

// A project's missions by state.
struct ProjectMissionCounts {
  std::optional<std::int64_t> last_merge;  // milliseconds since 1970
  std::string key;
  std::string name;
  std::uint64_t running = 0;
  std::uint64_t waiting = 0;
  std::uint64_t blocked = 0;
};
ProjectMissionCounts count_project_missions(const std::filesystem::path& data, const hub::ProjectHub& hub);

// One HQ, or the Zoderiz UD (empty id, commander "king"), with its projects.
struct HqSection {
  std::string id;
  std::string name;
  std::string purpose;
  std::string commander;
  std::uint64_t running = 0;
  std::uint64_t waiting = 0;
  std::uint64_t blocked = 0;
  std::vector<ProjectMissionCounts> projects;
};

// The parts of the HQ overview that the companion reads.
struct HqOverview {
  std::vector<HqSection> sections;  // the HQs in list order, then the Zoderiz UD's projects
  std::vector<Order> orders;        // the newest 60
  std::vector<Memo> memory;
  std::size_t total_orders = 0;
  bool has_more_orders = false;
};
HqOverview build_hq_overview(const std::filesystem::path& data, std::int64_t now_ms);

}  // namespace bm::bot
