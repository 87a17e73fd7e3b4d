// The driver over simulated apps, alone and behind the five app tools.
#include <gtest/gtest.h>
#include <optional>

#include "computer/app_tools.h"
#include "computer/state_text.h"
#include "sim/bench_serve.h"
#include "sim/sim_driver.h"
#include "sim/sim_input.h"
#include "support/app_log.h"
#include "support/env.h"

namespace bm::sim {
namespace {

using computer::AppAction;

// Node 0 is the window that the tests hang their widgets on. They keep the shared pointer so that
// they can change the tree between two reads without the driver being told.
SharedApp fresh_app(const std::string& name = "Test app") {
  return std::make_shared<SimApp>(new_sim_app(name, std::make_shared<std::string>("Editor - notes.txt")));
}

// Returns the first element with this label in snapshot order, so with look-alikes on screen the
// later ones are not reported. An empty result means the label got no numbered element in that
// read.
std::optional<std::uint64_t> number_of(const computer::AppSnapshot& s, const std::string& label) {
  for (const auto& e : s.elements)
    if (e.label == label) return e.number;
  return std::nullopt;
}

AppAction action(AppAction::Kind kind, std::uint64_t element, std::string text = {}, std::uint8_t mode = 0) {
  AppAction a;
  a.kind = kind;
  a.element = element;
  a.text = std::move(text);
  a.mode = mode;
  return a;
}

// Turns an empty status into "ok", so that one comparison covers success and the exact failure
// text alike.
std::string message_of(const computer::DriverStatus& status) { return status ? status->message : "ok"; }

TEST(SimDriver, NumbersStayWhileSeenWithinThreeReads) {
  SharedApp app = fresh_app();
  NodeId keep = app->add_node(0, SimRole::Button, "Keep");
  NodeId three = app->add_node(0, SimRole::Button, "Three");
  NodeId four = app->add_node(0, SimRole::Button, "Four");
  SimDriver driver(app);
  auto first = driver.snapshot().value.value();
  auto second = driver.snapshot().value.value();
  for (const char* label : {"Keep", "Three", "Four"}) EXPECT_EQ(number_of(first, label), number_of(second, label));
  // Three misses the three reads of the loop and comes back in the next one with its old number.
  // Four misses that read as well, four in all, so its number has been dropped and it is numbered
  // afresh.
  app->at(three).hidden = app->at(four).hidden = true;
  for (int i = 0; i < 3; ++i) driver.snapshot();
  app->at(three).hidden = false;
  auto back_three = driver.snapshot().value.value();
  EXPECT_EQ(number_of(back_three, "Three"), number_of(first, "Three"));
  auto back_four = [&] {
    app->at(four).hidden = false;
    return driver.snapshot().value.value();
  }();
  ASSERT_TRUE(number_of(back_four, "Four"));
  // The new number must differ from the old one, so an agent still holding the old number cannot
  // act on a different element by mistake.
  EXPECT_GT(*number_of(back_four, "Four"), *number_of(first, "Keep"));
  EXPECT_NE(number_of(back_four, "Four"), number_of(first, "Four"));
  (void)keep;
}

TEST(SimDriver, NodeAndDepthLimitsAndTextCap) {
  SharedApp app = fresh_app();
  // With the window itself there are 3001 nodes, one more than the limit of 3000. The read
  // therefore stops after node 2999 and reports itself as cut.
  for (int i = 0; i < 3000; ++i) app->add_node(0, SimRole::StaticText, "t" + std::to_string(i));
  // Ids start at 1 because the window is 0, and the loop relies on nodes being numbered in the
  // order they were added.
  for (NodeId id = 1; id <= 3000; ++id) app->at(id).text = "line " + std::to_string(id);
  SimDriver driver(app);
  auto s = driver.snapshot().value.value();
  EXPECT_TRUE(s.cut);
  EXPECT_EQ(s.nodes, 3000u);
  EXPECT_EQ(s.texts.size(), 300u);
  EXPECT_EQ(s.texts.back(), "line 300");
  ASSERT_FALSE(s.lines.empty());
  EXPECT_EQ(s.lines.back().text, "line 2999");  // laid out past the text cap

  SharedApp deep = fresh_app();
  NodeId at = 0;
  for (int i = 0; i < 45; ++i) at = deep->add_node(at, SimRole::Group, "");
  deep->add_node(at, SimRole::Button, "Bottom");
  NodeId level40 = 0;
  // The 39 hops from the window end at a group, so "Reachable" sits 40 levels below the window and
  // "Bottom" 46. The test pins that the first is read and the second is not; the levels between
  // are left open.
  for (int i = 0; i < 39; ++i) level40 = deep->at(level40).children.front();
  deep->add_node(level40, SimRole::Button, "Reachable");
  SimDriver deep_driver(deep);
  auto d = deep_driver.snapshot().value.value();
  EXPECT_TRUE(number_of(d, "Reachable"));
  EXPECT_FALSE(number_of(d, "Bottom"));
}

// Walks one driver through its successes and refusals. The steps build on each other: the numbers
// come from a single read, and the value Copies reaches in one step is where the next one starts.
TEST(SimDriver, ActMessagesRetriesAndStepping) {
  SharedApp app = fresh_app();
  NodeId slider = app->add_node(0, SimRole::Slider, "Volume");
  NodeId copies = app->add_node(0, SimRole::Incrementor, "Copies");
  app->at(copies).number = 1;
  app->at(copies).max = 2;
  int copies_changes = 0;
  app->on_change(copies, [&copies_changes](SimApp&) { ++copies_changes; });
  NodeId secret = app->add_node(0, SimRole::SecureTextField, "Password");
  NodeId group = app->add_node(0, SimRole::Group, "Box");
  NodeId inside = app->add_node(group, SimRole::Button, "Inside");
  SimDriver driver(app);
  auto s = driver.snapshot().value.value();
  // The optionals are dereferenced unchecked, so all four labels have to be in this first read.
  auto vol = *number_of(s, "Volume"), cop = *number_of(s, "Copies"), pw = *number_of(s, "Password"), in = *number_of(s, "Inside");

  // The blanks around the number are ignored, and the slider takes 75 as a number instead of text.
  EXPECT_EQ(message_of(driver.act(action(AppAction::ReplaceText, vol, " 75 "))), "ok");
  EXPECT_EQ(app->at(slider).number, 75.0);
  // Not a number: taken as text, which a slider does not hold.
  EXPECT_EQ(message_of(driver.act(action(AppAction::ReplaceText, vol, "abc"))),
            "Setting the value failed (the element does not support this action).");
  // From 1 to 2 is a single step, so the change callback runs once.
  EXPECT_EQ(message_of(driver.act(action(AppAction::ReplaceText, cop, "2"))), "ok");
  EXPECT_EQ(app->at(copies).number, 2.0);
  EXPECT_EQ(copies_changes, 1);
  {
    testing::LogSince log;
    // Copies is at 2, which is also its maximum, so it cannot get to 5. Falling short is reported
    // as a rejected value and also logged, instead of passing for success.
    EXPECT_EQ(message_of(driver.act(action(AppAction::ReplaceText, cop, "5"))), "Setting the value failed (the app rejected the value).");
    EXPECT_TRUE(log.has("stepping a value stopped short of its target"));
  }
  EXPECT_EQ(message_of(driver.act(action(AppAction::AppendText, pw, "x"))),
            "Appending to the value failed (the element does not support this action).");
  EXPECT_EQ(message_of(driver.act(action(AppAction::Press, 999))), "Element 999 is not in the current snapshot.");
  // Mode 0 of a row action is the expanding one, as the message shows; a button has no such
  // action.
  EXPECT_EQ(message_of(driver.act(action(AppAction::RowAction, in, {}, 0))), "Expanding the row failed (the element does not support this action).");
  // The same-element check comes before the question whether the element can be dragged, which is
  // why the two drags fail with different texts.
  EXPECT_EQ(message_of(driver.drag(in, in)), "Drag from one element onto another.");
  EXPECT_EQ(message_of(driver.drag(in, vol)), "Dragging failed (the element does not support this action).");
  EXPECT_EQ(message_of(driver.press_keys("cmd+")), "Missing key name in \"cmd+\".");
  // The first plus separates the modifier and the second is the key itself, whereas "cmd+" ends
  // with no key after its separator.
  EXPECT_EQ(message_of(driver.press_keys("ctrl++")), "ok");
  EXPECT_EQ(app->key_log.back(), "ctrl++");

  app->at(secret).text = "r4mvoe";
  // The length of a secret is given out, but its text is not: reading the value of the same
  // element gives nothing.
  EXPECT_EQ(driver.secret_length(pw), 6u);
  EXPECT_FALSE(driver.read_value(pw).has_value());

  // The node moved under a hidden box is gone; its look-alike elsewhere is found again.
  app->at(group).hidden = true;
  // The failed press makes the driver look at the screen again. No look-alike is visible at this
  // point, so the message ends by sending the caller back to get_app_state.
  EXPECT_EQ(message_of(driver.act(action(AppAction::Press, in))),
            "Press failed (the element no longer exists; the screen has changed) and the element is no longer on screen. Call get_app_state for "
            "the current elements.");
  app->at(group).hidden = false;
  // Reads the box again while it is visible, before its twin is added.
  driver.snapshot();
  int presses = 0;
  NodeId twin_box = app->add_node(0, SimRole::Group, "Box");
  NodeId twin = app->add_node(twin_box, SimRole::Button, "Inside");
  // Only the twin counts its presses, so a count of 1 proves that the press meant for the hidden
  // button landed on its look-alike.
  app->on_change(twin, [&presses](SimApp&) { ++presses; });
  driver.snapshot();
  app->at(twin_box).hidden = true;
  auto before = driver.snapshot().value.value();
  app->at(twin_box).hidden = false;
  app->at(group).hidden = true;  // the one read is now gone, the other shown: the same count of look-alikes
  EXPECT_EQ(message_of(driver.act(action(AppAction::Press, *number_of(before, "Inside")))), "ok");
  EXPECT_EQ(presses, 1);
  (void)inside;
}

TEST(SimDriver, DefaultAppMenus) {
  SharedApp app = build_default_sim_app();
  SimDriver driver(app);
  // `result` is the normalised path when the choice succeeds and the error message when it fails.
  // `reason` is compared only on failure, and is empty for a path that names nothing.
  struct Case {
    std::string path;
    std::string result;
    std::optional<std::string> reason;
  };
  const std::vector<Case> choose = {
      {"File > Export", "File > Export", {}},
      {"file>export", "File > Export", {}},
      {"File", "File opens another menu. Name the item inside it, such as \"File > \u2026\".", "the menu item opens a submenu"},
      {"Edit > Copy", "There is no \"Edit\" in the menu bar of Bench. It has: File.", "no such menu item"},
      {"File > Nope", "There is no \"Nope\" in the menu File. It has: Export.", "no such menu item"},
      {" > \u203a ", "Name the menu item by its path, such as \"File > Save\".", {}},
  };
  for (const auto& c : choose) {
    SCOPED_TRACE(c.path);
    // Made anew for each case, so a choice logged by an earlier path cannot satisfy this one.
    testing::LogSince log;
    auto chosen = driver.choose_menu(c.path);
    if (chosen.ok()) {
      EXPECT_EQ(*chosen.value, c.result);
      EXPECT_TRUE(log.has("chose a menu item"));
    } else {
      EXPECT_EQ(chosen.error->message, c.result);
      EXPECT_EQ(chosen.error->reason, c.reason);
    }
  }
  EXPECT_EQ(app->at(app->find("Status")).text, "Exported ");
  // An empty path lists the menus of the bar, while a menu's name lists its items, indented by one
  // level.
  EXPECT_EQ(driver.list_menu("").value, "menus of Bench: File");
  EXPECT_EQ(driver.list_menu("File").value, "File\n  Export");
  app->at(app->find("Export")).enabled = false;
  // Overwrites the status left by the earlier exports, so that an Export that ran in spite of
  // being disabled would show.
  app->at(app->find("Status")).text = "untouched";
  auto refused = driver.choose_menu("File > Export");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->message, "File > Export is disabled now, so it was not chosen.");
  EXPECT_EQ(app->at(app->find("Status")).text, "untouched");
  EXPECT_EQ(driver.list_menu("File").value, "File\n  Export (disabled)");
}

TEST(SimDriver, MenuBarFoundInsideWindowAndProtectedApps) {
  SharedApp app = fresh_app();
  // The two groups put the bar at window, group, group, bar: three levels below the window, the
  // depth the log line has to give.
  NodeId a = app->add_node(0, SimRole::Group, "");
  NodeId b = app->add_node(a, SimRole::Group, "");
  NodeId bar = app->add_node(b, SimRole::MenuBar, "");
  NodeId view = app->add_menu(bar, "View");
  app->add_node(view, SimRole::MenuItem, "Zoom");
  NodeId many = app->add_menu(bar, "Many");
  // With 45 items the error message names only the first 40, Item 0 to Item 39. The full stop in
  // "Item 39." shows that the list ends there.
  for (int i = 0; i < 45; ++i) app->add_node(many, SimRole::MenuItem, "Item " + std::to_string(i));
  SimDriver driver(app);
  {
    testing::LogSince log;
    EXPECT_EQ(driver.list_menu("").value, "menus of Bench: View, Many");
    EXPECT_TRUE(log.has("menu: the shallowest menu bar is 3 levels down"));
  }
  auto missing = driver.choose_menu("Many > Nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error->message.find("Item 39."), std::string::npos);
  EXPECT_EQ(missing.error->message.find("Item 40"), std::string::npos);

  // The second process is a path whose last part is just "helper", so the match has to consider
  // the folders before it too. Typing keys is refused with the same sentence as reading.
  for (auto [process, sentence] : std::vector<std::pair<const char*, const char*>>{
           {"Brindlemor", "Brindlemor's own windows cannot be read or driven by Computer Use."},
           {"/Applications/KeePassXC.app/Contents/MacOS/helper", "Protected system authentication and password manager windows cannot be read or driven by Computer Use."}}) {
    // Renames the process of an app the driver already holds, so the protection must be checked at
    // each call and not once at construction.
    app->process_name = process;
    auto taken = driver.snapshot();
    ASSERT_FALSE(taken.ok()) << process;
    EXPECT_EQ(taken.error->message, sentence);
    EXPECT_EQ(message_of(driver.press_keys("a")), sentence);
  }
}

TEST(SimDriver, LayoutOfWindowsSheetsRowsAndMenus) {
  SharedApp app = fresh_app("Main");
  NodeId table = app->add_node(0, SimRole::Table, "Fruit");
  NodeId row = app->add_node(table, SimRole::Row, "");
  app->add_node(row, SimRole::StaticText, "c1");
  // Ids run in order, so the cell just added to the row is `row + 1`.
  app->at(row + 1).text = "Apple";
  app->at(app->add_node(row, SimRole::StaticText, "c2")).text = "red";
  // A table row gets a number of its own and joins its cell texts with a bar. A plain row has no
  // number, so only the button inside it can be acted on.
  NodeId plain = app->add_node(0, SimRole::PlainRow, "");
  app->at(app->add_node(plain, SimRole::StaticText, "p")).text = "Gadget";
  app->add_node(plain, SimRole::Button, "Edit");
  NodeId sheet = app->add_node(0, SimRole::Sheet, "");
  app->add_node(sheet, SimRole::Button, "OK");
  SimDriver driver(app);
  auto one = driver.snapshot().value.value();
  std::vector<std::string> lines;
  // Puts back two blanks per indent level, so that the nesting is compared along with the text.
  for (const auto& l : one.lines) lines.push_back(std::string(2 * l.indent, ' ') + l.text);
  // The label of a row is made of its cell texts, "Apple" and "red", which is how its number is
  // found here.
  auto row_number = *number_of(one, "Apple | red");
  auto edit = *number_of(one, "Edit");
  auto ok = *number_of(one, "OK");
  // The expected lines are built from the numbers just read, so the test fixes the layout and not
  // which numbers the driver hands out.
  EXPECT_EQ(lines, (std::vector<std::string>{"table \"Fruit\"", "  row [" + std::to_string(row_number) + "]: Apple | red",
                                             "row: Gadget | [" + std::to_string(edit) + "] press Button \"Edit\"",
                                             "sheet (in front of the window)", "  [" + std::to_string(ok) + "] press Button \"OK\""}));
  app->at(row).on = true;
  // A lone window gets no heading line; with a second one, each window is introduced by its title.
  app->add_window("Second");
  auto two = driver.snapshot().value.value();
  ASSERT_FALSE(two.lines.empty());
  EXPECT_EQ(two.lines.front().text, "window \"Main\"");
  EXPECT_EQ(two.lines.back().text, "window \"Second\"");
  EXPECT_EQ(two.lines[2].text, "row [" + std::to_string(row_number) + "] (selected): Apple | red");
}

// What the default app's status reads, through a fresh read of its session.
std::string app_text(computer::AppToolState& state, const std::string& name) {
  auto read = computer::call_app_tool(state, "get_app_state", Json{{"app", name}, {"find", "Saved"}});
  auto at = read.text.find("Saved ");
  // Without a "Saved " the whole reply is returned, so a failing comparison shows what was read.
  // When no newline follows, the length is a huge unsigned value, which `substr` cuts to the end
  // of the text.
  return at == std::string::npos ? read.text : read.text.substr(at, read.text.find('\n', at) - at);
}

TEST(SimTools, DefaultAppThroughTheAppTools) {
  testing::ScopedEnv sim("BRINDLEMOR_ZOR_SIM", "1");
  install_default_sim_app();
  computer::AppToolState state;
  // All calls share one tool state, as the calls of one agent would.
  auto call = [&](const char* tool, Json args) { return computer::call_app_tool(state, tool, args); };
  auto listed = call("list_apps", Json::object());
  EXPECT_EQ(listed.text, "Bench\tpid 1");
  // The app is listed as "Bench"; asking for "Bench form" is an error, and its text points to an
  // open window.
  auto wrong = call("get_app_state", Json{{"app", "Bench form"}});
  EXPECT_TRUE(wrong.error);
  EXPECT_NE(wrong.text.find("has a window open."), std::string::npos) << wrong.text;
  auto read = call("get_app_state", Json{{"app", "Bench"}});
  ASSERT_FALSE(read.error) << read.text;
  EXPECT_NE(read.text.find("press Button \"Save\""), std::string::npos) << read.text;
  EXPECT_NE(read.text.find("Nothing saved yet"), std::string::npos) << read.text;
  // Both steps run in one call and name their targets by label instead of by number. The app name
  // is also accepted in lower case and leads to the same app as before.
  auto done = call("app_do", Json{{"app", "bench"},
                                  {"steps", Json::array({Json{{"action", "type"}, {"target", "Name"}, {"text", "notes"}},
                                                         Json{{"action", "click"}, {"target", "Save"}}})}});
  ASSERT_FALSE(done.error) << done.text;
  EXPECT_NE(done.text.find("Saved notes"), std::string::npos) << done.text;
  // Reads the app again, so the saved text must be in the app itself and not just in the reply of
  // app_do.
  EXPECT_EQ(app_text(state, "bench"), "Saved notes");
  auto menu = call("get_app_state", Json{{"app", "bench"}, {"menu", "File"}});
  EXPECT_NE(menu.text.find("  Export"), std::string::npos) << menu.text;
  // Each name gets its own app: "1" still reads the untouched form.
  auto other = call("get_app_state", Json{{"app", "1"}});
  EXPECT_NE(other.text.find("Nothing saved yet"), std::string::npos) << other.text;
}

}  // namespace
}  // namespace bm::sim
