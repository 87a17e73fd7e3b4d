/*
 * Drives an app over the accessibility bus: it takes snapshots, acts on their numbered elements
 * and walks menus. snapshot fills m_refs with the bus nodes and m_last with the elements; act and
 * read_value look numbers up there, so they find nothing until a snapshot has been taken. act
 * tries a second time on a fresh snapshot when an element is stale or busy. The menu calls do not
 * use those numbers but read the menu tree anew. Snapshots, actions, value reads and menu calls
 * begin with check_app_access, and a refusal ends them there.
 */
#include "computer/atspi_driver.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "computer/app_helpers.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::computer {

namespace {

using Kind = ElementError::Kind;

constexpr const char* kOwnWindows = "Brindlemor's own windows cannot be read or driven by Computer Use.";
constexpr const char* kProtected = "Protected system authentication and password manager windows cannot be read or driven by Computer Use.";

std::string fmt_join(const std::vector<std::string>& parts, std::string_view glue) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? std::string(glue) : std::string()) + parts[i];
  return text;
}

DriverError not_in_snapshot(std::uint64_t number) {
  return {"Element " + std::to_string(number) + " is not in the current snapshot.", std::nullopt};
}

std::optional<double> parse_double(std::string_view text) {
  double value = 0;
  // The whole text must be a number: 75 and 7.5 pass, while 75%, +5 and an empty text give none.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The pointer leads into the snapshot's own list and holds only until that snapshot is replaced;
// null means no snapshot or no such number.
const SnapshotElement* element_in(const std::optional<AppSnapshot>& snapshot, std::uint64_t number) {
  if (!snapshot) return nullptr;
  for (const auto& e : snapshot->elements)
    if (e.number == number) return &e;
  return nullptr;
}

bool in_own_chain(std::uint32_t pid) {
  auto chain = own_process_chain();
  return std::ranges::find(chain, pid) != chain.end();
}

// The whole text of an element, past the read limit of a plain node read, so an append
// never cuts what the field already holds.
std::optional<std::string> read_whole_text(const BusConnection& bus, const NodeRef& node) {
  auto first = read_element_text(bus, node, false);
  // A text shorter than the limit cannot have been cut. One that reaches the limit may have been,
  // so it is read again whole; a failed first read is passed on as none.
  if (!first || system::utf8_char_count(*first) < kTextReadLimit) return first;
  return whole_text(bus, node);
}

std::optional<ElementError> set_planned_text(const BusConnection& bus, const NodeRef& node, const std::string& text) {
  // The node is read afresh so that the plan fits its present state. The action is taken out only
  // once a refusal has been ruled out.
  auto plan = plan_text_value(fetch_node(bus, node), text);
  if (plan.refusal) return plan.refusal;
  return perform_action(bus, node, std::move(*plan.action));
}

}  // namespace

bool hide_from_app_list(const std::string& name, std::uint32_t pid) {
  if (is_protected_app_name(name)) return true;
  if ((name.find('/') != std::string::npos || name.find('\\') != std::string::npos) && is_protected_app_path(name)) return true;
  std::string lowered = system::to_lower(system::trim(name));
  if (lowered == "mail" || lowered == "mail.app" || lowered == "com.apple.mail") return true;
  // The bus name is the app's own say; the process behind it is checked as the pid path checks it.
  return pid != 0 && (in_own_chain(pid) || process_is_protected(pid));
}

DriverStatus check_app_access(const std::string& name, std::optional<std::uint32_t> pid) {
  bool known = pid && *pid != 0;
  // This test must come before hide_from_app_list, which also matches the process chain and would
  // lead to the message about protected windows instead. The chain holds ancestors too, so the
  // process that started this one is refused as well.
  if ((known && in_own_chain(*pid)) || system::to_lower(system::trim(name)).find("brindlemor") != std::string::npos) {
    system::log_line("zor", "refused action on an app that is Brindlemor itself");
    return DriverError{kOwnWindows, std::nullopt};
  }
  bool has_slash = name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
  if ((known && hide_from_app_list(name, *pid)) || is_protected_app_name(name) || (has_slash && is_protected_app_path(name))) {
    system::log_line("zor", "refused action on a protected app");
    return DriverError{kProtected, std::nullopt};
  }
  return std::nullopt;
}

