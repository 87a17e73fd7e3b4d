// The tools' state for one attached application and the step runner of app_do, click
// and set_value: targets by number or label words, one driver operation per step, a
// fresh reading after each, and a reply that carries what changed on screen.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "computer/app_driver.h"
#include "computer/state_text.h"
#include "system/json.h"

namespace bm::computer {

struct AppSession {
  std::vector<std::string> front_window_notes;
  std::unique_ptr<FrontWindowProbe> probe;
  std::uint64_t calls = 0;
  std::optional<AppSnapshot> snapshot;
  std::optional<StateLines> last_lines;
  std::unique_ptr<AppDriver> driver;
};

// A reply text, or an error text.
struct ToolReply {
  std::string text;
  bool error = false;
};

enum class TargetPurpose { Act, Type };
enum class ClickModifier { None, AddOrRemove, Extend };

ToolReply run_app_steps(AppSession& session, const std::vector<Json>& steps, const std::optional<std::string>& window);
std::variant<std::uint64_t, std::string> resolve_step_target(const AppSession& session, const Json& target, TargetPurpose purpose,
                                                             const std::optional<std::string>& window);
std::variant<ClickModifier, std::string> parse_click_modifiers(const std::vector<std::string>& names);
bool wait_text_found(const AppSnapshot& snapshot, const std::string& text);
std::string format_step_error(std::size_t step, const std::string& message);
void push_timesheet_day_find(std::vector<Json>& calls, std::int32_t day);

// The front-window check after a call, and the one-step runner of click and set_value.
void check_front_window(AppSession& session, const std::string& tool, const std::optional<std::string>& before);
ToolReply run_single_step(AppSession& session, const std::string& tool, const Json& step);

}  // namespace bm::computer
