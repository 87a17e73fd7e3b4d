#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_schedule.h"
#include "bot/hq_model.h"
#include "bot/hq/hq_order.h"
#include "bot/hq/hq_status.h"
#include "bot/hq_tav/tav_settings.h"
#include "system/json.h"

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

// Everything the headquarters screens of the window and the phone show at once.
struct HqOverview {
  std::vector<HqSection> sections;  // the HQs in list order, then the Zoderiz UD's projects
  std::vector<Order> orders;        // the newest 60
  std::vector<Memo> memory;
  std::size_t total_orders = 0;
  bool has_more_orders = false;
  WorkflowScheduleSummary schedule;
  TavEngineStatus tav;  // the ontology agent: on, installed, its last provider and open requests
  ChatModelChoice chat_model;
};
// Read afresh on every call; what cannot be read gives its empty form.
HqOverview build_hq_overview(const std::filesystem::path& data, std::int64_t now_ms);

Json memo_list_json(const std::vector<Memo>& memos);
Json hq_section_json(const HqSection& section);
// Keys: sections, orders, memory, workflowSchedule, totalOrders, hasMoreOrders, tav, chatModel.
Json hq_overview_json(const HqOverview& overview);
// Keys: orders, hasMore, total.
Json orders_page_json(const OrdersPage& page);

}  // namespace bm::bot
