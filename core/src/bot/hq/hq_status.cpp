/*
 * Derives what the user sees of the headquarters from its records. Orders are read and, in memory
 * only, jobs that were cut off are turned into ended ones; the pages and the unread count build on
 * that settled list, so they agree on which jobs are over. The next due reign and the mission
 * counts of a project are worked out separately from the HQ states and the mission files.
 */
#include "bot/hq/hq_status.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "bot/hq/hq_records.h"
#include "bot/hq/hq_run_lock.h"
#include "bot/king_state.h"
#include "hub/mission_files.h"
#include "system/language.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

// Six hours: 6 * 60 * 60 * 1000.
constexpr std::int64_t kCutOffMs = 21600000;
constexpr std::size_t kMaxPage = 200;

std::string_view cut_off_reply() {
  return system::ui_is_korean() ? "앱이 꺼져 실행이 끊겼습니다. 다시 명령하세요."
                                : "The app quit and cut the run off. Give the order again.";
}

}  // namespace

std::vector<Order> read_orders_settled_at(const fs::path& data, std::int64_t now_ms) {
  auto orders = read_hq_orders(data);
  for (auto& order : orders) {
    bool running_run = order.kind == "run" && order.run == "running";
    if (!running_run && order.kind != "thinking") continue;
    // A held lock outweighs age, so a job that really runs for more than six hours is still shown
    // as running.
    if (hq_job_running(data, order.id)) continue;
    // Idle time counts from the later of the two stamps. With at 0 and updated_at 3600000 the job
    // still stands at 25200000, exactly six hours on, and is ended one millisecond later.
    if (now_ms - std::max(order.at, order.updated_at) <= kCutOffMs) continue;
    if (order.kind == "thinking") {
      order.kind = "reply";
      order.run.clear();
    } else {
      order.run = "failed";
    }
    // Text the job had already written is kept; the notice only fills an empty reply.
    if (order.reply.empty()) order.reply = cut_off_reply();
    // A former thinking order gets its line rebuilt from the reply in every case, while a failed
    // run keeps a line it already has.
    if (order.line.empty() || order.kind == "reply") order.line = summary_line(order.reply);
  }
  return orders;
}

std::vector<Order> read_orders_settled(const fs::path& data) {
  return read_orders_settled_at(data, system::unix_time_ms());
}

// The total is taken before the filter and has_more after it. With ids 1 to 45, before 30 and
// limit 20, 29 orders pass, the first 20 are returned, has_more is true and total is 45. A limit
// of 0 becomes 1 and one of 500 becomes 200.
OrdersPage orders_page(const fs::path& data, std::optional<std::int64_t> before, std::size_t limit) {
  limit = limit == 0 ? 1 : std::min(limit, kMaxPage);
  auto orders = read_orders_settled(data);
  OrdersPage page;
  page.total = orders.size();
  if (before)
    std::erase_if(orders, [&](const Order& order) { return order.id >= *before; });
  page.has_more = orders.size() > limit;
  if (orders.size() > limit) orders.resize(limit);
  page.orders = std::move(orders);
  return page;
}

bool has_readable_answer(const Order& order) {
  if (order.held || order.agent || order.kind == "thinking" || order.run == "running") return false;
  if (!system::trim(order.reply).empty()) return true;
  return !system::trim(order.line).empty();
}

// Settling leaves the time stamps alone, so a cut-off job counts as unread only if its last change
// is later than the read mark.
std::size_t unread_hq_answers(const fs::path& data) {
  std::int64_t mark = read_hq_read_mark(data);
  std::size_t unread = 0;
  for (const auto& order : read_orders_settled(data))
    if (has_readable_answer(order) && std::max(order.at, order.updated_at) > mark) ++unread;
  return unread;
}

std::optional<double> next_hq_reign_due(const fs::path& data) {
  std::optional<double> due;
  for (const auto& hq : list_hqs(data)) {
    if (hq.projects.empty()) continue;
    auto reigned = read_king_state(hq_reign_state_path(data, hq.id)).reigned;
    // An HQ without a recorded reign gets 0, the start of 2001, which makes it due at once.
    double next = reigned ? *reigned + kReignInterval : 0;
    if (!due || next < *due) due = next;
  }
  return due;
}

ProjectMissionCounts count_project_missions(const fs::path& data, const hub::ProjectHub& project) {
  ProjectMissionCounts counts;
  counts.key = project.folder;
  counts.name = project.name;
  for (const auto& mission : hub::read_missions(hub::hub_root(data) / project.folder)) {
    // The first matching branch wins, so a waiting mission that also carries a blocked mark counts
    // as waiting, and a running one with such a mark counts as blocked.
    auto status = mission->status();
    if (status == "waiting") {
      ++counts.waiting;
    } else if (status == "merged") {
      auto when = mission->updated() ? mission->updated() : mission->created();
      if (!when || !std::isfinite(*when)) continue;
      // 978307200 is the number of seconds from 1970 to 2001, so 1.5 becomes 978307201500 ms.
      // Non-finite times are dropped above because llround has no defined result for them.
      auto ms = static_cast<std::int64_t>(std::llround((*when + 978307200.0) * 1000.0));
      if (!counts.last_merge || ms > *counts.last_merge) counts.last_merge = ms;
    } else if ((mission->blocked() && !mission->blocked()->empty()) || mission->stuck() == true) {
      // A stuck mission (one whose start failed among them) is the record's blocked mark:
      // no agent works it until someone acts. No mark keeps a mission out of the counts.
      ++counts.blocked;
    } else if (status == "running" || status == "planning") {
      ++counts.running;
    }
  }
  return counts;
}

}  // namespace bm::bot
