/*
 * Connects the app tools to simulated apps, either one bench task named in the environment or a
 * default app. from_environment finds the task, starts its session and gives the tool state a
 * factory for sessions on that same app. After each tool call, after_call raises the counter and,
 * if a path was set, replaces the status file with a fresh record.
 */
#include "sim/bench_serve.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "sim/sim_driver.h"
#include "system/log.h"

namespace bm::sim {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

bool replace_file(const std::string& path, const std::string& text) {
  // Writes a neighbouring file and renames it over the old one, so a reader does not meet half a
  // record. The inner block closes the stream before the rename.
  std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  return !ec;
}

}  // namespace

std::variant<std::optional<BenchServer>, std::string> BenchServer::from_environment(computer::AppToolState& state) {
  auto status_path = env_text("BRINDLEMOR_ZOR_BENCH_STATUS");
  auto id = env_text("BRINDLEMOR_ZOR_BENCH");
  // An empty optional means no bench was asked for; an unknown task name returns the message
  // string instead.
  if (!id) return std::optional<BenchServer>{};
  auto task = find_bench_task(*id);
  if (!task) {
    std::string message = "no bench task named " + *id;
    system::log_line("mcp", "app MCP server refused to start: " + message);
    return message;
  }
  BenchSession session = start_bench_session(*task);
  system::log_line("zor", "serving bench task " + *id);
  // Copied out before the session is moved into the server below.
  SharedApp app = session.app;
  state.bench = computer::BenchApp{*id, [app] { return new_sim_session(app); }};
  return std::optional<BenchServer>{BenchServer(*id, std::move(status_path), std::move(session))};
}

Json BenchServer::status(const computer::AppToolState& state) const {
  bool front_kept = m_session.front_kept();
  // One session with front window notes is enough to clear the flag; empty session pointers are
  // skipped.
  for (const auto& [name, session] : state.sessions)
    if (session && !session->front_window_notes.empty()) front_kept = false;
  Json record = Json::object();
  record["task"] = m_task;
  record["done"] = m_session.done();
  record["front_kept"] = front_kept;
  record["calls"] = m_calls;
  return record;
}

void BenchServer::after_call(const computer::AppToolState& state) {
  ++m_calls;
  if (!m_status_path) return;
  if (!replace_file(*m_status_path, status(state).dump())) system::log_line("zor", "app-mcp could not write the bench status");
}

void install_default_sim_app() {
  computer::set_sim_session_factory([] { return new_sim_session(build_default_sim_app()); });
}

}  // namespace bm::sim
