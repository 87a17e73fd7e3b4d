/*
 * Lets the app tools read and drive a simulated app through the same driver interface as a real
 * one. A snapshot walks the shown windows, turns widgets into text lines and numbered elements,
 * and keeps both the reading and the map from element number to node. Later actions name elements
 * by those numbers, so a snapshot has to come first. An action that fails because its element is
 * stale or busy leads to one fresh read, a search for the matching element and a single retry.
 * Reading the app and acting on it both pass the protection check before anything else.
 */
#include "sim/sim_driver.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <optional>

#include "computer/app_helpers.h"
#include "computer/snapshot.h"
#include "sim/sim_input.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::sim {

using computer::AppAction;
using computer::DriverError;
using computer::DriverStatus;
using computer::SnapshotElement;
using Kind = ActionError::Kind;

namespace {

// Names window controls that carry only a subrole; a missing or unlisted subrole gives null.
const char* control_name(const std::optional<std::string>& subrole) {
  static const std::map<std::string, const char*> names{{"AXCloseButton", "Close window"},   {"AXMinimizeButton", "Minimize window"},
                                                        {"AXZoomButton", "Zoom window"},     {"AXFullScreenButton", "Full screen"},
                                                        {"AXIncrementArrow", "Increment"},   {"AXDecrementArrow", "Decrement"}};
  if (!subrole) return nullptr;
  auto found = names.find(*subrole);
  return found == names.end() ? nullptr : found->second;
}

// Takes the first non-empty of title, description and label, and falls back to the control's name.
// The result may be empty.
std::string display_name(const NodeInfo& info) {
  for (const auto* field : {&info.title, &info.description, &info.label})
    if (*field && !(*field)->empty()) return **field;
  if (const char* name = control_name(info.subrole)) return name;
  return "";
}

bool is_pressable_element(SimRole role) {
  switch (role) {
    case SimRole::Button:
    case SimRole::CheckBox:
    case SimRole::RadioButton:
    case SimRole::Tab:
    case SimRole::MenuItem: return true;
    default: return false;
  }
}

bool is_editable_element(SimRole role) {
  switch (role) {
    case SimRole::TextField:
    case SimRole::SecureTextField:
    case SimRole::TextArea:
    case SimRole::ComboBox:
    case SimRole::Slider:
    case SimRole::Incrementor: return true;
    default: return false;
  }
}

// Starts with one empty cell, so cells.back() is valid before anything is added.
struct Row {
  std::vector<std::vector<std::string>> cells{{}};
};

// The state of one read. The references known and next_number reach back to the caller's values,
// so element numbers carry over from read to read, while the other counters start afresh.
struct Walk {
  const SimApp& app;
  std::map<std::pair<NodeId, unsigned>, std::pair<std::uint64_t, std::uint64_t>>& known;
  std::uint64_t& next_number;
  std::uint64_t generation;
  std::map<NodeId, unsigned> seen_now;
  SimReading reading;
  unsigned visited = 0;
  std::size_t shown_windows = 0;
};

// Gives a node the number it had in earlier reads, or the next unused one, and marks it as seen in
// this generation. The key includes the occurrence: a node met twice in one read is looked up as
// (7, 0) and then (7, 1), so the two entries get different numbers.
std::uint64_t number_node(Walk& w, NodeId node) {
  unsigned occurrence = w.seen_now[node]++;
  auto key = std::pair{node, occurrence};
  if (auto found = w.known.find(key); found != w.known.end()) {
    found->second.second = w.generation;
    return found->second.first;
  }
  std::uint64_t number = w.next_number++;
  w.known.emplace(key, std::pair{number, w.generation});
  return number;
}

// Inside a row the text joins the row's current cell and the indent is dropped, because the whole
// row becomes a single line.
void add_line(Walk& w, Row* row, unsigned indent, std::string text) {
  if (row) row->cells.back().push_back(std::move(text));
  else w.reading.snapshot.lines.push_back({std::move(text), indent});
}

std::string title_suffix(const std::string& name) { return name.empty() ? "" : " \"" + computer::one_line(name, 60) + "\""; }

// Visits a node and its shown children depth first. Container and window are the names the node is
// recorded under; row is the enclosing table row that collects text, or null outside rows.
void walk(Walk& w, NodeId id, unsigned depth, unsigned indent, const std::string& container, const std::string& window, Row* row) {
  // The limit covers all windows of a read together. Once it is reached, the remaining nodes are
  // skipped and cut tells the reader that the snapshot is incomplete.
  if (w.visited >= kSimMaxNodes) {
    w.reading.snapshot.cut = true;
    return;
  }
  ++w.visited;
  const SimNode& node = w.app.nodes[id];
  NodeInfo info = w.app.describe(id);
  std::string name = display_name(info);
  bool is_row = info.role == "AXRow";
  std::optional<Row> own_row;
  if (is_row) own_row.emplace();

  bool secret = node.role == SimRole::SecureTextField;
  // Rows are held back until their children have been visited, because a row's label is made from
  // the text of its cells.
  if (!is_row && (is_pressable_element(node.role) || is_editable_element(node.role))) {
    SnapshotElement e;
    e.role = info.role;
    e.subrole = info.subrole;
    e.label = computer::one_line(name, 80);
    if (info.value && !secret) e.value = computer::one_line(*info.value, 80);
    e.container = container;
    e.window = window;
    e.enabled = info.enabled;
    e.press = is_pressable_element(node.role);
    e.edit = is_editable_element(node.role);
    e.number = number_node(w, id);
    w.reading.element_nodes[e.number] = id;
    add_line(w, row, indent, computer::element_line(e, false));
    w.reading.snapshot.elements.push_back(std::move(e));
  } else if (!is_row && info.value && !info.value->empty()) {
    // The list of texts stops growing at its limit, but the line below is still written, with room
    // for a longer excerpt.
    if (w.reading.snapshot.texts.size() < kSimMaxTexts) w.reading.snapshot.texts.push_back(computer::one_line(*info.value, 80));
    add_line(w, row, indent, computer::one_line(*info.value, 200));
  }

  // Only a node that prints a header indents its children; under any other node they stay at its
  // own level.
  unsigned child_indent = indent;
  if (!row && !is_row) {
    std::optional<std::string> word;
    if (info.role == "AXWindow") {
      // With a single window the header would add nothing, since the snapshot already carries that
      // window's title.
      if (w.shown_windows >= 2) word = "window";
    } else if (auto landmark = computer::section_word(info.role)) {
      word = landmark;
    } else if (!node.name.empty()) {
      word = computer::container_word(info.role);
    }
    if (word) {
      // Roles whose name is not described (a sheet, a menu) never show one in the header.
      std::string header_name = info.title.value_or(info.description.value_or(info.label.value_or("")));
      w.reading.snapshot.lines.push_back({*word + title_suffix(header_name), indent});
      child_indent = indent + 1;
    }
  }
  std::size_t row_start = w.reading.snapshot.lines.size();
  // A node at the depth limit is still listed but its children are left out. This does not set
  // cut, which marks the node limit only.
  if (depth < kSimMaxDepth && !node.children.empty()) {
    std::string child_window = window;
    if (node.role == SimRole::Window && !node.name.empty()) child_window = computer::one_line(node.name, 60);
    // Children are recorded under the nearest titled window, group or table, or under "toolbar".
    // An untitled group passes on the container it was given.
    std::string child_container = container;
    if (info.title && !info.title->empty() && (node.role == SimRole::Window || node.role == SimRole::Group || node.role == SimRole::Table))
      child_container = computer::one_line(*info.title, 40);
    else if (node.role == SimRole::Toolbar)
      child_container = "toolbar";
    for (NodeId child : node.children) {
      if (!w.app.is_shown(child)) continue;
      if (is_row) {
        // A new cell opens only when the last one holds text, so children that print nothing leave
        // no blank cells between the others.
        if (!own_row->cells.back().empty()) own_row->cells.emplace_back();
        walk(w, child, depth + 1, child_indent, child_container, child_window, &*own_row);
      } else {
        walk(w, child, depth + 1, child_indent, child_container, child_window, row);
      }
    }
  }

  if (!is_row) return;
  std::string text = computer::join_row_cells(own_row->cells);
  if (text.empty()) text = computer::one_line(name, 200);
  std::string line;
  if (info.selectable) {
    SnapshotElement e;
    e.role = info.role;
    e.label = computer::one_line(text, 80);
    if (node.on) e.value = "selected";
    e.container = container;
    e.window = window;
    e.enabled = info.enabled;
    e.press = true;
    // The row takes its number after the controls inside it, so on a first read a row with one
    // button gets the higher number of the two.
    e.number = number_node(w, id);
    w.reading.element_nodes[e.number] = id;
    line = "row [" + std::to_string(e.number) + "]" + (node.on ? " (selected)" : "") + ": " + text;
    w.reading.snapshot.elements.push_back(std::move(e));
  } else if (!text.empty()) {
    line = "row: " + text;
  }
  // A plain row without any text leaves no line; a selectable one always has its number to show.
  if (line.empty()) return;
  // A row nested in another row becomes text in the outer row's cell.
  if (row) {
    row->cells.back().push_back(std::move(line));
    return;
  }
  auto& lines = w.reading.snapshot.lines;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(row_start, lines.size())), {std::move(line), indent});
}

