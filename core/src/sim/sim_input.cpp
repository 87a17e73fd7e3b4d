/*
 * Applies an agent's input to the node tree of a simulated app. perform is the dispatcher for
 * actions: it asks describe for the node's traits, refuses what they do not allow, and hands over
 * to press, select, set_text, set_number or step, which change the node and then call notify. Row
 * clicks, pop-up menus, scrolls, drags and keys have entry points of their own. An empty result
 * means success and an ActionError says why the input was refused, which is settled before the
 * tree is changed.
 */
#include "sim/sim_input.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "computer/app_helpers.h"
#include "system/log.h"

namespace bm::sim {

namespace {

ActionError error(ActionError::Kind kind) { return ActionError{kind, {}}; }

// Visibility first, then the node's own enabled flag.
ActionResult common_checks(const SimApp& app, NodeId node) {
  // The range test has to come first, because an id past the end must not be used as an index. A
  // hidden node gives the same Stale error as one that does not exist.
  if (node >= app.nodes.size() || !app.is_shown(node)) return error(ActionError::Kind::Stale);
  if (!app.nodes[node].enabled) return error(ActionError::Kind::Unsupported);
  return std::nullopt;
}

// Accepts a node by its role name alone, for nodes not described as pressable. The match is exact
// and case-sensitive. press still decides by SimRole, so passing here does not mean that the press
// succeeds.
bool pressable_role(std::string_view role) {
  static constexpr std::array<std::string_view, 9> roles{"AXTab",        "AXLink",          "AXButton",
                                                         "AXCheckBox",   "AXMenuItem",      "AXMenuButton",
                                                         "AXRadioButton", "AXPopUpButton", "AXDisclosureTriangle"};
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool one_of(SimRole role, std::initializer_list<SimRole> roles) { return std::find(roles.begin(), roles.end(), role) != roles.end(); }

// Adds in 64 bits so that two 32-bit values cannot overflow, then keeps the result between 0 and
// the limit. A limit of 0 or less sets no bound of its own. From 90 with limit 100, a delta of 30
// gives 100 and a delta of -120 gives 0.
std::int32_t clamp_axis(std::int32_t old, std::int32_t delta, std::int32_t limit) {
  std::int64_t next = static_cast<std::int64_t>(old) + delta;
  if (next < 0) next = 0;
  if (limit > 0 && next > limit) next = limit;
  if (next > INT32_MAX) next = INT32_MAX;
  return static_cast<std::int32_t>(next);
}

}  // namespace

// Turns on one node and turns off its siblings of the same role, while siblings of other roles
// keep their state. It checks nothing itself, so callers run common_checks first. Only the chosen
// node is notified, not those turned off.
void select(SimApp& app, NodeId node) {
  if (auto parent = app.at(node).parent) {
    SimRole role = app.at(node).role;
    for (NodeId sibling : app.at(*parent).children)
      if (app.at(sibling).role == role) app.at(sibling).on = false;
  }
  app.at(node).on = true;
  app.notify(node);
}

// A check box flips on each press, but a radio button, tab or row that is already on stays on.
// Pressing a row also drops the other selected rows; click_row is the way to extend or toggle.
ActionResult press(SimApp& app, NodeId node) {
  if (auto refused = common_checks(app, node)) return refused;
  SimNode& n = app.at(node);
  switch (n.role) {
    case SimRole::Button: app.notify(node); return std::nullopt;
    case SimRole::CheckBox:
      n.on = !n.on;
      app.notify(node);
      return std::nullopt;
    case SimRole::RadioButton:
    case SimRole::Tab:
    case SimRole::Row: select(app, node); return std::nullopt;
    // The menu counts as a pop-up only when its parent names it in the popup field, and that test
    // alone decides whether it is hidden.
    case SimRole::MenuItem: {
      app.notify(node);
      // A chosen pop-up menu closes; a menu-bar menu stays as it was.
      if (auto menu = app.at(node).parent)
        if (auto owner = app.at(*menu).parent; owner && app.at(*owner).popup == *menu) app.at(*menu).hidden = true;
      return std::nullopt;
    }
    default: return error(ActionError::Kind::Unsupported);
  }
}

ActionResult set_text(SimApp& app, NodeId node, const std::string& text) {
  if (auto refused = common_checks(app, node)) return refused;
  if (!one_of(app.at(node).role, {SimRole::TextField, SimRole::SecureTextField, SimRole::TextArea, SimRole::ComboBox}))
    return error(ActionError::Kind::Unsupported);
  // The whole text is replaced, not added to, so an empty string clears the field.
  app.at(node).text = text;
  app.notify(node);
  return std::nullopt;
}

ActionResult set_number(SimApp& app, NodeId node, double number) {
  if (auto refused = common_checks(app, node)) return refused;
  SimNode& n = app.at(node);
  if (!one_of(n.role, {SimRole::Slider, SimRole::Incrementor})) return error(ActionError::Kind::Unsupported);
  // The test is a negated "in range" so that NaN, which fails both comparisons, is rejected as
  // well. Unlike step, this refuses a number outside the range instead of clamping it.
  if (!(number >= n.min && number <= n.max)) return error(ActionError::Kind::Rejected);
  n.number = number;
  app.notify(node);
  return std::nullopt;
}

ActionResult step(SimApp& app, NodeId node, bool up) {
  if (auto refused = common_checks(app, node)) return refused;
  SimNode& n = app.at(node);
  if (n.role != SimRole::Incrementor) return error(ActionError::Kind::Unsupported);
  // A step at the end of the range still succeeds and notifies. With max 10, stepping up from 9.5
  // gives 10, and so does the next step.
  n.number = std::clamp(n.number + (up ? 1.0 : -1.0), n.min, n.max);
  app.notify(node);
  return std::nullopt;
}

ActionResult perform(SimApp& app, NodeId node, const SimAction& action) {
  // Raise concerns the app and not the node, so it comes before describe and the node id is
  // ignored.
  if (action.kind == SimAction::Raise) {
    if (app.front_title) *app.front_title = app.at(0).name;
    return std::nullopt;
  }
  // The traits are tested before the called method checks visibility, so a hidden node that also
  // lacks the trait is reported as Unsupported, not Stale.
  NodeInfo info = app.describe(node);
  switch (action.kind) {
    case SimAction::Press:
      if (info.pressable || pressable_role(info.role)) return press(app, node);
      return error(ActionError::Kind::Unsupported);
    case SimAction::Select:
      if (!info.selectable) return error(ActionError::Kind::Unsupported);
      // select has no checks of its own, so this case must make them before calling it.
      if (auto refused = common_checks(app, node)) return refused;
      if (!one_of(app.at(node).role, {SimRole::RadioButton, SimRole::Tab, SimRole::Row})) return error(ActionError::Kind::Unsupported);
      select(app, node);
      return std::nullopt;
    case SimAction::SetText:
      if (!info.settable) return error(ActionError::Kind::Unsupported);
      return set_text(app, node, action.text);
    case SimAction::SetNumber:
      if (!info.settable) return error(ActionError::Kind::Unsupported);
      return set_number(app, node, action.number);
    case SimAction::Step:
      if (!info.incrementable) return error(ActionError::Kind::Unsupported);
      return step(app, node, action.up);
    default: return error(ActionError::Kind::Unsupported);
  }
}

// Chooses what activating a node means from its description alone, without touching the app. The
// row test comes first, since a row that is both selectable and pressable would otherwise be
// pressed.
std::variant<SimAction, ActionError> default_action(const NodeInfo& info) {
  if (info.role == "AXRow" && info.selectable) return SimAction::plain(SimAction::Select);
  if (info.pressable || pressable_role(info.role)) return SimAction::plain(SimAction::Press);
  return error(ActionError::Kind::Unsupported);
}

// Works on row positions and returns them sorted without duplicates, as the binary search in
// click_row needs. From {1, 6}, an extending click on 3 finds distances 2 and 3, takes 1 as the
// anchor and gives {1, 2, 3, 6}. Without extend the click toggles: 3 gives {1, 3, 6}, and 6 gives
// {1}.
std::vector<std::size_t> selection_after_click(std::size_t count, std::vector<std::size_t> selected, std::size_t clicked, bool extend) {
  std::erase_if(selected, [count](std::size_t p) { return p >= count; });
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  if (clicked >= count) return selected;
  if (extend) {
    // With nothing selected the anchor stays at the clicked position, so only that row is added.
    std::size_t anchor = clicked;
    std::size_t best = SIZE_MAX;
    for (std::size_t p : selected) {  // ascending, so a tie keeps the lower one
      // The smaller position is taken from the larger because an unsigned difference below zero
      // would wrap to a huge distance.
      std::size_t distance = p > clicked ? p - clicked : clicked - p;
      if (distance < best) {
        best = distance;
        anchor = p;
      }
    }
    for (std::size_t p = std::min(anchor, clicked); p <= std::max(anchor, clicked); ++p) selected.push_back(p);
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    return selected;
  }
  auto found = std::lower_bound(selected.begin(), selected.end(), clicked);
  if (found != selected.end() && *found == clicked) selected.erase(found);
  else selected.insert(found, clicked);
  return selected;
}

ActionResult click_row(SimApp& app, NodeId node, bool extend) {
  if (auto refused = common_checks(app, node)) return refused;
  auto parent = app.at(node).parent;
  if (app.at(node).role != SimRole::Row || !parent) return error(ActionError::Kind::Unsupported);
  // Positions count shown rows only, so a range passes over hidden rows and leaves their state
  // alone.
  std::vector<NodeId> rows;
  for (NodeId child : app.at(*parent).children)
    if (app.at(child).role == SimRole::Row && app.is_shown(child)) rows.push_back(child);
  auto at = std::find(rows.begin(), rows.end(), node);
  if (at == rows.end()) return error(ActionError::Kind::Stale);
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (app.at(rows[i]).on) selected.push_back(i);
  auto after = selection_after_click(rows.size(), selected, static_cast<std::size_t>(at - rows.begin()), extend);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    bool want = std::binary_search(after.begin(), after.end(), i);
    if (app.at(rows[i]).on != want) {
      app.at(rows[i]).on = want;
      app.notify(rows[i]);
    }
  }
  return std::nullopt;
}

// Searches depth first, and a node's own pop-up wins over those below it. depth is the number of
// levels still to descend, so 0 looks at the node alone, and the bound also ends the recursion.
std::optional<NodeId> find_popup(const SimApp& app, NodeId node, unsigned depth) {
  if (node >= app.nodes.size()) return std::nullopt;
  if (app.nodes[node].popup) return app.nodes[node].popup;
  if (depth == 0) return std::nullopt;
  for (NodeId child : app.nodes[node].children)
    if (auto found = find_popup(app, child, depth - 1)) return found;
  return std::nullopt;
}

ActionResult open_popup(SimApp& app, NodeId node) {
  if (auto refused = common_checks(app, node)) return refused;
  auto menu = find_popup(app, node, 3);
  // A node in a row may have its menu on a neighbour, so a failed search is repeated from the
  // parent row.
  if (!menu)
    if (auto parent = app.at(node).parent; parent && app.at(*parent).role == SimRole::Row) menu = find_popup(app, *parent, 3);
  if (!menu || *menu >= app.nodes.size()) return error(ActionError::Kind::Unsupported);
  // Hides the menus of other pop-ups so that one is open at a time.
  for (const SimNode& n : app.nodes)
    if (n.popup && *n.popup != *menu && *n.popup < app.nodes.size()) app.nodes[*n.popup].hidden = true;
  app.at(*menu).hidden = false;
  NodeId host = app.at(*menu).parent.value_or(node);
  auto& kids = app.at(host).children;
  // The search before adding keeps a menu from being listed twice when it is opened again.
  if (std::find(kids.begin(), kids.end(), *menu) == kids.end()) kids.push_back(*menu);
  system::log_line("zor", "sim revealed a context menu");
  return std::nullopt;
}

ActionResult scroll(SimApp& app, std::optional<NodeId> target, std::int32_t dx, std::int32_t dy) {
  NodeId node = 0;
  if (target) {
    if (auto refused = common_checks(app, *target)) return refused;
    node = *target;
  } else {
    if (app.windows.empty()) return error(ActionError::Kind::Stale);
    node = app.windows.front();
  }
  SimNode& n = app.at(node);
  n.scroll.first = clamp_axis(n.scroll.first, dx, n.scroll_limit.first);
  n.scroll.second = clamp_axis(n.scroll.second, dy, n.scroll_limit.second);
  // The log keeps the deltas asked for, even where the limit stopped the movement.
  app.scroll_log.emplace_back(node, dx, dy);
  app.notify(node);
  return std::nullopt;
}

ActionResult drag(SimApp& app, NodeId from, NodeId to) {
  if (auto refused = common_checks(app, from)) return refused;
  if (auto refused = common_checks(app, to)) return refused;
  // Logged before the handler test, so a drag the app has no handler for is still recorded.
  app.drag_log.emplace_back(from, to);
  if (!app.drag_handler) return error(ActionError::Kind::Unsupported);
  // The call goes through a local copy, so a handler may replace app.drag_handler while it runs
  // without changing which one is being called.
  DragHandler handler = app.drag_handler;
  (*handler)(app, from, to);
  return std::nullopt;
}

ActionResult press_keys(SimApp& app, const std::string& keys) {
  // A string in the parse result counts as failure, so a rejected spec reaches neither the log nor
  // the handler. Without a key handler a valid spec still succeeds, unlike a drag.
  if (std::holds_alternative<std::string>(computer::parse_key_spec(keys))) return error(ActionError::Kind::Rejected);
  app.key_log.push_back(keys);
  if (app.key_handler) {
    KeyHandler handler = app.key_handler;
    (*handler)(app, keys);
  }
  return std::nullopt;
}

}  // namespace bm::sim