// The computer:: prefix is needed, because inside the class the member's name hides the free
// function.
DriverStatus AtspiDriver::check_app_access() const { return computer::check_app_access(m_app.name, m_app.pid); }

std::optional<ElementError> press_element(const BusConnection& bus, const NodeRef& node) {
  NodeInfo info = fetch_node(bus, node);
  // Takes an action of the node first and falls back on selecting it. press_row has the order
  // reversed, so a selectable row is selected even if it also has a press action.
  if (auto index = pick_press_action(info)) return perform_action(bus, node, DoAction{*index});
  if (node_has_state(info, "selectable")) return perform_action(bus, node, SelectInParent{});
  return ElementError{Kind::Unsupported, {}};
}

std::optional<ElementError> press_row(const BusConnection& bus, const NodeRef& node) {
  NodeInfo info = fetch_node(bus, node);
  if (node_has_state(info, "selectable")) return perform_action(bus, node, SelectInParent{});
  if (auto index = pick_press_action(info)) return perform_action(bus, node, DoAction{*index});
  return ElementError{Kind::Unsupported, {}};
}

std::optional<ElementError> open_context_menu(const BusConnection& bus, const NodeRef& node) {
  auto opener = find_menu_opener(bus, node, 3);
  if (!opener) return ElementError{Kind::Unsupported, {}};
  system::log_line("zor", "atspi show menu");
  // The index counts the actions of the node it came with, so both are taken from the pair and not
  // from the node asked about.
  return perform_action(bus, opener->first, DoAction{opener->second});
}

DriverResult<AppSnapshot> AtspiDriver::snapshot() {
  if (auto refused = check_app_access()) return {std::nullopt, refused};
  TakenSnapshot taken = take_snapshot(m_app, m_ids);
  // References and elements are replaced together, as act finds the node in one and the role in
  // the other. A refused call leaves the earlier pair in place.
  m_refs = std::move(taken.refs);
  m_last = taken.snapshot;
  return {std::move(taken.snapshot), std::nullopt};
}

std::optional<ElementError> AtspiDriver::perform_app_action(const AppAction& action, const NodeRef& node) {
  const BusConnection& bus = m_app.connection;
  // The role comes from the last snapshot under the caller's number, even when a retry passes a
  // node from a newer one. An element that is not listed gets an empty role and is handled as
  // neither a row nor a slider.
  const SnapshotElement* element = element_in(m_last, action.element);
  std::string role = element ? element->role : "";
  std::optional<std::string> subrole = element ? element->subrole : std::nullopt;
  switch (action.kind) {
    case AppAction::Press:
      return role == "AXRow" ? press_row(bus, node) : press_element(bus, node);
    case AppAction::ReplaceText: {
      // A number for an AXSlider or AXIncrementor is handled as a value: " 75 " is trimmed and
      // read as 75. Text that is no number, or an element of another role, goes the way of plain
      // text.
      auto number = parse_double(system::trim(action.text));
      if ((role == "AXSlider" || role == "AXIncrementor") && number) {
        if (value_settable(bus, node)) return write_numeric_value(bus, node, *number);
        return value_reached(bus, node, *number);
      }
      return set_planned_text(bus, node, action.text);
    }
    case AppAction::AppendText: {
      // Appending needs the present text, and that of a secure field is not read.
      if (subrole == "AXSecureTextField") return ElementError{Kind::Unsupported, {}};
      // An append reads the field and writes it back joined: c appended to ab is planned as abc.
      auto current = read_whole_text(bus, node);
      return set_planned_text(bus, node, current ? *current + action.text : action.text);
    }
    case AppAction::ContextMenu:
      return open_context_menu(bus, node);
    default:
      return ElementError{Kind::Unsupported, {}};
  }
}

