/*
 * Assembles the benchmark's task list in its fixed order, finds a task by id and starts it: a new
 * simulated app is filled by the task's build function, which hands back the check that later
 * grades that same app.
 */
#include "sim/bench_task.h"

#include <optional>

#include "sim/bench_hard.h"

namespace bm::sim {

std::vector<BenchTask> bench_tasks() {
  std::vector<BenchTask> tasks = base_bench_tasks();
  auto tables = table_bench_tasks();  // invoice-ledger, contact-to-order, prefs-hunt, timesheet-total
  auto menus = menu_bench_tasks();
  auto sheets = sheet_bench_tasks();
  auto windows = window_bench_tasks();
  // The first three tables go before the export wizard and the fourth after it, so
  // table_bench_tasks must return at least four.
  for (std::size_t i = 0; i < 3; ++i) tasks.push_back(std::move(tables[i]));
  tasks.push_back(export_wizard_task());
  tasks.push_back(std::move(tables[3]));
  tasks.push_back(cable_shop_task());
  for (auto& task : menus) tasks.push_back(std::move(task));
  for (auto& task : sheets) tasks.push_back(std::move(task));
  for (auto& task : windows) tasks.push_back(std::move(task));
  tasks.push_back(board_drag_task());
  tasks.push_back(mail_bench_task());
  return tasks;
}

std::optional<BenchTask> find_bench_task(const std::string& id) {
  for (auto& task : bench_tasks())
    if (task.id == id) return std::move(task);
  return std::nullopt;
}

BenchSession start_bench_session(const BenchTask& task) {
  BenchSession session;
  session.front_title = std::make_shared<std::string>("Editor - notes.txt");
  // Session and app share one title cell, so front_kept sees a change made through the app.
  session.app = std::make_shared<SimApp>(new_sim_app(task.id, session.front_title));
  session.check = task.build(*session.app);
  return session;
}

NodeId add_text(SimApp& app, NodeId parent, std::string name, std::string text) {
  NodeId node = app.add_node(parent, SimRole::StaticText, std::move(name));
  app.at(node).text = std::move(text);
  return node;
}

}  // namespace bm::sim
