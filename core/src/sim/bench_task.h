// The benchmark: tasks that each build a simulated app, give the agent a goal, carry a
// reference script that reaches it, and grade the app's end state with an exact check.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_app.h"
#include "system/json.h"

namespace bm::sim {

using BenchCheck = std::function<bool(const SimApp&)>;

struct BenchTask {
  std::string id;
  std::string goal;
  std::function<BenchCheck(SimApp&)> build;
  std::function<Json()> script;
  bool hard = false;
};

struct BenchSession {
  TitleCell front_title;
  SharedApp app;
  BenchCheck check;
  bool done() const { return check(*app); }
  bool front_kept() const { return front_title && *front_title == "Editor - notes.txt"; }
};

// The fixed-seed generator of the fixtures' generated data.
struct BenchRng {
  std::uint64_t state = 0;
  std::uint32_t draw() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::size_t pick(std::size_t n) { return draw() % n; }
};

std::vector<BenchTask> bench_tasks();
std::optional<BenchTask> find_bench_task(const std::string& id);
BenchSession start_bench_session(const BenchTask& task);
NodeId add_text(SimApp& app, NodeId parent, std::string name, std::string text);

// The base set, one widget kind each, in table order.
std::vector<BenchTask> base_bench_tasks();

}  // namespace bm::sim
