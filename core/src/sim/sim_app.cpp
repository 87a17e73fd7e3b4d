/*
 * Builds the simulated app and describes its widgets in accessibility terms. Nodes live in one
 * vector and are linked by index, so building means appending a node and joining it to its parent.
 * Handlers hang on node ids; notify runs the one for a changed node, and it may edit the app in
 * turn. A node's description is worked out on each request from its role's table row and its
 * current state, so nothing has to be refreshed after a change.
 */
#include "sim/sim_app.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "computer/snapshot.h"

namespace bm::sim {

namespace {

// The name column says which NodeInfo field carries a node's name, with Hidden for none; cap holds
// the one way the role can be acted on.
struct RoleRow {
  const char* role;
  const char* subrole;
  enum Name { Title, Description, Label, Hidden } name;
  enum Cap { None, Pressable, Settable, Selectable, Incrementable } cap;
};

// The role's number is the index, so the rows must keep the order of SimRole: Tab is 8 and has to
// find the ninth row, AXTabButton. A new role needs its row at the same place.
const RoleRow& role_row(SimRole role) {
  static const RoleRow rows[] = {
      {"AXWindow", nullptr, RoleRow::Title, RoleRow::None},
      {"AXSheet", nullptr, RoleRow::Hidden, RoleRow::None},
      {"AXGroup", nullptr, RoleRow::Title, RoleRow::None},
      {"AXToolbar", nullptr, RoleRow::Hidden, RoleRow::None},
      {"AXStaticText", nullptr, RoleRow::Hidden, RoleRow::None},
      {"AXButton", nullptr, RoleRow::Title, RoleRow::Pressable},
      {"AXCheckBox", nullptr, RoleRow::Title, RoleRow::Pressable},
      {"AXRadioButton", nullptr, RoleRow::Title, RoleRow::Pressable},
      {"AXRadioButton", "AXTabButton", RoleRow::Title, RoleRow::Pressable},
      {"AXTabGroup", nullptr, RoleRow::Hidden, RoleRow::None},
      {"AXSlider", nullptr, RoleRow::Description, RoleRow::Settable},
      {"AXIncrementor", nullptr, RoleRow::Description, RoleRow::Incrementable},
      {"AXTextField", nullptr, RoleRow::Label, RoleRow::Settable},
      {"AXTextField", "AXSecureTextField", RoleRow::Label, RoleRow::Settable},
      {"AXTextArea", nullptr, RoleRow::Description, RoleRow::Settable},
      {"AXComboBox", nullptr, RoleRow::Label, RoleRow::Settable},
      {"AXTable", nullptr, RoleRow::Title, RoleRow::None},
      {"AXRow", nullptr, RoleRow::Hidden, RoleRow::Selectable},
      {"AXRow", nullptr, RoleRow::Hidden, RoleRow::None},
      {"AXMenuBar", nullptr, RoleRow::Hidden, RoleRow::None},
      {"AXMenu", nullptr, RoleRow::Hidden, RoleRow::None},
      {"AXMenuItem", nullptr, RoleRow::Title, RoleRow::Pressable},
  };
  return rows[static_cast<std::size_t>(role)];
}

SimNode fresh_node(std::optional<NodeId> parent, SimRole role, std::string name) {
  SimNode node;
  node.parent = parent;
  node.name = std::move(name);
  node.role = role;
  return node;
}

}  // namespace

// Appending may move the whole arena in memory, so hold ids, not references from at(), across this
// call.
NodeId SimApp::add_node(NodeId parent, SimRole role, std::string name) {
  NodeId id = nodes.size();
  nodes.push_back(fresh_node(parent, role, std::move(name)));
  nodes.at(parent).children.push_back(id);
  return id;
}

NodeId SimApp::add_window(std::string title) {
  NodeId id = nodes.size();
  nodes.push_back(fresh_node(std::nullopt, SimRole::Window, std::move(title)));
  windows.push_back(id);
  return id;
}

NodeId SimApp::add_menu(NodeId parent, std::string title) {
  NodeId item = add_node(parent, SimRole::MenuItem, std::move(title));
  return add_node(item, SimRole::Menu, "");
}

// Unlinks the node first, then looks for the sibling, so a move within one parent works: with
// children 4, 5, 6, moving 6 before 4 gives 4, 5 and then 6, 4, 5. A sibling that is not under the
// new parent puts the node last.
void SimApp::move_node(NodeId node, NodeId new_parent, std::optional<NodeId> sibling) {
  if (auto old = nodes.at(node).parent) std::erase(nodes.at(*old).children, node);
  auto& kids = nodes.at(new_parent).children;
  auto place = sibling ? std::find(kids.begin(), kids.end(), *sibling) : kids.end();
  kids.insert(place, node);
  nodes.at(node).parent = new_parent;
}

// A second handler for the same node replaces the first.
void SimApp::on_change(NodeId node, std::function<void(SimApp&)> handler) {
  change_handlers[node] = std::make_shared<std::function<void(SimApp&)>>(std::move(handler));
}

// Scans in id order, so when several nodes share a name the one built first is returned.
NodeId SimApp::find(const std::string& name) const {
  for (NodeId id = 0; id < nodes.size(); ++id)
    if (nodes[id].name == name) return id;
  // A fixture asked for a widget it never built: a programming error, not bad input.
  std::fprintf(stderr, "no widget %s\n", name.c_str());
  std::abort();
}

// Climbs to the root: one hidden ancestor, or one whose shown_while node is off, hides everything
// below it. Only the on flag of the shown_while node counts, not whether that node is itself
// shown.
bool SimApp::is_shown(NodeId node) const {
  std::optional<NodeId> at_node = node;
  std::size_t guard = 0;
  while (at_node) {
    if (*at_node >= nodes.size()) return false;
    const SimNode& n = nodes[*at_node];
    if (n.hidden) return false;
    if (n.shown_while && (*n.shown_while >= nodes.size() || !nodes[*n.shown_while].on)) return false;
    at_node = n.parent;
    if (++guard > nodes.size()) return false;  // a parent loop shows nothing
  }
  return true;
}

void SimApp::notify(NodeId node) {
  auto found = change_handlers.find(node);
  if (found == change_handlers.end()) return;
  // Held for the whole call, so a handler that replaces itself stays alive until it returns.
  ChangeHandler handler = found->second;
  (*handler)(*this);
}

NodeInfo SimApp::describe(NodeId id) const {
  const SimNode& node = nodes.at(id);
  const RoleRow& row = role_row(node.role);
  NodeInfo info;
  info.role = row.role;
  if (row.subrole) info.subrole = row.subrole;
  if (!node.name.empty()) {
    if (row.name == RoleRow::Title) info.title = node.name;
    else if (row.name == RoleRow::Description) info.description = node.name;
    else if (row.name == RoleRow::Label) info.label = node.name;
  }
  // Roles not listed here get no value. That includes SecureTextField, so a secret's text does not
  // leave through the description.
  switch (node.role) {
    case SimRole::StaticText:
    case SimRole::TextField:
    case SimRole::TextArea:
    case SimRole::ComboBox: info.value = node.text; break;
    case SimRole::CheckBox:
    case SimRole::RadioButton:
    case SimRole::Tab: info.value = node.on ? "1" : "0"; break;
    case SimRole::Slider:
    case SimRole::Incrementor: info.value = computer::number_text(node.number); break;
    default: break;
  }
  info.pressable = row.cap == RoleRow::Pressable;
  info.settable = row.cap == RoleRow::Settable;
  info.selectable = row.cap == RoleRow::Selectable;
  info.incrementable = row.cap == RoleRow::Incrementable;
  info.enabled = node.enabled;
  return info;
}

SimApp new_sim_app(const std::string& name, TitleCell front_title) {
  SimApp app;
  app.nodes.push_back(fresh_node(std::nullopt, SimRole::Window, name));
  app.windows = {0};
  app.front_title = std::move(front_title);
  return app;
}

// The getter holds the title cell, not the app, so it may outlive the app. It follows edits to the
// string, but not a later swap of app.front_title for another cell.
std::function<std::string()> front_title_getter(const SimApp& app) {
  TitleCell cell = app.front_title;
  return [cell] { return cell ? *cell : std::string(); };
}

SharedApp build_default_sim_app() {
  auto app = std::make_shared<SimApp>(new_sim_app("Bench form", std::make_shared<std::string>("Editor - notes.txt")));
  SimApp& a = *app;
  NodeId name = a.add_node(0, SimRole::TextField, "Name");
  NodeId save = a.add_node(0, SimRole::Button, "Save");
  NodeId status = a.add_node(0, SimRole::StaticText, "Status");
  a.at(status).text = "Nothing saved yet";
  // The menu bar has no parent and is not added to windows, so it is reached through menu_bar and
  // not by a walk down from the windows.
  NodeId bar = a.nodes.size();
  a.nodes.push_back(fresh_node(std::nullopt, SimRole::MenuBar, ""));
  a.menu_bar = bar;
  NodeId file_menu = a.add_menu(bar, "File");
  NodeId exported = a.add_node(file_menu, SimRole::MenuItem, "Export");
  NodeId chats = a.add_node(0, SimRole::Button, "Chats");
  NodeId popup = a.nodes.size();
  // The popup names the button as its parent but is not in the button's children. A walk down does
  // not meet it, while is_shown still climbs through the button.
  a.nodes.push_back(fresh_node(chats, SimRole::Menu, ""));
  a.at(popup).hidden = true;
  a.at(chats).popup = popup;
  NodeId pin = a.add_node(popup, SimRole::MenuItem, "Pin");

  // Handlers capture ids because references could dangle once the arena grows. With "Ann" in the
  // name field, a save sets the status to "Saved Ann".
  a.on_change(save, [name, status](SimApp& s) { s.at(status).text = "Saved " + s.at(name).text; });
  a.on_change(exported, [name, status](SimApp& s) { s.at(status).text = "Exported " + s.at(name).text; });
  a.on_change(pin, [status](SimApp& s) { s.at(status).text = "Pinned"; });
  a.on_change(0, [status](SimApp& s) {
    s.at(status).text = fmt::format("Scrolled ({}, {})", s.at(0).scroll.first, s.at(0).scroll.second);
  });
  a.key_handler = std::make_shared<std::function<void(SimApp&, const std::string&)>>(
      [status](SimApp& s, const std::string& keys) { s.at(status).text = "Key " + keys; });
  return app;
}

}  // namespace bm::sim
