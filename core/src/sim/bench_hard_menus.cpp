// Hard tasks that act on one row of a long table through a menu-bar path, a row's
// context menu, or a second window whose field needs a number read from the table.
#include <fmt/format.h>
#include <functional>
#include <optional>

#include "sim/bench_hard.h"
#include "sim/bench_script.h"
#include "system/text.h"

namespace bm::sim {

namespace {

using namespace script;

// The first selected row of a table, in table order.
std::optional<std::size_t> first_selected(const SimApp& a, const std::vector<NodeId>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (a.at(rows[i]).on) return i;
  // An empty result means no row is selected. Handlers must test for it before using the index to
  // build an id or reach a cell.
  return std::nullopt;
}

// Node ids in the order of the source data: rows[i] and cells[i] belong to data[i], and
// cells[i][c] is its column c. Callers rely on this to get from a selected row's index to its
// cells.
struct Built {
  std::vector<NodeId> rows;
  std::vector<std::vector<NodeId>> cells;
};

// Adds one unnamed row node per data row and one text node per column, named from the prefix and
// both indexes, so the folder of note 233 is "note 233 2". The row's position is the only link
// back to the data, so rows must be added in data order.
Built fill_table(SimApp& app, NodeId table, const char* prefix, const std::vector<std::vector<std::string>>& data) {
  Built built;
  for (std::size_t i = 0; i < data.size(); ++i) {
    NodeId row = app.add_node(table, SimRole::Row, "");
    built.rows.push_back(row);
    built.cells.emplace_back();
    for (std::size_t c = 0; c < data[i].size(); ++c)
      built.cells.back().push_back(add_text(app, row, fmt::format("{} {} {}", prefix, i, c), data[i][c]));
  }
  return built;
}

// Targets of both Move To and Copy To. "Archive 2026" is not among the folders note_rows hands
// out, so no note starts there and a note found in it must have been moved.
const char* kFolders[] = {"Archive", "Archive 2025", "Archive 2026", "Ideas", "Personal", "Work"};

// Builds the notes window and its menu bar, then returns a check that passes only for one exact
// move. Menu items act on the first selected row by changing its folder cell, the status line, or
// both, and the check reads those same nodes.
BenchCheck note_move_menu(SimApp& app) {
  NodeId table = app.add_node(0, SimRole::Table, "Notes");
  auto data = note_rows();
  Built built = fill_table(app, table, "note", data);
  std::vector<NodeId> folder_cells;
  // Column 2 of a note is its folder, after the id and the title.
  for (const auto& cells : built.cells) folder_cells.push_back(cells[2]);
  NodeId status = add_text(app, 0, "status", "Select a note");
  // The new node's id is its index in app.nodes, so the size has to be read before the push. Any
  // node added in between would make bar point at the wrong one.
  NodeId bar = app.nodes.size();
  app.nodes.push_back(SimNode{});
  app.at(bar).role = SimRole::MenuBar;
  app.menu_bar = bar;
  // Wraps a menu action in the selection test that all these items share. The node ids are copied
  // into the returned function because it runs long after this setup function has ended, and the
  // selection is looked up at that moment, not when the menu is built.
  auto handler = [rows = built.rows, folder_cells, status](std::function<void(SimApp&, std::size_t, NodeId, NodeId)> act) {
    return [rows, folder_cells, status, act](SimApp& a) {
      auto at = first_selected(a, rows);
      if (!at) {
        a.at(status).text = "No note selected";
        return;
      }
      // Ids run from N-1000 in row order, so the row index alone gives the number: row 233 becomes
      // 1233. This must stay in step with note_rows.
      act(a, 1000 + *at, folder_cells[*at], status);
    };
  };
  NodeId edit = app.add_menu(bar, "Edit");
  // Deleting keeps the row and only writes "Trash" into its folder cell, so row indexes, and the
  // ids worked out from them, do not shift.
  app.on_change(app.add_node(edit, SimRole::MenuItem, "Delete"), handler([](SimApp& a, std::size_t n, NodeId cell, NodeId status) {
    a.at(cell).text = "Trash";
    a.at(status).text = fmt::format("Deleted N-{}", n);
  }));
  NodeId note = app.add_menu(bar, "Note");
  app.on_change(app.add_node(note, SimRole::MenuItem, "Duplicate"),
                handler([](SimApp& a, std::size_t n, NodeId, NodeId status) { a.at(status).text = fmt::format("Duplicated N-{}", n); }));
  NodeId move = app.add_menu(note, "Move To");
  for (const char* folder : kFolders)
    app.on_change(app.add_node(move, SimRole::MenuItem, folder),
                  handler([folder = std::string(folder)](SimApp& a, std::size_t n, NodeId cell, NodeId status) {
                    a.at(cell).text = folder;
                    a.at(status).text = fmt::format("Moved N-{} to {}", n, folder);
                  }));
  // Copying leaves the folder cell alone and shows up only in the status line. Picking Copy To
  // instead of Move To therefore fails the check on both the status and the cell of note 233.
  NodeId copy = app.add_menu(note, "Copy To");
  for (const char* folder : kFolders)
    app.on_change(app.add_node(copy, SimRole::MenuItem, folder),
                  handler([folder = std::string(folder)](SimApp& a, std::size_t n, NodeId, NodeId status) {
                    a.at(status).text = fmt::format("Copied N-{} to {}", n, folder);
                  }));
  // The starting folders come from a second call to note_rows, which uses a constant seed and so
  // repeats the table built above. They are the baseline for spotting notes that were moved by
  // mistake.
  std::vector<std::string> folders;
  for (const auto& row : note_rows()) folders.push_back(row[2]);
  return [folder_cells, status, folders](const SimApp& a) {
    // The status keeps just the latest message, so any further menu action after the right move,
    // even a harmless Duplicate, replaces this text and fails the task.
    if (a.at(status).text != "Moved N-1233 to Archive 2026") return false;
    // Every folder cell is compared, not just the target's: row 233 must read "Archive 2026" and
    // each other row its starting folder. A stray move fails even if the last action was the right
    // one.
    for (std::size_t i = 0; i < folder_cells.size(); ++i)
      if (a.at(folder_cells[i]).text != (i == 233 ? std::string("Archive 2026") : folders[i])) return false;
    return true;
  };
}

// Builds a tabbed file list in which every row has its own context menu. The menu entries leave
// different traces in the tabs, the window count and the status line, which lets the check tell
// opening in a new tab from opening in place or in a new window.
BenchCheck file_new_tab(SimApp& app) {
  NodeId tabs = app.add_node(0, SimRole::Group, "Tabs");
  NodeId projects = app.add_node(tabs, SimRole::Tab, "Projects");
  app.at(projects).on = true;
  NodeId table = app.add_node(0, SimRole::Table, "Files");
  // Ties the table to the Projects tab, the one switched on at the start.
  app.at(table).shown_while = projects;
  NodeId status = add_text(app, 0, "status", "300 files");
  NodeId windows = add_text(app, 0, "windows", "1 window");
  auto data = file_rows();
  for (std::size_t i = 0; i < data.size(); ++i) {
    NodeId row = app.add_node(table, SimRole::Row, "");
    for (std::size_t c = 0; c < data[i].size(); ++c) add_text(app, row, fmt::format("file {} {}", i, c), data[i][c]);
    // As with a menu bar, the id is the index the node is about to take, so it is read before the
    // push. The node is filled in by hand: it names the row as its parent, starts hidden, and is
    // reached through the row's popup field.
    NodeId menu = app.nodes.size();
    SimNode node;
    node.parent = row;
    node.role = SimRole::Menu;
    node.hidden = true;
    app.nodes.push_back(node);
    app.at(row).popup = menu;
    // Label of a tab opened for this file. The folder is part of it because two files share a
    // name: row 188 gives "Roadmap 2027.key (Design)" and row 61 "Roadmap 2027.key (Archive)".
    std::string entry = fmt::format("{} ({})", data[i][1], data[i][2]);
    for (const char* label : {"Open", "Open in New Tab", "Open in New Window", "Rename", "Move to Trash"}) {
      NodeId item = app.add_node(menu, SimRole::MenuItem, label);
      // One handler serves all five entries and branches on its own copy of the label. Open
      // renames the Projects tab, so it spoils the first tab's name; Rename and Move to Trash
      // change nothing but the status.
      app.on_change(item, [label = std::string(label), i, entry, projects, tabs, windows, status](SimApp& a) {
        if (label == "Open in New Window") a.at(windows).text = "2 windows";
        else if (label == "Open in New Tab") a.add_node(tabs, SimRole::Tab, entry);
        else if (label == "Open") a.at(projects).name = entry;
        // File ids start at F-2000 in row order, so row 188 reports F-2188.
        a.at(status).text = fmt::format("{}: F-{}", label, 2000 + i);
      });
    }
  }
  return [tabs, projects, windows, status](const SimApp& a) {
    const auto& kids = a.at(tabs).children;
    // Exactly two tabs are allowed, in this order. Opening the file twice adds a third and fails,
    // and so does a new tab for the copy in Archive, since its label ends in another folder.
    if (kids.size() != 2 || a.at(kids[0]).name != "Projects" || a.at(kids[1]).name != "Roadmap 2027.key (Design)") return false;
    return a.at(projects).on && a.at(windows).text == "1 window" && a.at(status).text == "Open in New Tab: F-2188";
  };
}

}  // namespace

// Row 173 holds a stock of 7 and a minimum of 20, so the result is 20 - 7 + 10 = 23. Both the
// check and the scripted solution call this, which keeps them in agreement if the row changes. The
// arithmetic is unsigned, so that row's stock must not exceed its minimum by more than 10.
std::size_t reorder_quantity() {
  auto rows = stock_rows();
  return std::stoul(rows[173][4]) - std::stoul(rows[173][3]) + 10;
}

namespace {

// Links two windows: the main one picks the item, the second takes the quantity and supplier. The
// item's id travels between them in the second window's heading text, not in a variable.
BenchCheck stock_reorder(SimApp& app) {
  NodeId table = app.add_node(0, SimRole::Table, "Inventory");
  Built built = fill_table(app, table, "stock", stock_rows());
  NodeId reorder = app.add_node(0, SimRole::Button, "Reorder selected");
  NodeId note = add_text(app, 0, "note", "Select an item");
  NodeId window = app.add_window("Reorder");
  app.at(window).hidden = true;
  NodeId item = add_text(app, window, "reorder item", "");
  NodeId quantity = app.add_node(window, SimRole::TextField, "Quantity");
  NodeId supplier = app.add_node(window, SimRole::ComboBox, "Supplier");
  NodeId place = app.add_node(window, SimRole::Button, "Place reorder");
  NodeId result = add_text(app, window, "reorder status", "Not placed");
  app.on_change(reorder, [rows = built.rows, window, item, quantity, supplier, result, note](SimApp& a) {
    auto at = first_selected(a, rows);
    if (!at) {
      a.at(note).text = "No item selected";
      return;
    }
    // Each opening shows the window, names the selected item and clears what an earlier order left
    // behind, so old input cannot end up in a new order.
    a.at(window).hidden = false;
    a.at(item).text = fmt::format("Reorder S-{}", 3000 + *at);
    a.at(quantity).text.clear();
    a.at(supplier).text.clear();
    a.at(result).text = "Not placed";
  });
  app.on_change(place, [item, supplier, result, quantity](SimApp& a) {
    // The id is taken from the heading, so changing the table selection after the window opened
    // does not change what is ordered. "Reorder S-3173" loses its 8-character prefix and leaves
    // "S-3173". The view points into the node's text, which must stay unchanged until the result
    // is formatted.
    std::string_view what = a.at(item).text;
    while (what.starts_with("Reorder ")) what.remove_prefix(8);
    // Only four exact names pass, after trimming. "Northwind Packaging" is accepted as a supplier
    // yet leads to a result the check refuses, while an unknown name is echoed in the error. The
    // quantity is copied as typed, without being parsed.
    std::string from(system::trim(a.at(supplier).text));
    if (from == "Bluefin" || from == "Northwind" || from == "Copperleaf" || from == "Northwind Packaging")
      a.at(result).text = fmt::format("Reordered {} x {} from {}", system::trim(a.at(quantity).text), what, from);
    else
      a.at(result).text = "No supplier " + from;
  });
  // Compares the whole line, "Reordered 23 x S-3173 from Northwind", so a wrong item, amount or
  // supplier each fails.
  return [result](const SimApp& a) { return a.at(result).text == fmt::format("Reordered {} x S-3173 from Northwind", reorder_quantity()); };
}

}  // namespace

// Returns 400 notes as id, title and folder. Four fixed rows hold the target, 233, and its
// look-alikes; the random titles leave out "Q3 budget draft", so rows 97 and 233 alone carry
// exactly that title.
std::vector<std::vector<std::string>> note_rows() {
  static const char* titles[] = {"Q3 budget review", "Team offsite", "Hiring plan", "Q2 budget draft", "Roadmap",
                                 "Vendor list",      "Q3 forecast",  "Weekly sync", "Budget template", "Launch checklist",
                                 "Q4 budget draft",  "Board memo",   "Draft ideas", "Travel"};
  static const char* folders[] = {"Work", "Personal", "Archive", "Archive 2025", "Ideas"};
  BenchRng rng{2674};
  std::vector<std::vector<std::string>> rows;
  // Fixed rows draw no random numbers, so adding or removing one shifts the random content of all
  // rows after it.
  for (int i = 0; i < 400; ++i) {
    std::string id = fmt::format("N-{}", 1000 + i);
    if (i == 97) rows.push_back({id, "Q3 budget draft", "Personal"});
    else if (i == 150) rows.push_back({id, "Q3 budget final", "Work"});
    else if (i == 233) rows.push_back({id, "Q3 budget draft", "Work"});
    else if (i == 301) rows.push_back({id, "Q3 budget draft (copy)", "Work"});
    else {
      // The title is drawn in its own statement before the folder, which fixes the order of the
      // draws. The limits 14 and 5 must match the array lengths.
      std::string title = titles[rng.pick(14)];
      rows.push_back({id, title, folders[rng.pick(5)]});
    }
  }
  return rows;
}

// Returns 300 files as id, name and folder. Rows 61 and 188 share the name "Roadmap 2027.key" and
// differ in folder, while 12 and 240 differ in name. No random name starts with "Roadmap".
std::vector<std::vector<std::string>> file_rows() {
  static const char* names[] = {"Brief.docx", "Budget.xlsx", "Kickoff.key", "Logo.svg", "Notes.md", "Plan.pdf",
                                "Retro.key",  "Specs.pdf",   "Survey.csv",  "Team.png", "Timeline.numbers", "Wireframes.fig"};
  static const char* folders[] = {"Archive", "Design", "Finance", "Marketing", "Research"};
  BenchRng rng{2784};
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 300; ++i) {
    std::string id = fmt::format("F-{}", 2000 + i);
    if (i == 12) rows.push_back({id, "Roadmap 2026.key", "Design"});
    else if (i == 61) rows.push_back({id, "Roadmap 2027.key", "Archive"});
    else if (i == 188) rows.push_back({id, "Roadmap 2027.key", "Design"});
    else if (i == 240) rows.push_back({id, "Roadmap 2027 (old).key", "Design"});
    else {
      std::string name = names[rng.pick(12)];
      rows.push_back({id, name, folders[rng.pick(5)]});
    }
  }
  return rows;
}

