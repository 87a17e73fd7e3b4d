#include "computer/snapshot.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <set>

#include "system/log.h"
#include "system/text.h"

namespace bm::computer {

namespace {

using Signatures = std::map<std::pair<std::string, std::string>, std::optional<std::string>>;

struct RowGroup {
  std::vector<std::vector<std::string>> cells{{}};
  std::vector<std::tuple<std::string, std::string, std::string>> signatures;  // (actions, role, label)
};

struct TreeWalker {
  const AttachedApp& app;
  ElementIds& ids;
  std::vector<SnapshotElement> elements;
  std::vector<std::pair<std::uint64_t, NodeRef>> pairs;
  std::vector<std::string> texts;
  std::vector<SnapshotLine> lines;
  unsigned visited = 0;
  bool cut = false;
  std::map<unsigned, Signatures> memory;
  std::size_t top_level = 0;
  // Nodes read ahead, a parent's children at once, before the walk reaches them.
  std::map<std::pair<std::string, std::string>, NodeReading> ahead;
};

// Reads the nodes and, level by level, what lies below them, each level at once, up to
// as many nodes as a walk visits; a scroll bar's insides are not walked, so not read.
void read_ahead(TreeWalker& w, std::vector<NodeRef> level) {
  while (!level.empty() && w.ahead.size() < kMaxNodes) {
    std::vector<NodeRef> wanted;
    for (auto& node : level) {
      if (w.ahead.size() + wanted.size() >= kMaxNodes) break;
      if (!w.ahead.contains({node.bus_name, node.path})) wanted.push_back(std::move(node));
    }
    if (wanted.empty()) return;
    auto readings = fetch_nodes(w.app.connection, wanted, true);
    level.clear();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (readings[i].info.role != "scroll bar")
        level.insert(level.end(), readings[i].children.begin(), readings[i].children.end());
      w.ahead.insert_or_assign({wanted[i].bus_name, wanted[i].path}, std::move(readings[i]));
    }
  }
}

NodeReading read_node(TreeWalker& w, const NodeRef& node) {
  if (auto found = w.ahead.find({node.bus_name, node.path}); found != w.ahead.end()) return found->second;
  return std::move(fetch_nodes(w.app.connection, {node}, true).front());
}

bool one_of(std::string_view role, std::initializer_list<std::string_view> roles) {
  for (auto r : roles)
    if (role == r) return true;
  return false;
}

void forget_from(TreeWalker& w, unsigned indent) { w.memory.erase(w.memory.lower_bound(indent), w.memory.end()); }

void push_line(TreeWalker& w, RowGroup* row, unsigned indent, std::string text) {
  if (row) {
    row->cells.back().push_back(std::move(text));
    return;
  }
  forget_from(w, indent);
  w.lines.push_back({std::move(text), indent});
}

const char* control_name(const std::optional<std::string>& subrole) {
  if (!subrole) return nullptr;
  static const std::map<std::string, const char*> names{{"AXZoomButton", "Zoom window"},     {"AXCloseButton", "Close window"},
                                                        {"AXMinimizeButton", "Minimize window"}, {"AXFullScreenButton", "Full screen"},
                                                        {"AXIncrementArrow", "Increment"},   {"AXDecrementArrow", "Decrement"}};
  auto found = names.find(*subrole);
  return found == names.end() ? nullptr : found->second;
}

std::string non_empty_first(const ElementAttributes& a) {
  for (const auto* field : {&a.title, &a.description, &a.hint, &a.accessible_id})
    if (*field && !(*field)->empty()) return **field;
  if (const char* name = control_name(a.subrole)) return name;
  return "";
}

void walk_node(TreeWalker& w, const NodeRef& node, unsigned depth, unsigned indent, const std::string& container,
               const std::string& window, RowGroup* row) {
  if (w.visited >= kMaxNodes) {
    w.cut = true;
    return;
  }
  ++w.visited;
  NodeReading reading = read_node(w, node);
  ElementAttributes attrs = element_attributes(w.app.connection, node, reading.info);
  std::vector<NodeRef> children = std::move(reading.children);
  if (!attrs.role) return;
  const std::string& role = *attrs.role;
  std::string label = non_empty_first(attrs);

  bool is_row = role == "AXRow";
  std::optional<RowGroup> own_row;
  bool nested = false;
  if (is_row) {
    own_row.emplace();
    if (row) {
      nested = true;
      ++indent;
    }
  }

  bool press = false, edit = false;
  if (one_of(role, {"AXButton", "AXLink", "AXCheckBox", "AXMenuItem", "AXMenuButton", "AXRadioButton", "AXPopUpButton",
                    "AXDisclosureTriangle", "AXTab"}))
    press = true;
  else if (one_of(role, {"AXTextField", "AXTextArea", "AXComboBox", "AXSlider", "AXIncrementor"}))
    edit = attrs.settable;
  else if (one_of(role, {"AXGroup", "AXImage", "AXStaticText", "AXCell", "AXRow"}))
    press = attrs.pressable && !label.empty();
  // A selectable row is numbered once, when its own line is written at its end.
  bool numbered_at_end = is_row && attrs.selectable;
  if (numbered_at_end) press = false;

  std::optional<std::string> shown;
  bool secret = attrs.subrole == "AXSecureTextField";
  if (role == "AXStaticText") {
    if (attrs.value) {
      if (!attrs.value->empty()) shown = *attrs.value;
    } else if (!label.empty()) {
      shown = label;
    }
  } else if (!secret && one_of(role, {"AXTextField", "AXTextArea", "AXComboBox"}) && attrs.value && !attrs.value->empty() &&
             !attrs.settable) {
    shown = *attrs.value;
  }
  if (shown) {
    if (w.texts.size() < kMaxTexts) w.texts.push_back(one_line(*shown, 80));
    if (!press && !edit) push_line(w, row, indent, one_line(*shown, 200));
  }

  if (press || edit) {
    std::uint64_t number = element_id(w.ids, node);
    SnapshotElement element;
    element.role = role;
    element.subrole = attrs.subrole;
    element.label = one_line(label, 80);
    if (attrs.value && !secret) element.value = one_line(*attrs.value, 80);
    element.container = container;
    element.window = window;
    element.enabled = attrs.enabled.value_or(true);
    element.number = number;
    element.press = press;
    element.edit = edit;
    w.pairs.emplace_back(number, node);
    bool compact = false;
    RowGroup* group = is_row ? &*own_row : row;
    if (!label.empty() && group) {
      std::string actions = action_words(press, edit);
      auto level = w.memory.find(indent);
      if (level != w.memory.end()) {
        auto known = level->second.find({actions, element.label});
        compact = known != level->second.end() && known->second == role;
      }
      group->signatures.emplace_back(actions, role, element.label);
    }
    push_line(w, is_row ? row : row, indent, element_line(element, compact));
    w.elements.push_back(std::move(element));
  }

  std::size_t outline_before = w.lines.size();
  if (depth < kMaxDepth && !children.empty() && role != "AXScrollBar") {
    std::string child_window = window;
    if (role == "AXWindow" && attrs.title && !attrs.title->empty()) child_window = one_line(*attrs.title, 60);
    std::string child_container = container;
    if (one_of(role, {"AXWindow", "AXSheet", "AXGroup", "AXTabGroup", "AXToolbar", "AXOutline", "AXTable", "AXList",
                      "AXSplitGroup", "AXScrollArea"})) {
      if (attrs.title && !attrs.title->empty())
        child_container = one_line(*attrs.title, 40);
      else if (role == "AXToolbar")
        child_container = "toolbar";
    }
    unsigned child_indent = indent;
    if (!is_row && !row) {
      std::optional<std::string> word;
      bool has_title = attrs.title && !attrs.title->empty();
      if (role == "AXWindow") {
        if (w.top_level >= 2) word = "window";
      } else if (auto menu_like = section_word(role)) {
        word = menu_like;
      } else if (has_title) {
        word = container_word(role);
      }
      if (word) {
        std::string header = *word;
        if (has_title) header += " \"" + one_line(*attrs.title, 60) + "\"";
        forget_from(w, indent);
        w.lines.push_back({header, indent});
        child_indent = indent + 1;
      }
    }
    outline_before = w.lines.size();
    read_ahead(w, children);
    for (const auto& child : children) {
      if (is_row) {
        if (!own_row->cells.back().empty()) own_row->cells.emplace_back();
        walk_node(w, child, depth + 1, child_indent, child_container, child_window, &*own_row);
      } else {
        walk_node(w, child, depth + 1, child_indent, child_container, child_window, row);
      }
    }
  }

  if (!is_row) return;
  std::string text = join_row_cells(own_row->cells);
  if (text.empty() && !label.empty() && (nested || attrs.selectable)) text = one_line(label, 200);
  if (text.empty()) return;
  std::string line;
  if (attrs.selectable) {
    std::uint64_t number = element_id(w.ids, node);
    w.pairs.emplace_back(number, node);
    bool selected = attrs.selected.value_or(false);
    SnapshotElement element;
    element.role = role;
    element.subrole = attrs.subrole;
    element.label = one_line(text, 80);
    if (selected) element.value = "selected";
    element.container = container;
    element.window = window;
    element.enabled = attrs.enabled.value_or(true);
    element.number = number;
    element.press = true;
    w.elements.push_back(std::move(element));
    line = "row [" + std::to_string(number) + "]" + (selected ? " (selected)" : "") + ": " + text;
  } else {
    line = "row: " + text;
  }
  w.lines.insert(w.lines.begin() + static_cast<std::ptrdiff_t>(std::min(outline_before, w.lines.size())), {line, indent});
  auto& level = w.memory[indent];
  for (const auto& [actions, sig_role, sig_label] : own_row->signatures) {
    auto [it, fresh] = level.try_emplace({actions, sig_label}, sig_role);
    if (!fresh && it->second != sig_role) it->second.reset();
  }
}

bool is_line_break(char32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace

std::string one_line(std::string_view text, std::size_t limit) {
  std::vector<std::string> pieces{""};
  for (std::size_t i = 0; i < text.size();) {
    auto length = std::min(system::utf8_sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    if (length == 0) length = 1;
    std::string_view bytes = text.substr(i, length);
    char32_t cp = static_cast<unsigned char>(bytes[0]);
    if (bytes == "\xC2\x85") cp = 0x85;
    else if (bytes == "\xE2\x80\xA8") cp = 0x2028;
    else if (bytes == "\xE2\x80\xA9") cp = 0x2029;
    if (is_line_break(cp)) pieces.emplace_back();
    else pieces.back().append(bytes);
    i += length;
  }
  std::string joined;
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  std::string trimmed(system::trim(joined));
  if (system::utf8_char_count(trimmed) > limit) return std::string(system::utf8_first_chars(trimmed, limit)) + "\u2026";
  return trimmed;
}

std::string action_words(bool press, bool edit) {
  if (press && edit) return "press+edit";
  return press ? "press" : edit ? "edit" : "";
}

std::string element_line(const SnapshotElement& e, bool compact) {
  std::string actions = action_words(e.press, e.edit);
  std::string line = "[" + std::to_string(e.number) + "] ";
  if (compact && !e.label.empty()) {
    if (actions != "press") line += actions + " ";
    line += "\"" + e.label + "\"";
  } else {
    std::string_view role = e.role;
    if (role.starts_with("AX")) role.remove_prefix(2);
    line += actions + " " + std::string(role);
    line += e.label.empty() ? std::string(" (unlabeled)") : " \"" + e.label + "\"";
  }
  if (e.value && !e.value->empty() && *e.value != e.label) line += " = " + *e.value;
  if (!e.enabled) line += " (disabled)";
  return line;
}

std::string join_row_cells(const std::vector<std::vector<std::string>>& cells) {
  std::string text;
  for (const auto& cell : cells) {
    if (cell.empty()) continue;
    std::string joined;
    for (const auto& s : cell) joined += (joined.empty() ? "" : " ") + s;
    if (joined.empty()) continue;
    text += (text.empty() ? "" : " | ") + joined;
  }
  return text;
}

std::optional<std::string> section_word(std::string_view role) {
  static const std::map<std::string_view, const char*> words{{"AXMenu", "menu"},       {"AXSheet", "sheet (in front of the window)"},
                                                             {"AXDrawer", "drawer"},   {"AXToolbar", "toolbar"},
                                                             {"AXPopover", "popover"}, {"AXTabGroup", "tabs"}};
  auto found = words.find(role);
  if (found == words.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> container_word(std::string_view role) {
  static const std::map<std::string_view, const char*> words{
      {"AXList", "list"},       {"AXGroup", "group"},       {"AXSplitGroup", "group"},  {"AXRadioGroup", "group"},
      {"AXTable", "table"},     {"AXOutline", "outline"},   {"AXBrowser", "browser"},   {"AXScrollArea", "area"},
      {"AXLayoutArea", "area"}};
  auto found = words.find(role);
  if (found == words.end()) return std::nullopt;
  return found->second;
}

std::string number_text(double value) {
  if (value == std::trunc(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

bool is_window_role(std::string_view role) {
  return one_of(role, {"frame", "alert", "window", "dialog", "file chooser", "color chooser"});
}

std::pair<std::string, std::optional<std::string>> ax_role(const NodeInfo& info, bool window_in_window) {
  const std::string& r = info.role;
  if (is_window_role(r)) return {window_in_window ? "AXSheet" : "AXWindow", std::nullopt};
  if (r == "text" || r == "entry") return {node_has_state(info, "multi line") ? "AXTextArea" : "AXTextField", std::nullopt};
  if (r == "password text") return {"AXTextField", "AXSecureTextField"};
  if (r == "page tab") return {"AXRadioButton", "AXTabButton"};
  if (r == "table cell") return {info.actions.empty() ? "AXStaticText" : "AXCell", std::nullopt};
  if (r == "combo box") return {node_has_interface(info, "EditableText") ? "AXComboBox" : "AXPopUpButton", std::nullopt};
  static const std::map<std::string_view, const char*> table{
      {"link", "AXLink"},           {"menu", "AXMenu"},           {"menu bar", "AXMenuBar"},
      {"menu item", "AXMenuItem"},  {"check menu item", "AXMenuItem"}, {"radio menu item", "AXMenuItem"},
      {"tearoff menu item", "AXMenuItem"}, {"list", "AXList"},    {"list box", "AXList"},
      {"tree", "AXOutline"},        {"table", "AXTable"},         {"tree table", "AXTable"},
      {"table row", "AXRow"},       {"list item", "AXRow"},       {"tree item", "AXRow"},
      {"icon", "AXImage"},          {"image", "AXImage"},         {"label", "AXStaticText"},
      {"static", "AXStaticText"},   {"caption", "AXStaticText"},  {"heading", "AXStaticText"},
      {"paragraph", "AXStaticText"}, {"button", "AXButton"},      {"push button", "AXButton"},
      {"toggle button", "AXCheckBox"}, {"check box", "AXCheckBox"}, {"radio button", "AXRadioButton"},
      {"page tab list", "AXTabGroup"}, {"slider", "AXSlider"},    {"spin button", "AXIncrementor"},
      {"progress bar", "AXProgressIndicator"}, {"scroll bar", "AXScrollBar"}, {"scroll pane", "AXScrollArea"},
      {"split pane", "AXSplitGroup"}, {"separator", "AXSplitter"}, {"tool bar", "AXToolbar"},
      {"tool tip", "AXHelpTag"}};
  auto found = table.find(r);
  return {found == table.end() ? "AXGroup" : found->second, std::nullopt};
}

ElementAttributes to_element_attributes(const NodeInfo& info, bool window_in_window) {
  ElementAttributes a;
  auto [role, subrole] = ax_role(info, window_in_window);
  a.role = role;
  a.subrole = subrole;
  if (!info.name.empty() && role != "AXStaticText") a.title = info.name;
  if (!info.description.empty()) a.description = info.description;
  if (!info.accessible_id.empty()) a.accessible_id = info.accessible_id;
  if (role == "AXStaticText") {
    if (!info.name.empty()) a.value = info.name;
    else if (info.text && !info.text->empty()) a.value = *info.text;
  } else if (role == "AXSlider" || role == "AXIncrementor") {
    if (info.value) a.value = number_text(*info.value);
  } else if ((role == "AXCheckBox" || role == "AXRadioButton") && !subrole) {
    a.value = node_has_state(info, "checked") || node_has_state(info, "pressed") ? "1" : "0";
  } else if (subrole == "AXTabButton") {
    a.value = node_has_state(info, "selected") ? "1" : "0";
  } else if (subrole == "AXSecureTextField") {
    // a password field's text is never copied
  } else if (info.text) {
    a.value = *info.text;
  }
  a.enabled = node_has_state(info, "enabled") || node_has_state(info, "sensitive");
  a.selectable = node_has_state(info, "selectable");
  if (a.selectable) a.selected = node_has_state(info, "selected");
  a.settable = (node_has_interface(info, "EditableText") && node_has_state(info, "editable")) || node_has_interface(info, "Value");
  a.pressable = pick_press_action(info).has_value() || (a.selectable && role != "AXRow");
  return a;
}

ElementAttributes fetch_element(const BusConnection& bus, const NodeRef& node) {
  return element_attributes(bus, node, fetch_node(bus, node));
}

ElementAttributes element_attributes(const BusConnection& bus, const NodeRef& node, const NodeInfo& info) {
  bool window_in_window = false;
  if (is_window_role(info.role))
    if (auto parent = fetch_parent(bus, node)) window_in_window = is_window_role(fetch_node(bus, *parent).role);
  return to_element_attributes(info, window_in_window);
}

std::uint64_t element_id(ElementIds& ids, const NodeRef& node) {
  unsigned occurrence = ids.occurrences[{node.bus_name, node.path}]++;
  auto key = std::tuple{node.bus_name, node.path, occurrence};
  if (auto found = ids.known.find(key); found != ids.known.end()) {
    found->second.second = ids.generation;
    return found->second.first;
  }
  std::uint64_t number = ids.next++;
  ids.known.emplace(key, std::pair{number, ids.generation});
  return number;
}

TakenSnapshot take_snapshot(const AttachedApp& app, ElementIds& ids) {
  ++ids.generation;
  ids.occurrences.clear();
  TreeWalker w{app, ids, {}, {}, {}, {}, 0, false, {}, 0, {}};
  TakenSnapshot taken;
  taken.snapshot.app = app.name;
  std::vector<NodeRef> tops = app_children(app);
  if (tops.empty()) {
    system::log_line("zor", "snapshot found no window");
  } else {
    read_ahead(w, tops);
    NodeReading front = read_node(w, tops.front());
    taken.snapshot.window_title = element_attributes(app.connection, tops.front(), front.info).title;
    w.top_level = tops.size();
    for (const auto& top : tops) walk_node(w, top, 0, 0, "", "", nullptr);
  }
  for (auto& [number, ref] : w.pairs) taken.refs[number] = ref;
  std::erase_if(ids.known, [&](const auto& entry) { return entry.second.second + kIdKeepSnapshots < ids.generation; });
  taken.snapshot.elements = std::move(w.elements);
  taken.snapshot.texts = std::move(w.texts);
  taken.snapshot.lines = std::move(w.lines);
  taken.snapshot.nodes = w.visited;
  taken.snapshot.cut = w.cut;
  return taken;
}

void find_menu_bars(const BusConnection& bus, const NodeRef& node, unsigned level, std::vector<std::pair<unsigned, NodeRef>>& found) {
  if (level == 7) return;
  for (const auto& child : get_children(bus, node)) {
    if (fetch_element(bus, child).role == "AXMenuBar") found.emplace_back(level, child);
    find_menu_bars(bus, child, level + 1, found);
  }
}

ValuePlan plan_text_value(const NodeInfo& info, const std::string& text) {
  if (!node_has_interface(info, "EditableText")) return {std::nullopt, ElementError{ElementError::Kind::Unsupported, {}}};
  if (!node_has_state(info, "editable")) return {std::nullopt, ElementError{ElementError::Kind::Rejected, {}}};
  return {ElementAction{SetText{text}}, std::nullopt};
}

ValuePlan plan_numeric_value(const NodeInfo& info, double value) {
  if (node_has_interface(info, "Value")) return {ElementAction{SetValue{value}}, std::nullopt};
  return plan_text_value(info, number_text(value));
}

bool value_settable(const BusConnection& bus, const NodeRef& node) { return fetch_element(bus, node).settable; }

std::optional<ElementError> value_reached(const BusConnection& bus, const NodeRef& node, double target) {
  NodeInfo info = fetch_node(bus, node);
  if (info.value && std::fabs(*info.value - target) < 1e-9) return std::nullopt;
  return ElementError{ElementError::Kind::Unsupported, {}};
}

}  // namespace bm::computer
