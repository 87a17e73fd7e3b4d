#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_order.h"
#include "bot/hq/hq_status.h"
#include "bot/hq_tav/tav_settings.h"

namespace bm::bot {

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
  TavEngineStatus tav;  // the ontology agent: on, installed, its last provider and open requests
};
HqOverview build_hq_overview(const std::filesystem::path& data, std::int64_t now_ms);

}  // namespace bm::bot
