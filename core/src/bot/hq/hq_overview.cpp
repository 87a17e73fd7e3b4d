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
  overview.schedule = workflow_schedule_summary(data);
  overview.tav = tav_overview_status(data);
  overview.chat_model = read_chat_model(data);
  return overview;
}

namespace {

Json order_list_json(const std::vector<Order>& orders) {
  Json list = Json::array();
  for (const auto& order : orders) {
    // The record's own writer fixes the keys and their order.
    auto value = parse_json(order_json(order));
    if (value) list.push_back(std::move(*value));
  }
  return list;
}

}  // namespace

Json memo_list_json(const std::vector<Memo>& memos) {
  Json list = Json::array();
  for (const auto& memo : memos) list.push_back(Json{{"id", memo.id}, {"at", memo.at}, {"text", memo.text}});
  return list;
}

Json hq_section_json(const HqSection& section) {
  Json projects = Json::array();
  for (const auto& p : section.projects) {
    Json entry = Json::object();
    entry["key"] = p.key;
    entry["name"] = p.name;
    entry["running"] = p.running;
    entry["waiting"] = p.waiting;
    entry["blocked"] = p.blocked;
    entry["lastMerge"] = p.last_merge ? Json(*p.last_merge) : Json(nullptr);
    projects.push_back(std::move(entry));
  }
  Json out = Json::object();
  out["id"] = section.id;
  out["name"] = section.name;
  out["purpose"] = section.purpose;
  out["commander"] = section.commander;
  out["running"] = section.running;
  out["waiting"] = section.waiting;
  out["blocked"] = section.blocked;
  out["projects"] = std::move(projects);
  return out;
}

Json hq_overview_json(const HqOverview& overview) {
  Json sections = Json::array();
  for (const auto& section : overview.sections) sections.push_back(hq_section_json(section));
  Json out = Json::object();
  out["sections"] = std::move(sections);
  out["orders"] = order_list_json(overview.orders);
  out["memory"] = memo_list_json(overview.memory);
  out["workflowSchedule"] = workflow_schedule_json(overview.schedule);
  out["totalOrders"] = overview.total_orders;
  out["hasMoreOrders"] = overview.has_more_orders;
  out["tav"] = tav_engine_status_json(overview.tav);
  out["chatModel"] = Json{{"engine", overview.chat_model.engine},
                          {"model", overview.chat_model.model},
                          {"effort", overview.chat_model.effort}};
  return out;
}

Json orders_page_json(const OrdersPage& page) {
  Json out = Json::object();
  out["orders"] = order_list_json(page.orders);
  out["hasMore"] = page.has_more;
  out["total"] = page.total;
  return out;
}

}  // namespace bm::bot