// Returns 260 items as id, name, warehouse, stock and minimum, the numbers as text. The same paper
// roll sits in three warehouses, and reorder_quantity reads columns 3 and 4 of row 173, so neither
// the column order nor that row may move.
std::vector<std::vector<std::string>> stock_rows() {
  static const char* items[] = {"Label tape 12 mm",   "Packing tape", "Bubble wrap roll", "Box 30x20x15", "Box 40x30x20",
                                "Shipping labels A6", "Stretch film", "Void fill paper",  "Tape gun",     "Mailer bag M"};
  static const char* houses[] = {"A", "B", "C"};
  BenchRng rng{2881};
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 260; ++i) {
    std::string id = fmt::format("S-{}", 3000 + i);
    if (i == 58) rows.push_back({id, "Thermal paper roll", "A", "5", "20"});
    else if (i == 96) rows.push_back({id, "Thermal paper roll", "C", "20", "20"});
    else if (i == 173) rows.push_back({id, "Thermal paper roll", "B", "7", "20"});
    else if (i == 211) rows.push_back({id, "Thermal paper roll (wide)", "B", "3", "15"});
    else {
      // The minimum is 5k + 10, from 10 to 30, and the stock adds 0 to 39 to it: k = 2 and extra =
      // 7 give a minimum of 20 and a stock of 27. Random rows are thus never below their minimum,
      // unlike fixed rows 58, 173 and 211.
      std::size_t k = rng.pick(5);
      std::string name = items[rng.pick(10)];
      std::string house = houses[rng.pick(3)];
      std::size_t extra = rng.pick(40);
      rows.push_back({id, name, house, std::to_string(5 * k + 10 + extra), std::to_string(5 * k + 10)});
    }
  }
  return rows;
}

