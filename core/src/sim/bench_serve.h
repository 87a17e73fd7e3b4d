// What the app tools' server needs of the simulator: the served benchmark task with its
// status file, and the default simulated app behind BRINDLEMOR_ZOR_SIM=1.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "computer/app_tools.h"
#include "sim/bench_task.h"

namespace bm::sim {

class BenchServer {
 public:
  // Reads BRINDLEMOR_ZOR_BENCH_STATUS, then BRINDLEMOR_ZOR_BENCH, once. No task named: none.
  // A name that no task has: the message to end the server with (exit code 2).
  static std::variant<std::optional<BenchServer>, std::string> from_environment(computer::AppToolState& state);

  // After every tools/call, before its answer is written.
  void after_call(const computer::AppToolState& state);
  Json status(const computer::AppToolState& state) const;
  const BenchSession& session() const { return m_session; }

 private:
  BenchServer(std::string task, std::optional<std::string> status_path, BenchSession session)
      : m_task(std::move(task)), m_status_path(std::move(status_path)), m_session(std::move(session)) {}
  std::string m_task;
  std::optional<std::string> m_status_path;
  BenchSession m_session;
  std::uint64_t m_calls = 0;
};

// Lets the app tools offer "Bench form" when BRINDLEMOR_ZOR_SIM is "1".
void install_default_sim_app();

}  // namespace bm::sim
