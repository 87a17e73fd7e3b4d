#include "bot/hq/hq_overview.h"

#include <algorithm>

#include "bot/hq/hq_records.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kOverviewOrders = 60;

}  // namespace

HqOverview build_hq_overview(const fs::path& data, std::int64_t now_ms) {
  HqOverview overview;
  auto hubs = hub::list_project_hubs(data);
  std::vector<std::string> placed;
  auto add = [&](HqSection& section, const hub::ProjectHub& project) {
    auto counts = count_project_missions(data, project);
    section.running += counts.running;
    section.waiting += counts.waiting;
    section.blocked += counts.blocked;
    section.projects.push_back(std::move(counts));
  };
  for (const auto& hq : list_hqs(data)) {
    HqSection section{hq.id, hq.name, hq.purpose, hq.commander, 0, 0, 0, {}};
    for (const auto& key : hq.projects) {
      auto found = std::find_if(hubs.begin(), hubs.end(), [&](const auto& h) { return h.folder == key; });
      if (found == hubs.end()) continue;
      placed.push_back(key);
      add(section, *found);
    }
    overview.sections.push_back(std::move(section));
  }
  HqSection king{"", "", "", "king", 0, 0, 0, {}};
  for (const auto& project : hubs)
    if (std::find(placed.begin(), placed.end(), project.folder) == placed.end()) add(king, project);
  if (!king.projects.empty()) overview.sections.push_back(std::move(king));

  auto orders = read_orders_settled_at(data, now_ms);
  overview.total_orders = orders.size();
  overview.has_more_orders = orders.size() > kOverviewOrders;
  if (orders.size() > kOverviewOrders) orders.resize(kOverviewOrders);
  overview.orders = std::move(orders);
  overview.memory = read_hq_memos(data);
  overview.tav = tav_overview_status(data);
  return overview;
}

}  // namespace bm::bot