DriverStatus AtspiDriver::act(const AppAction& action) {
  if (auto refused = check_app_access()) return refused;
  std::string verb = app_action_verb(action);
  auto found = m_refs.find(action.element);
  if (found == m_refs.end()) return not_in_snapshot(action.element);
  auto failure = perform_app_action(action, found->second);
  if (!failure) {
    if (action.kind == AppAction::ContextMenu) system::log_line("zor", "opened a context menu");
    return std::nullopt;
  }
  ElementError e = *failure;
  system::log_line("zor", verb + " failed: " + element_error_name(e));
  // A stale node may have been rebuilt and a busy one may answer later, so these two kinds are
  // tried again; the others are reported at once.
  if (e.kind == Kind::Stale || e.kind == Kind::Busy) {
    // The fresh snapshot stays local. m_refs and m_last are left alone, so the numbers the caller
    // holds keep their meaning.
    AppSnapshot old = m_last.value_or(AppSnapshot{});
    TakenSnapshot fresh = take_snapshot(m_app, m_ids);
    auto previous = std::ranges::find_if(old.elements, [&](const SnapshotElement& el) { return el.number == action.element; });
    if (previous != old.elements.end()) {
      // The old element is matched among the new ones, where its number may differ. If 12 is
      // matched to 15, the node comes from 15 while the action still says 12, the number under
      // which m_last knows the role.
      auto number = rematch_element(*previous, old.elements, fresh.snapshot.elements);
      auto ref = number ? fresh.refs.find(*number) : fresh.refs.end();
      if (ref == fresh.refs.end())
        return DriverError{verb + " failed (" + element_error_sentence(e) +
                               ") and the element is no longer on screen. Call get_app_state for the current elements.",
                           std::nullopt};
      auto second = perform_app_action(action, ref->second);
      system::log_line("zor", verb + " retried once: " + (second ? "failed" : "ok"));
      if (!second) {
        if (action.kind == AppAction::ContextMenu) system::log_line("zor", "opened a context menu");
        return std::nullopt;
      }
    }
  }
  // Also reached after a failed retry, and the sentence then still gives the first error.
  return DriverError{verb + " failed (" + element_error_sentence(e) + ").", std::nullopt};
}

std::optional<std::string> AtspiDriver::read_value(std::uint64_t element) {
  // A refusal, an unknown number and a secure field all give none, so the caller cannot tell them
  // apart.
  if (check_app_access()) return std::nullopt;
  auto found = m_refs.find(element);
  if (found == m_refs.end()) return std::nullopt;
  const SnapshotElement* e = element_in(m_last, element);
  if (e && e->subrole == "AXSecureTextField") return std::nullopt;
  return read_element_text(m_app.connection, found->second, false);
}

DriverStatus AtspiDriver::scroll(bool has_target, std::uint64_t element, std::int32_t, std::int32_t) {
  if (auto refused = check_app_access()) return refused;
  // The target is checked first, so a wrong number is reported as such and not as an unsupported
  // scroll.
  if (has_target && !m_refs.contains(element)) return not_in_snapshot(element);
  ElementError e{Kind::Unsupported, {}};
  system::log_line("zor", "Scrolling failed: " + element_error_name(e));
  return DriverError{"Scrolling failed (" + element_error_sentence(e) + ").", std::nullopt};
}

DriverStatus AtspiDriver::drag(std::uint64_t from, std::uint64_t to) {
  if (auto refused = check_app_access()) return refused;
  // The numbers are compared before either is looked up, so equal ones get this message even if
  // the snapshot lacks them.
  if (from == to) return DriverError{"Drag from one element onto another.", std::nullopt};
  if (!m_refs.contains(from)) return not_in_snapshot(from);
  if (!m_refs.contains(to)) return not_in_snapshot(to);
  ElementError e{Kind::Unsupported, {}};
  system::log_line("zor", "Dragging failed: " + element_error_name(e));
  return DriverError{"Dragging failed (" + element_error_sentence(e) + ").", std::nullopt};
}