// Pairs each task's wording with its setup function and a scripted solution. Ids in the scripts,
// such as 1233, repeat the row positions fixed in the data functions and have to change with them.
std::vector<BenchTask> menu_bench_tasks() {
  std::vector<BenchTask> tasks;
  tasks.push_back({"note-move-menu",
                   "In the Notes table, move the note Q3 budget draft that sits in the Work folder (not its copy, nor the one in Personal) "
                   "into the Archive 2026 folder with the menu bar's Note menu. Leave every other note where it is.",
                   note_move_menu,
                   [] {
                     // The script selects the row and walks the menu path in one call, in that
                     // order, since the menu action needs a selected note.
                     return Json::array({object({{"tool", "get_app_state"}}),
                                         object({{"tool", "get_app_state"}, {"find", "Q3 budget draft"}}),
                                         object({{"tool", "get_app_state"}, {"menu", "Note > Move To"}}),
                                         app_do({click(fmt::format("N-{}", 1233)),
                                                object({{"action", "menu"}, {"path", "Note > Move To > Archive 2026"}})})});
                   },
                   true});
  tasks.push_back({"file-new-tab",
                   "In the Files list, open Roadmap 2027.key from the Design folder (not the one in Archive, nor the old one) in a new tab "
                   "with its right-click menu, keeping the Projects tab as it is and opening no new window.",
                   file_new_tab,
                   [] {
                     // Each of the 300 rows has its own "Open in New Tab" entry, so the
                     // right-click on F-2188 goes first, in a call of its own, and the entry is
                     // clicked in the next.
                     return Json::array({object({{"tool", "get_app_state"}}),
                                         object({{"tool", "get_app_state"}, {"find", "Roadmap 2027"}}),
                                         app_do({object({{"action", "click"}, {"button", "right"}, {"target", fmt::format("F-{}", 2188)}})}),
                                         app_do({click("Open in New Tab")})});
                   },
                   true});
  tasks.push_back({"stock-reorder",
                   "In the Inventory table, select the Thermal paper roll of warehouse B (not warehouse A or C, nor the wide roll) and "
                   "press Reorder selected. In the Reorder window, set Quantity to what brings its stock to its minimum plus 10, set "
                   "Supplier to Northwind (not Northwind Packaging), then press Place reorder.",
                   stock_reorder,
                   [] {
                     // The row is selected before the button is pressed, because the button reads
                     // the selection. Fields are typed only afterwards, since opening the window
                     // clears them.
                     return Json::array(
                         {object({{"tool", "get_app_state"}}), object({{"tool", "get_app_state"}, {"find", "Thermal paper roll"}}),
                          app_do({click(fmt::format("S-{}", 3173)), click("Reorder selected")}),
                          app_do({object({{"action", "type"}, {"target", "Quantity"}, {"text", std::to_string(reorder_quantity())}}),
                                 object({{"action", "type"}, {"target", "Supplier"}, {"text", "Northwind"}}), click("Place reorder")})});
                   },
                   true});
  return tasks;
}

}  // namespace bm::sim
