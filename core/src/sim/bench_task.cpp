#include "sim/bench_task.h"

#include "sim/bench_hard.h"

namespace bm::sim {

std::vector<BenchTask> bench_tasks() {
  std::vector<BenchTask> tasks = base_bench_tasks();
  for (auto& task : table_bench_tasks()) tasks.push_back(std::move(task));
  for (auto& task : menu_bench_tasks()) tasks.push_back(std::move(task));
  for (auto& task : sheet_bench_tasks()) tasks.push_back(std::move(task));
  for (auto& task : window_bench_tasks()) tasks.push_back(std::move(task));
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