DriverError failure(std::string message) { return DriverError{std::move(message), std::nullopt}; }
DriverError not_in_snapshot(std::uint64_t n) { return failure(fmt::format("Element {} is not in the current snapshot.", n)); }

// Accepts a number only if it fills the whole text: " +7.5 " gives 7.5, while "12px", an empty
// text and "inf" give none. The plus sign is removed by hand because from_chars does not take one.
std::optional<double> parse_number(std::string_view text) {
  text = system::trim(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Takes the snapshot itself, never a copy made for the call: the answer points into it.
const SnapshotElement* record_of(const computer::AppSnapshot& snapshot, std::uint64_t number) {
  for (const auto& e : snapshot.elements)
    if (e.number == number) return &e;
  return nullptr;
}
const SnapshotElement* record_of(const std::optional<computer::AppSnapshot>& snapshot, std::uint64_t number) {
  return snapshot ? record_of(*snapshot, number) : nullptr;
}

// Calls the getter on each request, so the answer is the title at that moment.
class TitleProbe final : public computer::FrontWindowProbe {
 public:
  explicit TitleProbe(std::function<std::string()> read) : m_read(std::move(read)) {}
  std::optional<std::string> front_window() override { return m_read(); }

 private:
  std::function<std::string()> m_read;
};

}  // namespace

// An empty result means the app may be used. The name is compared in lower case and anywhere in
// the process name, so "My Brindlemor" is refused too. The path test runs only when the name
// contains a slash or backslash.
DriverStatus SimDriver::protection_check() const {
  std::string name = system::to_lower(m_app->process_name);
  if (name.find("brindlemor") != std::string::npos) {
    system::log_line("zor", "refused action on an app that is Brindlemor itself");
    return failure("Brindlemor's own windows cannot be read or driven by Computer Use.");
  }
  bool is_path = m_app->process_name.find_first_of("/\\") != std::string::npos;
  if (computer::is_protected_app_name(m_app->process_name) || (is_path && computer::is_protected_app_path(m_app->process_name))) {
    system::log_line("zor", "refused action on a protected app");
    return failure("Protected system authentication and password manager windows cannot be read or driven by Computer Use.");
  }
  return std::nullopt;
}

// Numbers the elements of a new reading but leaves the last snapshot and its node map alone, so
// refind can use it without making the caller's numbers invalid.
SimReading SimDriver::read_app() {
  ++m_generation;
  Walk w{*m_app, m_known, m_next_number, m_generation, {}, {}, 0, 0};
  w.reading.snapshot.app = m_app->process_name;
  std::vector<NodeId> roots;
  for (NodeId window : m_app->windows)
    if (m_app->is_shown(window)) roots.push_back(window);
  w.shown_windows = roots.size();
  if (roots.empty()) system::log_line("zor", "snapshot found no window");
  else w.reading.snapshot.window_title = computer::one_line(m_app->at(roots.front()).name, 60);
  for (NodeId root : roots) walk(w, root, 0, 0, "", "", nullptr);
  // Forgets nodes that have been absent for a while. One last seen in generation 5 keeps its
  // number through generation 8 and is dropped in 9, when 5 + 3 < 9; if it comes back later it
  // gets a new number.
  std::erase_if(m_known, [this](const auto& entry) { return entry.second.second + 3 < m_generation; });
  w.reading.snapshot.nodes = w.visited;
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // reading would be copied.
  return std::move(w.reading);
}

computer::DriverResult<computer::AppSnapshot> SimDriver::snapshot() {
  if (auto refused = protection_check()) return {std::nullopt, refused};
  SimReading reading = read_app();
  // The kept snapshot and the node map must come from the same reading, because actions look a
  // number up in both.
  m_last_read = reading.snapshot;
  m_element_nodes = std::move(reading.element_nodes);
  return {std::move(reading.snapshot), std::nullopt};
}

// Brings a value to its target by single steps, as for an incrementor that cannot be set directly.
// It gives up with Rejected after 500 steps.
ActionResult SimDriver::step_towards(NodeId node, double target) {
  SimApp& app = *m_app;
  // The role is checked again around each step, because a step can run a fixture's handler that
  // changes the node.
  auto still_numeric = [&] { return app.at(node).role == SimRole::Slider || app.at(node).role == SimRole::Incrementor; };
  for (int steps = 0; steps < 500; ++steps) {
    if (!still_numeric()) return ActionError{Kind::Unsupported, {}};
    double old = app.at(node).number;
    if (std::fabs(old - target) < 1e-9) return std::nullopt;
    if (!app.describe(node).incrementable) return ActionError{Kind::Unsupported, {}};
    if (auto refused = perform(app, node, SimAction::with(SimAction::Step, {}, 0.0, target > old))) return refused;
    if (!still_numeric()) return ActionError{Kind::Unsupported, {}};
    double now = app.at(node).number;
    // A step that changes nothing would repeat until the step limit, so it ends the attempt at
    // once.
    if (now == old) {
      system::log_line("zor", "stepping a value stopped short of its target");
      return ActionError{Kind::Rejected, {}};
    }
    // Passing the target counts as success, since the step size may not allow an exact hit: going
    // from 4 to 7 on the way to 6 ends at 7. Without this the value would swing around the target.
    if ((old < target) != (now < target) && std::fabs(now - target) > 1e-9) return std::nullopt;
  }
  return ActionError{Kind::Rejected, {}};
}

// Carries out one action on a node. Role and subrole come from the snapshot's record, not the live
// node; with no record the role is empty, so a row selection is refused and a number is entered as
// text.
ActionResult SimDriver::act_on(NodeId node, const AppAction& action, const SnapshotElement* record) {
  SimApp& app = *m_app;
  if (node >= app.nodes.size()) return ActionError{Kind::Stale, {}};
  std::string role = record ? record->role : "";
  std::optional<std::string> subrole = record ? record->subrole : std::nullopt;
  switch (action.kind) {
    case AppAction::Press: {
      NodeInfo info = app.describe(node);
      // Selectable rows are handled before default_action, because a press on a row means
      // selecting it.
      if (info.role == "AXRow" && info.selectable) return perform(app, node, SimAction::plain(SimAction::Select));
      auto chosen = default_action(info);
      if (auto* refused = std::get_if<ActionError>(&chosen)) return *refused;
      return perform(app, node, std::get<SimAction>(chosen));
    }
    case AppAction::ReplaceText: {
      NodeInfo info = app.describe(node);
      auto number = parse_number(action.text);
      // Only numeric text takes this path. A slider is settable and gets the number in one action,
      // while an incrementor is not and has to be stepped.
      if (number && (role == "AXSlider" || role == "AXIncrementor")) {
        if (info.settable) return perform(app, node, SimAction::with(SimAction::SetNumber, {}, *number, true));
        return step_towards(node, *number);
      }
      if (!info.settable) return ActionError{Kind::Unsupported, {}};
      return perform(app, node, SimAction::with(SimAction::SetText, action.text, 0.0, true));
    }
    case AppAction::AppendText:
      // Either sign of a secret field is enough to refuse, whether from the snapshot or from the
      // live node, since appending builds on the text already there.
      if (subrole == "AXSecureTextField" || app.at(node).role == SimRole::SecureTextField) return ActionError{Kind::Unsupported, {}};
      return perform(app, node, SimAction::with(SimAction::SetText, app.at(node).text + action.text, 0.0, true));
    case AppAction::ContextMenu: return open_popup(app, node);
    case AppAction::SelectRow:
      if (role != "AXRow") return ActionError{Kind::Unsupported, {}};
      return click_row(app, node, action.mode == 1);
    default: return ActionError{Kind::Unsupported, {}};
  }
}

// Looks for the element of the last snapshot in a fresh reading and returns its node there. When
// nothing is found, in_last_read tells an element that has gone from one that was not in the
// snapshot's records.
std::optional<NodeId> SimDriver::refind(std::uint64_t element, bool& in_last_read) {
  in_last_read = false;
  if (!m_last_read) return std::nullopt;
  computer::AppSnapshot kept = *m_last_read;
  SimReading fresh = read_app();  // advances the numbering, replaces neither the last read nor its map
  const SnapshotElement* reference = record_of(kept, element);
  if (!reference) return std::nullopt;
  in_last_read = true;
  auto counterpart = computer::rematch_element(*reference, kept.elements, fresh.snapshot.elements);
  if (!counterpart) return std::nullopt;
  auto found = fresh.element_nodes.find(*counterpart);
  if (found == fresh.element_nodes.end()) return std::nullopt;
  return found->second;
}

// Runs the action and, on a stale or busy element, tries once more on the node that refind
// returns. The caller's element numbers stay as they were, because the retry does not replace the
// last snapshot.
DriverStatus SimDriver::act(const AppAction& action) {
  if (auto refused = protection_check()) return refused;
  auto found = m_element_nodes.find(action.element);
  if (found == m_element_nodes.end()) return not_in_snapshot(action.element);
  const std::string phrase = computer::app_action_verb(action);
  const SnapshotElement* record = record_of(m_last_read, action.element);
  ActionResult first = act_on(found->second, action, record);
  if (!first) {
    if (action.kind == AppAction::ContextMenu) system::log_line("zor", "opened a context menu");
    return std::nullopt;
  }
  system::log_line("zor", phrase + " failed: " + computer::element_error_name(*first));
  std::string sentence = computer::element_error_sentence(*first);
  if (first->kind == Kind::Stale || first->kind == Kind::Busy) {
    // The record is copied before the app is read again, so the retry does not depend on a pointer
    // into the last snapshot.
    std::optional<SnapshotElement> kept_record;
    if (record) kept_record = *record;
    bool in_last_read = false;
    auto again = refind(action.element, in_last_read);
    if (again) {
      ActionResult retried = act_on(*again, action, kept_record ? &*kept_record : nullptr);
      // A second failure is only logged; control then falls through to the end, where the message
      // describes the first error.
      system::log_line("zor", phrase + (retried ? " retried once: failed" : " retried once: ok"));
      if (!retried) {
        if (action.kind == AppAction::ContextMenu) system::log_line("zor", "opened a context menu");
        return std::nullopt;
      }
    } else if (in_last_read) {
      return failure(phrase + " failed (" + sentence + ") and the element is no longer on screen. Call get_app_state for the current elements.");
    }
  }
  return failure(phrase + " failed (" + sentence + ").");
}

std::optional<std::string> SimDriver::read_value(std::uint64_t element) {
  if (protection_check()) return std::nullopt;
  auto found = m_element_nodes.find(element);
  if (found == m_element_nodes.end() || found->second >= m_app->nodes.size()) return std::nullopt;
  if (secret_length(element)) return std::nullopt;  // a secret is never read back as text
  return m_app->at(found->second).text;
}

// A field counts as secret if it was secure in the snapshot or is secure now, so a changed role
// does not expose it to read_value. Any other element gives none, which is different from a secret
// of length 0.
std::optional<std::size_t> SimDriver::secret_length(std::uint64_t element) const {
  auto found = m_element_nodes.find(element);
  if (found == m_element_nodes.end() || found->second >= m_app->nodes.size()) return std::nullopt;
  const SnapshotElement* record = record_of(m_last_read, element);
  if ((record && record->subrole == "AXSecureTextField") || m_app->at(found->second).role == SimRole::SecureTextField)
    return system::utf8_char_count(m_app->at(found->second).text);
  return std::nullopt;
}

DriverStatus SimDriver::scroll(bool has_target, std::uint64_t element, std::int32_t dx, std::int32_t dy) {
  if (auto refused = protection_check()) return refused;
  std::optional<NodeId> target;
  if (has_target) {
    auto found = m_element_nodes.find(element);
    if (found == m_element_nodes.end()) return not_in_snapshot(element);
    target = found->second;
  }
  // The sim:: prefix is needed because the member of the same name hides the free function.
  ActionResult first = sim::scroll(*m_app, target, dx, dy);
  if (!first) {
    system::log_line("zor", fmt::format("scrolled dx={} dy={}", dx, dy));
    return std::nullopt;
  }
  system::log_line("zor", "Scrolling failed: " + computer::element_error_name(*first));
  std::string sentence = computer::element_error_sentence(*first);
  // Without a target there is no element to find again, so such a scroll is not retried.
  if (has_target && (first->kind == Kind::Stale || first->kind == Kind::Busy)) {
    bool in_last_read = false;
    auto again = refind(element, in_last_read);
    if (again) {
      if (!sim::scroll(*m_app, *again, dx, dy)) {
        system::log_line("zor", fmt::format("scrolled dx={} dy={} after retry", dx, dy));
        return std::nullopt;
      }
    } else if (in_last_read) {
      return failure("Scrolling failed (" + sentence + ") and the element is no longer on screen. Call get_app_state for the current elements.");
    }
  }
  return failure("Scrolling failed (" + sentence + ").");
}

DriverStatus SimDriver::press_keys(const std::string& keys) {
  if (auto refused = protection_check()) return refused;
  // Parsing comes first so that a malformed key text is answered with the parser's own message and
  // never reaches the app. The parsed form is not used further; the app gets the original text.
  auto parsed = computer::parse_key_spec(keys);
  if (auto* message = std::get_if<std::string>(&parsed)) return failure(*message);
  if (auto refused = sim::press_keys(*m_app, keys))
    return failure("Key input failed (" + computer::element_error_sentence(*refused) + ").");
  system::log_line("zor", "sent key input");
  return std::nullopt;
}

// Both ends must be in the last snapshot and must differ. Unlike act and scroll, a failed drag is
// reported at once, with no search for the elements and no retry.
DriverStatus SimDriver::drag(std::uint64_t from, std::uint64_t to) {
  if (auto refused = protection_check()) return refused;
  if (from == to) return failure("Drag from one element onto another.");
  auto a = m_element_nodes.find(from);
  if (a == m_element_nodes.end()) return not_in_snapshot(from);
  auto b = m_element_nodes.find(to);
  if (b == m_element_nodes.end()) return not_in_snapshot(to);
  if (auto refused = sim::drag(*m_app, a->second, b->second)) {
    system::log_line("zor", "Dragging failed: " + computer::element_error_name(*refused));
    return failure("Dragging failed (" + computer::element_error_sentence(*refused) + ").");
  }
  system::log_line("zor", fmt::format("dragged {} onto {}", from, to));
  return std::nullopt;
}

std::unique_ptr<computer::AppSession> new_sim_session(SharedApp app) {
  auto session = std::make_unique<computer::AppSession>();
  // The getter has to be made before the next line moves app away, which would leave a null
  // pointer to read from.
  session->probe = std::make_unique<TitleProbe>(front_title_getter(*app));
  session->driver = std::make_unique<SimDriver>(std::move(app));
  return session;
}

}  // namespace bm::sim
