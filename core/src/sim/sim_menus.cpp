// The menu bar and the menus of a simulated app: listing one and choosing an item by path.
#include <fmt/format.h>
#include <optional>

#include "computer/app_helpers.h"
#include "sim/sim_driver.h"
#include "sim/sim_input.h"
#include "system/log.h"

namespace bm::sim {

using computer::DriverError;

namespace {

// A copy of an item's title and state at the time of reading. The node id is what later steps use
// to look inside the item or choose it.
struct MenuItemRef {
  std::string title;
  NodeId node = 0;
  bool enabled = true;
  bool has_submenu = false;
};

// When error is set the items are empty. Empty items without an error mean that a bar was found
// but shows no named entries.
struct Items {
  std::vector<MenuItemRef> items;
  std::optional<DriverError> error;
};

bool has_shown_child(const SimApp& app, NodeId node) {
  for (NodeId child : app.at(node).children)
    if (app.is_shown(child)) return true;
  return false;
}

std::vector<MenuItemRef> refs_of(const SimApp& app, const std::vector<NodeId>& nodes) {
  std::vector<MenuItemRef> items;
  for (NodeId node : nodes) {
    const SimNode& n = app.at(node);
    // An item without a name could not be matched by a path, so it is left out of listings too.
    if (n.name.empty()) continue;
    items.push_back({n.name, node, n.enabled, has_shown_child(app, node)});
  }
  return items;
}

std::vector<NodeId> shown_children(const SimApp& app, NodeId node) {
  std::vector<NodeId> shown;
  for (NodeId child : app.at(node).children)
    if (app.is_shown(child)) shown.push_back(child);
  return shown;
}

// Depth 1 stands for a direct child of the window, and bars more than 6 levels down are not found.
// Results come in tree order, not sorted by depth.
void collect_menu_bars(const SimApp& app, NodeId node, unsigned depth, std::vector<std::pair<unsigned, NodeId>>& found) {
  if (depth > 6) return;
  for (NodeId child : app.at(node).children) {
    if (app.at(child).role == SimRole::MenuBar) found.emplace_back(depth, child);
    collect_menu_bars(app, child, depth + 1, found);
  }
}

Items menu_bar_items(const SimApp& app) {
  // A menu bar set on the app is used directly. Otherwise the windows are tried in order, and the
  // first shown one that is a bar or contains one supplies it.
  std::optional<NodeId> bar = app.menu_bar;
  if (!bar) {
    for (NodeId window : app.windows) {
      if (!app.is_shown(window)) continue;
      if (app.at(window).role == SimRole::MenuBar) {
        bar = window;
        break;
      }
      std::vector<std::pair<unsigned, NodeId>> found;
      collect_menu_bars(app, window, 1, found);
      if (found.empty()) continue;
      // Picks the shallowest bar, and the strict comparison keeps the earlier one on a tie. Bars
      // found at depths 3, 1 and 1 give the first of the two at depth 1.
      auto best = found.front();
      for (const auto& f : found)
        if (f.first < best.first) best = f;
      if (best.first >= 2) system::log_line("zor", fmt::format("menu: the shallowest menu bar is {} levels down", best.first));
      bar = best.second;
      break;
    }
  }
  if (!bar) return {{}, DriverError{app.process_name + " shows no menu bar through accessibility.", "no menu bar"}};
  return {refs_of(app, shown_children(app, *bar)), std::nullopt};
}

// Copes with two tree shapes. Where an item holds a menu that holds the entries, the grandchildren
// are returned; where the entries sit directly under the item, there are no shown grandchildren
// and the children are used.
std::vector<MenuItemRef> submenu_items(const SimApp& app, NodeId item) {
  std::vector<NodeId> inner;
  for (NodeId child : shown_children(app, item))
    for (NodeId grandchild : shown_children(app, child)) inner.push_back(grandchild);
  if (inner.empty()) inner = shown_children(app, item);
  return refs_of(app, inner);
}

// Parts beyond the limit are dropped without any mark in the text.
std::string join(const std::vector<std::string>& parts, const char* separator, std::size_t limit = SIZE_MAX) {
  std::string text;
  for (std::size_t i = 0; i < parts.size() && i < limit; ++i) text += (i ? separator : "") + parts[i];
  return text;
}

// After a walk over at least one piece, either error or last is set for the caller. On an error,
// titles still holds the part of the path that matched.
struct Walked {
  std::vector<std::string> titles;
  std::optional<MenuItemRef> last;
  std::optional<DriverError> error;
};

// Matches the first piece against the menu bar and each later one against the entries of the item
// matched before. For "File > Save", File is sought in the bar and Save inside File. The tree is
// only read, so no menu is opened on the way.
Walked walk_path(const SimApp& app, const std::vector<std::string>& pieces) {
  Walked walked;
  for (const auto& piece : pieces) {
    std::vector<MenuItemRef> items;
    if (!walked.last) {
      Items bar = menu_bar_items(app);
      if (bar.error) {
        walked.error = bar.error;
        return walked;
      }
      items = std::move(bar.items);
    } else {
      items = submenu_items(app, walked.last->node);
    }
    std::vector<std::string> titles;
    for (const auto& item : items) titles.push_back(item.title);
    // titles runs parallel to items, so the matched index is valid for both.
    auto found = computer::match_menu_label(piece, titles);
    if (!found) {
      std::string place = walked.titles.empty() ? "the menu bar of " + app.process_name : "the menu " + join(walked.titles, " > ");
      // No readable titles at all gets a message of its own, because a list of alternatives would
      // be empty. Otherwise up to 40 titles are offered.
      std::string message = titles.empty()
          ? place + " has no items that can be read. The app may not offer its menus through accessibility."
          : "There is no \"" + piece + "\" in " + place + ". It has: " + join(titles, ", ", 40) + ".";
      walked.error = DriverError{message, "no such menu item"};
      return walked;
    }
    walked.last = items[*found];
    // Keeps the app's own title instead of the piece asked for, so messages and results show the
    // real path.
    walked.titles.push_back(items[*found].title);
  }
  return walked;
}

}  // namespace

computer::DriverResult<std::string> SimDriver::list_menu(const std::string& path) {
  if (auto refused = protection_check()) return {std::nullopt, refused};
  auto pieces = computer::split_menu_path(path);
  // An empty path asks for the bar itself. Past this block there is at least one piece, which is
  // why walked.last can be read once the error is ruled out.
  if (pieces.empty()) {
    Items bar = menu_bar_items(*m_app);
    if (bar.error) return {std::nullopt, bar.error};
    std::vector<std::string> titles;
    for (const auto& item : bar.items) titles.push_back(item.title);
    return {"menus of " + m_app->process_name + ": " + join(titles, ", "), std::nullopt};
  }
  Walked walked = walk_path(*m_app, pieces);
  if (walked.error) return {std::nullopt, walked.error};
  std::string text = join(walked.titles, " > ");
  auto items = submenu_items(*m_app, walked.last->node);
  if (items.empty()) text += "\n  (no items)";
  for (const auto& item : items) text += "\n  " + computer::menu_item_label(item.title, item.has_submenu, item.enabled);
  return {text, std::nullopt};
}

// Chooses an item only after the path resolves, the item is enabled and it has no submenu. Each of
// these refusals returns before anything in the app changes. On success the result is the resolved
// path.
computer::DriverResult<std::string> SimDriver::choose_menu(const std::string& path) {
  if (auto refused = protection_check()) return {std::nullopt, refused};
  auto pieces = computer::split_menu_path(path);
  if (pieces.empty()) return {std::nullopt, DriverError{"Name the menu item by its path, such as \"File > Save\".", std::nullopt}};
  Walked walked = walk_path(*m_app, pieces);
  if (walked.error) return {std::nullopt, walked.error};
  std::string found = join(walked.titles, " > ");
  if (!walked.last->enabled) return {std::nullopt, DriverError{found + " is disabled now, so it was not chosen.", "the menu item is disabled"}};
  if (walked.last->has_submenu)
    return {std::nullopt, DriverError{found + " opens another menu. Name the item inside it, such as \"" + found + " > \u2026\".",
                                      "the menu item opens a submenu"}};
  // An item may have no default action, in which case that error takes the place of a result from
  // perform and both failures are reported in the same way.
  auto chosen = default_action(m_app->describe(walked.last->node));
  ActionResult result = std::holds_alternative<ActionError>(chosen) ? std::get<ActionError>(chosen)
                                                                    : perform(*m_app, walked.last->node, std::get<SimAction>(chosen));
  if (result)
    return {std::nullopt, DriverError{"Choosing " + found + " failed (" + computer::element_error_sentence(*result) + ").",
                                      "choosing the menu item failed"}};
  system::log_line("zor", "chose a menu item");
  return {found, std::nullopt};
}

}  // namespace bm::sim
