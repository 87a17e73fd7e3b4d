// A simulated desktop app: an arena of widgets with roles, names, values and states that
// the app tools read and drive as they do a real app, with the fixtures' change handlers.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "computer/app_driver.h"

namespace bm::sim {

using NodeId = std::size_t;
// The error of every element action; the accessibility driver reports the same kinds.
using ActionError = computer::ElementError;
using ActionResult = std::optional<ActionError>;  // none on success

enum class SimRole : std::uint8_t {
  Window, Sheet, Group, Toolbar, StaticText, Button, CheckBox, RadioButton, Tab, TabGroup, Slider,
  Incrementor, TextField, SecureTextField, TextArea, ComboBox, Table, Row, PlainRow, MenuBar, Menu, MenuItem,
};

struct SimNode {
  std::optional<NodeId> shown_while;
  std::optional<NodeId> parent;
  std::optional<NodeId> popup;
  std::string name;
  std::string text;
  std::vector<NodeId> children;
  double number = 0.0;
  double min = 0.0;
  double max = 100.0;
  std::pair<std::int32_t, std::int32_t> scroll{0, 0};
  std::pair<std::int32_t, std::int32_t> scroll_limit{0, 0};
  bool on = false;
  bool enabled = true;
  bool hidden = false;
  SimRole role = SimRole::Group;
};

// How one node reads in accessibility terms.
struct NodeInfo {
  std::string role;
  std::optional<std::string> subrole;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> value;
  std::optional<std::string> help;  // never set by the simulator
  std::optional<std::string> label;
  bool settable = false, pressable = false, selectable = false, incrementable = false;
  bool enabled = true;
  std::optional<bool> focused;  // never set by the simulator
};

struct SimApp;
using ChangeHandler = std::shared_ptr<std::function<void(SimApp&)>>;
using KeyHandler = std::shared_ptr<std::function<void(SimApp&, const std::string&)>>;
using DragHandler = std::shared_ptr<std::function<void(SimApp&, NodeId, NodeId)>>;
using TitleCell = std::shared_ptr<std::string>;

struct SimApp {
  std::optional<NodeId> menu_bar;
  std::string process_name = "Bench";
  std::vector<SimNode> nodes;
  std::vector<NodeId> windows;
  std::vector<std::tuple<NodeId, std::int32_t, std::int32_t>> scroll_log;
  std::vector<std::string> key_log;
  std::vector<std::pair<NodeId, NodeId>> drag_log;
  std::map<NodeId, ChangeHandler> change_handlers;
  TitleCell front_title;
  KeyHandler key_handler;
  DragHandler drag_handler;

  NodeId add_node(NodeId parent, SimRole role, std::string name);
  NodeId add_window(std::string title);
  // A menu item under the parent and the menu it opens; returns the menu.
  NodeId add_menu(NodeId parent, std::string title);
  void move_node(NodeId node, NodeId new_parent, std::optional<NodeId> sibling = std::nullopt);
  void on_change(NodeId node, std::function<void(SimApp&)> handler);
  // Ends the program when no node has the name: only fixtures look names up.
  NodeId find(const std::string& name) const;
  bool is_shown(NodeId node) const;
  void notify(NodeId node);
  NodeInfo describe(NodeId node) const;
  SimNode& at(NodeId node) { return nodes.at(node); }
  const SimNode& at(NodeId node) const { return nodes.at(node); }
};

using SharedApp = std::shared_ptr<SimApp>;

SimApp new_sim_app(const std::string& name, TitleCell front_title);
std::function<std::string()> front_title_getter(const SimApp& app);

// The "Bench form" app the computer tools offer when the simulator is switched on.
SharedApp build_default_sim_app();

}  // namespace bm::sim
