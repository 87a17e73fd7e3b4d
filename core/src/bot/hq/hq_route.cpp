#include "bot/hq/hq_route.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "bot/hq/hq_decide.h"
#include "bot/hq/hq_records.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "hub/mission_save.h"
#include "mission/hub_context.h"
#include "mission/launch/create_mission.h"
#include "system/language.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

Bot route_commander(const fs::path& data, const std::optional<Hq>& hq) {
  if (hq && is_valid_bot_name(hq->commander))
    if (auto bytes = system::posix::read_file(bot_file_path(data, hq->commander)))
      if (auto bot = parse_bot(*bytes)) return std::move(*bot);
  return commander_bot(data);
}

std::string route_line(const std::vector<Route>& routes) {
  std::string line;
  for (const auto& route : routes) {
    std::string part = route.hq.empty() ? std::string(system::ui_is_korean() ? "총사령부" : "Zoderiz UD") : route.hq;
    part += " › " + route.place;
    if (route.ticket)
      part += " › " + *route.ticket;
    else if (route.mission)
      part += fmt::format(" › mission {}", *route.mission);
    line += (line.empty() ? "" : " · ") + part;
  }
  return line;
}

}  // namespace

std::expected<hub::Mission, std::string> open_bot_issue(const fs::path& hub, const Bot& bot, std::string_view title,
                                                        std::string_view body, std::string_view channel,
                                                        const std::vector<std::pair<std::string, Json>>& extra,
                                                        bool record_bot) {
  auto opened = mission::open_hub(hub);
  if (!opened) return std::unexpected(opened.error());
  auto issue = hub::create_issue(hub, title, body, bot.name);
  if (!issue) return std::unexpected(issue.error());
  for (const auto& [key, value] : extra) issue->extra.set(key, value);
  issue->extra.set("engine", Json(bot.engine));
  issue->extra.set("auto", Json(true));
  issue->extra.set("channel", Json(std::string(channel)));
  if (record_bot) issue->extra.set("bot", Json(bot.name));
  auto stored = hub::write_issue(hub, *issue);
  if (!stored) return std::unexpected(stored.error());
  auto made = mission::create_mission(*opened, body, *stored);
  if (!made) return std::unexpected(made.error());
  made->extra.set("engine", Json(bot.engine));
  made->extra.set("auto", Json(true));
  made->extra.set("channel", Json(std::string(channel)));
  if (record_bot) made->extra.set("bot", Json(bot.name));
  return hub::save_mission(hub, std::move(*made));
}

void route_order_missions(const fs::path& data, Order& order, const std::vector<RouteMission>& missions) {
  auto hqs = list_hqs(data);
  auto hubs = hub::list_project_hubs(data);
  std::set<std::string> seen;
  for (const auto& piece : missions) {
    if (!seen.insert(piece.project).second) continue;
    std::optional<Hq> hq;
    for (const auto& each : hqs)
      if (std::find(each.projects.begin(), each.projects.end(), piece.project) != each.projects.end()) {
        hq = each;
        break;
      }
    Bot bot = route_commander(data, hq);
    fs::path folder = hub::hub_root(data) / piece.project;
    auto entry = std::find_if(hubs.begin(), hubs.end(), [&](const auto& h) { return h.folder == piece.project; });
    std::string place = entry != hubs.end() ? entry->name : piece.project;
    std::string title(system::trim(mission::first_text_line(piece.request)));
    std::string body = fmt::format(
        "{}\n\n(The user ordered this from the Zoderiz UD: {}. You are @{}: {} Do the part of it that belongs to this "
        "project.)",
        piece.request, quote_data(order.text), bot.name, bot.role);
    // Only a project key reaches the hub path.
    auto made = hub::is_project_key(piece.project)
                    ? open_bot_issue(folder, bot, title, body, "general", {{"order", Json(order.id)}}, true)
                    : std::expected<hub::Mission, std::string>(std::unexpected(std::string("There is no such project.")));
    Route route{hq ? hq->name : std::string(), piece.project, place, std::nullopt, std::nullopt};
    if (!made) {
      system::log_line("hq", fmt::format("order {}: no mission in {}: {}", order.id, piece.project, made.error()));
      order.routes.push_back(std::move(route));
      continue;
    }
    system::log_line("hq", fmt::format("order {}: mission {} made in {} by @{}", order.id, made->id, piece.project,
                                       bot.name));
    route.mission = made->id;
    for (const auto& issue : hub::read_issues(folder))
      if (issue->mission() == made->id) {
        route.ticket = fmt::format("{}-{}", hub::ticket_prefix(folder), issue->id);
        break;
      }
    order.routes.push_back(std::move(route));
  }
  order.line = route_line(order.routes);
}

}  // namespace bm::bot