DriverStatus AtspiDriver::press_keys(const std::string& keys) {
  if (auto refused = check_app_access()) return refused;
  auto parsed = parse_key_spec(keys);
  // A malformed key spec gets the parser's own message; a well-formed one is reported as
  // unsupported.
  if (auto* message = std::get_if<std::string>(&parsed)) return DriverError{*message, std::nullopt};
  return DriverError{"Key input failed (" + element_error_sentence({Kind::Unsupported, {}}) + ").", std::nullopt};
}

// Menus: found afresh on every call, level by level from the menu bar.

DriverResult<NodeRef> AtspiDriver::menu_bar_of_app() {
  // The first top-level child that is a menu bar or holds one decides; later ones are not looked
  // at, even if theirs is less deep.
  for (const auto& top : app_children(m_app)) {
    if (fetch_element(m_app.connection, top).role == "AXMenuBar") return {top, std::nullopt};
    std::vector<std::pair<unsigned, NodeRef>> found;
    find_menu_bars(m_app.connection, top, 1, found);
    if (found.empty()) continue;
    auto best = found.begin();
    // The strict comparison keeps the first of equals: depths 3, 2, 2 give the second entry.
    for (auto it = found.begin(); it != found.end(); ++it)
      if (it->first < best->first) best = it;
    if (best->first > 1) system::log_line("zor", "menu: the shallowest menu bar is " + std::to_string(best->first) + " levels down");
    return {best->second, std::nullopt};
  }
  return {std::nullopt, DriverError{m_app.name + " shows no menu bar through accessibility.", "no menu bar"}};
}

DriverResult<std::vector<AtspiDriver::MenuItem>> AtspiDriver::menu_items(const std::optional<NodeRef>& item) {
  const BusConnection& bus = m_app.connection;
  std::vector<NodeRef> candidates;
  if (!item) {
    auto bar = menu_bar_of_app();
    if (!bar.ok()) return {std::nullopt, bar.error};
    candidates = get_children(bus, *bar.value);
  } else {
    // An item whose one child is the menu it opens lists that menu's entries; a menu
    // that holds its entries itself (GTK's) lists them, not its submenus' entries.
    auto children = get_children(bus, *item);
    // If File holds one menu and that menu holds New and Open, the candidates are New and Open.
    if (children.size() == 1) candidates = get_children(bus, children.front());
    // An only child with nothing in it is an entry itself, so the list falls back on the direct
    // children. An item with several children gets its list here as well.
    if (candidates.empty()) candidates = children;
  }
  std::vector<MenuItem> items;
  for (const auto& c : candidates) {
    ElementAttributes a = fetch_element(bus, c);
    bool has_children = !get_children(bus, c).empty();
    std::string name = a.title && !a.title->empty() ? *a.title : a.description && !a.description->empty() ? *a.description : "";
    // An entry with neither title nor description, as a separator may be, is left out, since no
    // path could name it.
    if (name.empty()) continue;
    items.push_back({c, name, a.enabled.value_or(true), has_children});
  }
  return {std::move(items), std::nullopt};
}

