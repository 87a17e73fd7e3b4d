// What an agent's presses, selections, entries, steps, row clicks, pop-up menus, scrolls,
// drags and keys do to a simulated app: each either changes it or leaves it as it was.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sim/sim_app.h"

namespace bm::sim {

struct SimAction {
  enum Kind : std::uint8_t { Press, Select, SetText, SetNumber, Step, Raise };
  Kind kind = Press;
  std::string text;
  double number = 0.0;
  bool up = true;
  static SimAction plain(Kind kind) { return with(kind, {}, 0.0, true); }
  static SimAction with(Kind kind, std::string text, double number, bool up) {
    SimAction action;
    action.kind = kind;
    action.text = std::move(text);
    action.number = number;
    action.up = up;
    return action;
  }
};

ActionResult perform(SimApp& app, NodeId node, const SimAction& action);
ActionResult press(SimApp& app, NodeId node);
ActionResult set_text(SimApp& app, NodeId node, const std::string& text);
ActionResult set_number(SimApp& app, NodeId node, double number);
ActionResult step(SimApp& app, NodeId node, bool up);
void select(SimApp& app, NodeId node);
std::variant<SimAction, ActionError> default_action(const NodeInfo& info);
// A click on a row with Shift (extend) or Cmd (toggle).
ActionResult click_row(SimApp& app, NodeId node, bool extend);
std::vector<std::size_t> selection_after_click(std::size_t count, std::vector<std::size_t> selected, std::size_t clicked, bool extend);
ActionResult open_popup(SimApp& app, NodeId node);
std::optional<NodeId> find_popup(const SimApp& app, NodeId node, unsigned depth);
ActionResult scroll(SimApp& app, std::optional<NodeId> target, std::int32_t dx, std::int32_t dy);
ActionResult drag(SimApp& app, NodeId from, NodeId to);
ActionResult press_keys(SimApp& app, const std::string& keys);

}  // namespace bm::sim
