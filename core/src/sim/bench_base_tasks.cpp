// The base set: one simulated app per widget kind, each a single window without distractors.
#include <cmath>
#include <functional>

#include "computer/snapshot.h"
#include "sim/bench_script.h"
#include "sim/bench_task.h"

namespace bm::sim {

namespace {

// Shared by the instruction, the scripted steps and the expected status, so the three cannot drift
// apart.
constexpr const char* kEmail = "isaura@example.org";
// The Unlock handler and the scripted steps use this constant, but the task's instruction spells
// the word out; change both together.
constexpr const char* kLockPassword = "r4mvoe";

using namespace script;

// One plain read, then one app_do with the given steps.
std::function<Json()> read_then(std::vector<Json> steps) {
  // The steps are captured by copy, so the function owns them and builds a fresh array on each
  // call.
  return [steps] { return Json::array({read(), app_do(steps)}); };
}

// Compares the whole text exactly; want is copied into the check, which outlives this call.
BenchCheck status_is(NodeId status, std::string want) {
  return [status, want](const SimApp& app) { return app.at(status).text == want; };
}

// The check reads only the status line, so filling both fields without pressing Save still leaves
// "Not saved" and fails.
BenchCheck fill_form(SimApp& app) {
  app.add_node(0, SimRole::TextField, "Name");
  app.add_node(0, SimRole::TextField, "Email");
  NodeId status = add_text(app, 0, "status", "Not saved");
  NodeId save = app.add_node(0, SimRole::Button, "Save");
  // Handlers here keep node ids and get the app as an argument instead of holding a reference to
  // it. The fields are looked up by name, so the names given above must match the ones used in
  // find.
  app.on_change(save, [status](SimApp& a) {
    a.at(status).text = "Saved " + a.at(a.find("Name")).text + " <" + a.at(a.find("Email")).text + ">";
  });
  return status_is(status, std::string("Saved Isaura <") + kEmail + ">");
}

BenchCheck checkbox(SimApp& app) {
  NodeId box = app.add_node(0, SimRole::CheckBox, "Launch at login");
  return [box](const SimApp& a) { return a.at(box).on; };
}

std::vector<NodeId> radios(SimApp& app, NodeId parent, std::initializer_list<const char*> names) {
  std::vector<NodeId> ids;
  for (const char* name : names) ids.push_back(app.add_node(parent, SimRole::RadioButton, name));
  // The first button starts on, which is why names must not be empty: front() needs an element.
  app.at(ids.front()).on = true;
  return ids;
}

BenchCheck radio_group(SimApp& app) {
  NodeId group = app.add_node(0, SimRole::Group, "Appearance");
  auto ids = radios(app, group, {"Light", "Dark", "Auto"});
  // ids follow the order of the names: 1 is Dark and 0 is Light, which starts on and must have
  // gone off.
  return [ids](const SimApp& a) { return a.at(ids[1]).on && !a.at(ids[0]).on; };
}

BenchCheck slider(SimApp& app) {
  NodeId volume = app.add_node(0, SimRole::Slider, "Volume");
  // Starts away from the goal, so an untouched slider does not pass.
  app.at(volume).number = 20;
  return [volume](const SimApp& a) {
    double n = a.at(volume).number;
    // Rounding accepts values near the goal: 74.5 and 75.4 pass, 75.5 rounds to 76 and fails. NaN
    // counts as 0.
    return (std::isnan(n) ? 0.0 : std::round(n)) == 75.0;
  };
}

BenchCheck stepper(SimApp& app) {
  NodeId count = add_text(app, 0, "count", "Copies: 1");
  NodeId copies = app.add_node(0, SimRole::Incrementor, "Copies");
  app.at(copies).number = 1;
  app.at(copies).min = 1;
  app.at(copies).max = 9;
  // The text line only mirrors the number for the reader; the check below looks at the stepper
  // itself.
  app.on_change(copies, [count, copies](SimApp& a) { a.at(count).text = "Copies: " + computer::number_text(a.at(copies).number); });
  return [copies](const SimApp& a) { return a.at(copies).number == 3.0; };
}

BenchCheck tab_view(SimApp& app) {
  NodeId tabs = app.add_node(0, SimRole::TabGroup, "");
  NodeId general = app.add_node(tabs, SimRole::Tab, "General");
  app.at(general).on = true;
  NodeId advanced = app.add_node(tabs, SimRole::Tab, "Advanced");
  NodeId debug = app.add_node(tabs, SimRole::CheckBox, "Debug logging");
  // The box is a child of the tab group, not of a tab; this link is what ties it to Advanced,
  // while General starts as the chosen tab.
  app.at(debug).shown_while = advanced;
  return [debug](const SimApp& a) { return a.at(debug).on; };
}

BenchCheck table_row(SimApp& app) {
  NodeId table = app.add_node(0, SimRole::Table, "Fruit");
  // Row nodes have an empty name, so each id is kept with its fruit for the Open handler to
  // report.
  std::vector<std::pair<NodeId, std::string>> rows;
  for (const char* fruit : {"Apple", "Banana", "Cherry"}) {
    NodeId row = app.add_node(table, SimRole::Row, "");
    add_text(app, row, std::string("cell ") + fruit, fruit);
    rows.emplace_back(row, fruit);
  }
  NodeId status = add_text(app, 0, "status", "Nothing opened");
  NodeId open = app.add_node(0, SimRole::Button, "Open");
  app.on_change(open, [rows, status](SimApp& a) {
    // The first row that is on, in table order, decides the text; the line after the loop is
    // reached only when no row is on.
    for (const auto& [row, fruit] : rows)
      if (a.at(row).on) {
        a.at(status).text = "Opened " + fruit;
        return;
      }
    a.at(status).text = "Nothing selected";
  });
  return status_is(status, "Opened Banana");
}

BenchCheck sheet(SimApp& app) {
  NodeId status = add_text(app, 0, "status", "Name: Draft");
  NodeId rename = app.add_node(0, SimRole::Button, "Rename\u2026");
  NodeId sheet = app.add_node(0, SimRole::Sheet, "");
  // The sheet and its field exist from the start and are only hidden, so OK can find the field by
  // name and reopening keeps what was typed.
  app.at(sheet).hidden = true;
  app.add_node(sheet, SimRole::TextField, "New name");
  NodeId ok = app.add_node(sheet, SimRole::Button, "OK");
  app.on_change(rename, [sheet](SimApp& a) { a.at(sheet).hidden = false; });
  // The status changes only on OK, so typing the new name alone does not pass.
  app.on_change(ok, [sheet, status](SimApp& a) {
    a.at(status).text = "Name: " + a.at(a.find("New name")).text;
    a.at(sheet).hidden = true;
  });
  return status_is(status, "Name: Draft 2");
}

BenchCheck password(SimApp& app) {
  app.add_node(0, SimRole::SecureTextField, "Password");
  NodeId status = add_text(app, 0, "status", "Locked");
  NodeId unlock = app.add_node(0, SimRole::Button, "Unlock");
  app.on_change(unlock, [status](SimApp& a) {
    // A wrong entry replaces "Locked" with "Wrong" but blocks nothing; a later press compares
    // again.
    a.at(status).text = a.at(a.find("Password")).text == kLockPassword ? "Unlocked" : "Wrong";
  });
  return status_is(status, "Unlocked");
}

BenchCheck text_view(SimApp& app) {
  NodeId notes = app.add_node(0, SimRole::TextArea, "Notes");
  // The match is exact: a trailing line break or a space at the end of a line fails.
  return [notes](const SimApp& a) { return a.at(notes).text == "First line\nSecond line"; };
}

BenchCheck segmented(SimApp& app) {
  NodeId group = app.add_node(0, SimRole::Group, "");
  auto ids = radios(app, group, {"Day", "Week", "Month"});
  // Index 2 is Month; Day starts on, so the untouched app fails.
  return [ids](const SimApp& a) { return a.at(ids[2]).on; };
}

BenchCheck combo_box(SimApp& app) {
  NodeId city = app.add_node(0, SimRole::ComboBox, "City");
  // Letter case counts, so "berlin" does not pass.
  return [city](const SimApp& a) { return a.at(city).text == "Berlin"; };
}

BenchCheck row_button(SimApp& app) {
  NodeId status = add_text(app, 0, "status", "Editing nothing");
  // The three buttons are all named Edit, so only the product text in the same row tells them
  // apart; the scripted click names that line as well as the button.
  for (const char* product : {"Widget", "Gadget", "Doohickey"}) {
    NodeId row = app.add_node(0, SimRole::PlainRow, "");
    add_text(app, row, std::string("item ") + product, product);
    NodeId edit = app.add_node(row, SimRole::Button, "Edit");
    // The product is copied into a string owned by the handler, which runs after the loop variable
    // is gone.
    app.on_change(edit, [status, name = std::string(product)](SimApp& a) { a.at(status).text = "Editing " + name; });
  }
  return status_is(status, "Editing Gadget");
}

}  // namespace

// Each entry pairs an instruction with the builder of its app and a scripted solution. A goal
// value such as 75 or Berlin stands in the instruction, the builder's check and the script, so a
// change to one needs the other two. The sheet script waits for the New name field before typing,
// because that field is hidden until Rename is pressed.
std::vector<BenchTask> base_bench_tasks() {
  return {
      {"fill-form", std::string("Enter the name Isaura and the email ") + kEmail + ", then press Save.", fill_form,
       read_then({type("Name", "Isaura"), type("Email", kEmail), click("Save")}), false},
      {"checkbox", "Turn on Launch at login.", checkbox, read_then({click("Launch at login")}), false},
      {"radio-group", "Choose the Dark appearance.", radio_group, read_then({click("Dark")}), false},
      {"slider", "Set the volume slider to 75.", slider, read_then({type("Volume", "75")}), false},
      {"stepper", "Raise the number of copies to 3 with the stepper.", stepper, read_then({type("Copies", "3")}), false},
      {"tab-view", "Open the Advanced tab and turn on Debug logging.", tab_view, read_then({click("Advanced"), click("Debug logging")}),
       false},
      {"table-row", "Select the Banana row of the table, then press Open.", table_row, read_then({click("Banana"), click("Open")}), false},
      {"sheet", "Press Rename\u2026, type Draft 2 in the sheet that opens, and confirm with OK.", sheet,
       read_then({click("Rename\u2026"), object({{"action", "wait"}, {"text", "New name"}}), type("New name", "Draft 2"), click("OK")}),
       false},
      {"password", "Enter the password r4mvoe and press Unlock.", password, read_then({type("Password", kLockPassword), click("Unlock")}),
       false},
      {"text-view", "Write two lines in the Notes text area: First line, then Second line on the line below it.", text_view,
       read_then({type("Notes", "First line\nSecond line")}), false},
      {"segmented", "Switch the view to Month in the segmented control.", segmented, read_then({click("Month")}), false},
      {"combo-box", "Type Berlin into the city combo box.", combo_box, read_then({type("City", "Berlin")}), false},
      {"row-button", "Press the Edit button on the row of Gadget.", row_button,
       read_then({object({{"action", "click"}, {"line", "Gadget"}, {"name", "Edit"}})}), false},
  };
}

}  // namespace bm::sim
