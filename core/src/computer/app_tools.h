// The five app tools: list_apps, get_app_state, click, set_value and app_do, over at
// most four attached applications, each with its session.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "computer/app_session.h"
#include "system/json.h"

namespace bm::computer {

inline constexpr std::size_t kMaxAttachedApps = 4;

// A benchmark's own app, installed by the server that serves the benchmark task.
struct BenchApp {
  std::string name;
  std::function<std::unique_ptr<AppSession>()> make_session;
};

struct AppToolState {
  std::vector<std::string> attached;  // least recently used first
  std::optional<BenchApp> bench;
  std::map<std::string, std::unique_ptr<AppSession>> sessions;
};

// The simulated bench form app behind BRINDLEMOR_ZOR_SIM=1, set by the simulator when it
// is linked in; without it no simulated app is known.
void set_sim_session_factory(std::function<std::unique_ptr<AppSession>()> factory);

ToolReply call_app_tool(AppToolState& state, const std::string& tool, const Json& arguments);
bool is_app_tool(std::string_view name);
// The five tool definitions, in their order, for tools/list.
Json app_tool_definitions();

std::optional<std::string> refuse_attached_app(const std::string& app);
// A driver for the named app, or one sentence.
std::variant<std::unique_ptr<AppDriver>, std::string> open_app_driver(const std::string& app);

}  // namespace bm::computer