DriverResult<AtspiDriver::MenuWalk> AtspiDriver::walk_menu_path(const std::vector<std::string>& names) {
  MenuWalk walk;
  std::optional<NodeRef> container;
  // For File > Save the first round searches the menu bar and the second the entries of File.
  // names must not be empty, or walk.last would never be filled in; both callers deal with an
  // empty path before.
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto items = menu_items(container);
    if (!items.ok()) return {std::nullopt, items.error};
    std::vector<std::string> item_names;
    for (const auto& it : *items.value) item_names.push_back(it.name);
    // item_names is built in the order of items, so the index serves for both.
    auto index = match_menu_label(names[i], item_names);
    if (!index) {
      std::string place = walk.matched.empty() ? "the menu bar of " + m_app.name : "the menu " + fmt_join(walk.matched, " > ");
      if (item_names.empty())
        return {std::nullopt,
                DriverError{place + " has no items that can be read. The app may not offer its menus through accessibility.",
                            "no such menu item"}};
      // At most 40 names go into the message: of 55 items, the last 15 are left out.
      std::vector<std::string> listed(item_names.begin(), item_names.begin() + std::min<std::size_t>(40, item_names.size()));
      return {std::nullopt, DriverError{"There is no \"" + names[i] + "\" in " + place + ". It has: " + fmt_join(listed, ", ") + ".",
                                        "no such menu item"}};
    }
    walk.last = (*items.value)[*index];
    // Keeps the name as the app gives it, not as the caller typed it, for messages and for the
    // path returned.
    walk.matched.push_back(walk.last.name);
    container = walk.last.node;
  }
  return {std::move(walk), std::nullopt};
}

DriverResult<std::string> AtspiDriver::list_menu(const std::string& path) {
  if (auto refused = check_app_access()) return {std::nullopt, refused};
  auto names = split_menu_path(path);
  // An empty path lists the menu bar itself, where finding nothing is an error; an empty menu
  // further down is a normal answer that says "(no items)".
  if (names.empty()) {
    auto items = menu_items(std::nullopt);
    if (!items.ok()) return {std::nullopt, items.error};
    if (items.value->empty())
      return {std::nullopt, DriverError{m_app.name + " shows no menu bar through accessibility.", "no menu bar"}};
    std::vector<std::string> item_names;
    for (const auto& it : *items.value) item_names.push_back(it.name);
    return {"menus of " + m_app.name + ": " + fmt_join(item_names, ", "), std::nullopt};
  }
  auto walk = walk_menu_path(names);
  if (!walk.ok()) return {std::nullopt, walk.error};
  auto items = menu_items(walk.value->last.node);
  if (!items.ok()) return {std::nullopt, items.error};
  std::string text = fmt_join(walk.value->matched, " > ");
  for (const auto& it : *items.value) text += "\n  " + menu_item_label(it.name, it.has_submenu, it.enabled);
  if (items.value->empty()) text += "\n  (no items)";
  return {text, std::nullopt};
}

DriverResult<std::string> AtspiDriver::choose_menu(const std::string& path) {
  if (auto refused = check_app_access()) return {std::nullopt, refused};
  auto names = split_menu_path(path);
  if (names.empty()) return {std::nullopt, DriverError{"Name the menu item by its path, such as \"File > Save\".", std::nullopt}};
  auto walk = walk_menu_path(names);
  if (!walk.ok()) return {std::nullopt, walk.error};
  std::string p = fmt_join(walk.value->matched, " > ");
  const MenuItem& item = walk.value->last;
  // This test comes before the one for submenus, so a disabled entry that has a submenu is
  // reported as disabled.
  if (!item.enabled) return {std::nullopt, DriverError{p + " is disabled now, so it was not chosen.", "the menu item is disabled"}};
  // An entry with children is not pressed, so success here means that a final entry was chosen and
  // not that a menu was opened.
  if (item.has_submenu)
    return {std::nullopt, DriverError{p + " opens another menu. Name the item inside it, such as \"" + p + " > \u2026\".",
                                      "the menu item opens a submenu"}};
  if (auto e = press_element(m_app.connection, item.node))
    return {std::nullopt, DriverError{"Choosing " + p + " failed (" + element_error_sentence(*e) + ").", "choosing the menu item failed"}};
  system::log_line("zor", "chose a menu item");
  return {p, std::nullopt};
}

}  // namespace bm::computer
