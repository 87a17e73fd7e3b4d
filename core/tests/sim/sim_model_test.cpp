// The simulated widget tree and what input does to it.
#include <functional>
#include <gtest/gtest.h>
#include <optional>

#include "sim/sim_app.h"
#include "sim/sim_input.h"

namespace bm::sim {
namespace {

using Kind = ActionError::Kind;

// Builds an app whose window 0 carries `name`. The front title is a separate shared string, newly
// made on each call, so a test that changes it leaves other apps alone.
SimApp fresh(const std::string& name = "Test app") { return new_sim_app(name, std::make_shared<std::string>("Editor - notes.txt")); }

// An empty result means the action succeeded, so success maps to nullopt. A failure keeps just its
// kind, which lets the tests compare outcomes without pinning the wording of the error.
std::optional<Kind> kind_of(const ActionResult& result) {
  if (!result) return std::nullopt;
  return result->kind;
}

TEST(SimTree, FreshAppBuildersAndMoves) {
  SimApp app = fresh();
  // A new app holds one node, its window, with id 0 and no parent. The tests below rely on this
  // when they pass 0 as the parent to build under.
  ASSERT_EQ(app.nodes.size(), 1u);
  EXPECT_EQ(app.windows, std::vector<NodeId>{0});
  EXPECT_EQ(app.process_name, "Bench");
  EXPECT_EQ(app.at(0).name, "Test app");
  EXPECT_FALSE(app.at(0).parent.has_value());

  NodeId a = app.add_node(0, SimRole::Button, "A");
  NodeId b = app.add_node(0, SimRole::Button, "B");
  NodeId c = app.add_node(0, SimRole::Group, "C");
  NodeId inner = app.add_node(c, SimRole::StaticText, "inner");
  // Ids are handed out in sequence, and children keep the order in which they were added. The
  // group C gets its own child list, so "inner" does not show up under the window.
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(app.at(0).children, (std::vector<NodeId>{a, b, c}));
  EXPECT_EQ(app.at(a).max, 100.0);

  app.move_node(a, c);  // no sibling: appended
  EXPECT_EQ(app.at(0).children, (std::vector<NodeId>{b, c}));
  EXPECT_EQ(app.at(c).children, (std::vector<NodeId>{inner, a}));
  app.move_node(c, 0, b);  // just before the sibling, with its own children kept
  EXPECT_EQ(app.at(0).children, (std::vector<NodeId>{c, b}));
  EXPECT_EQ(app.at(c).children, (std::vector<NodeId>{inner, a}));
  // A move has to update both directions of the link. The child lists were compared above; this
  // catches a parent field left pointing at the window after A went into C.
  EXPECT_EQ(app.at(a).parent, c);

  NodeId second = app.add_window("Second");
  EXPECT_EQ(app.windows, (std::vector<NodeId>{0, second}));
  EXPECT_EQ(app.find("inner"), inner);
  NodeId menu = app.add_menu(b, "File");
  EXPECT_EQ(app.at(menu).role, SimRole::Menu);
  // The returned id is the menu itself, while the name "File" sits on its parent. So add_menu puts
  // a named node between `b` and the menu, and callers who want the title must go up one step.
  EXPECT_EQ(app.at(app.at(menu).parent.value()).name, "File");
}

// A node is shown when neither it nor a node above it is hidden and, if `shown_while` is set, the
// tab named there is on. Being enabled plays no part in this.
TEST(SimTree, VisibilityFollowsHiddenAndTabPagesNotEnabled) {
  SimApp app = fresh();
  NodeId group = app.add_node(0, SimRole::Group, "G");
  NodeId inside = app.add_node(group, SimRole::Button, "In");
  NodeId tab = app.add_node(0, SimRole::Tab, "Tab");
  NodeId page = app.add_node(0, SimRole::CheckBox, "Page");
  // The page is a sibling of the tab, not its child, so this field alone ties the two together.
  // The tab starts off, which hides the page until `on` is set below.
  app.at(page).shown_while = tab;
  EXPECT_TRUE(app.is_shown(inside));
  EXPECT_FALSE(app.is_shown(page));
  app.at(tab).on = true;
  EXPECT_TRUE(app.is_shown(page));
  app.at(group).hidden = true;
  EXPECT_FALSE(app.is_shown(inside));
  // An id that no node has counts as not shown. The question can therefore be asked about an
  // unknown id without checking first.
  EXPECT_FALSE(app.is_shown(999));
  app.at(group).hidden = false;
  app.at(group).enabled = false;  // a disabled parent leaves its children acting
  EXPECT_EQ(kind_of(press(app, inside)), std::nullopt);
}

TEST(SimTree, DescribeByRole) {
  SimApp app = fresh();
  // In the optional fields, {} means the attribute is absent and "" means it is present but empty.
  // The difference matters for `value`: an empty text field reports "", whereas a row reports
  // none.
  struct Case {
    SimRole role;
    const char* name;
    const char* role_text;
    std::optional<std::string> subrole, title, description, label, value;
    bool pressable, settable, selectable, incrementable;
  };
  // Given a text before it is described, so that the missing value checked at the end shows a
  // withheld password and not merely an empty field.
  NodeId secret = app.add_node(0, SimRole::SecureTextField, "Password");
  app.at(secret).text = "hunter2";
  const std::vector<Case> cases = {
      {SimRole::Button, "Go", "AXButton", {}, "Go", {}, {}, {}, true, false, false, false},
      {SimRole::Tab, "General", "AXRadioButton", "AXTabButton", "General", {}, {}, "0", true, false, false, false},
      {SimRole::Slider, "Volume", "AXSlider", {}, {}, "Volume", {}, "0", false, true, false, false},
      {SimRole::Incrementor, "Copies", "AXIncrementor", {}, {}, "Copies", {}, "0", false, false, false, true},
      {SimRole::TextField, "", "AXTextField", {}, {}, {}, {}, "", false, true, false, false},
      {SimRole::ComboBox, "City", "AXComboBox", {}, {}, {}, "City", "", false, true, false, false},
      {SimRole::StaticText, "status", "AXStaticText", {}, {}, {}, {}, "", false, false, false, false},
      {SimRole::Row, "r", "AXRow", {}, {}, {}, {}, {}, false, false, true, false},
      {SimRole::PlainRow, "r", "AXRow", {}, {}, {}, {}, {}, false, false, false, false},
      {SimRole::Sheet, "s", "AXSheet", {}, {}, {}, {}, {}, false, false, false, false},
  };
  // Where the name ends up depends on the role: a button has it as title, a slider as description,
  // a combo box as label, and a text, row or sheet reports it in none of the three. A wrong
  // mapping would leave a control without the name a user knows it by.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role_text + std::string(" ") + c.name);
    NodeInfo info = app.describe(app.add_node(0, c.role, c.name));
    EXPECT_EQ(info.role, c.role_text);
    EXPECT_EQ(info.subrole, c.subrole);
    EXPECT_EQ(info.title, c.title);
    EXPECT_EQ(info.description, c.description);
    EXPECT_EQ(info.label, c.label);
    EXPECT_EQ(info.value, c.value);
    EXPECT_EQ(info.pressable, c.pressable);
    EXPECT_EQ(info.settable, c.settable);
    EXPECT_EQ(info.selectable, c.selectable);
    EXPECT_EQ(info.incrementable, c.incrementable);
  }
  NodeInfo hidden_text = app.describe(secret);
  EXPECT_EQ(hidden_text.subrole, "AXSecureTextField");
  EXPECT_FALSE(hidden_text.value.has_value());
  NodeId slider = app.add_node(0, SimRole::Slider, "S");
  // Numbers become the shortest plain text: 75.0 gives "75" with no decimal point, 12.5 keeps its
  // fraction, and negative zero loses its sign.
  for (auto [number, text] : std::vector<std::pair<double, const char*>>{{75, "75"}, {12.5, "12.5"}, {-0.0, "0"}, {0.1, "0.1"}}) {
    app.at(slider).number = number;
    EXPECT_EQ(app.describe(slider).value, text);
  }
}

// The steps build on each other: the text set in "Name" is what the Save and Export handlers put
// into "Status", so setting it must come first.
TEST(SimTree, DefaultAppHandlers) {
  SharedApp app = build_default_sim_app();
  EXPECT_EQ(*app->front_title, "Editor - notes.txt");
  EXPECT_EQ(front_title_getter(*app)(), "Editor - notes.txt");
  NodeId name = app->find("Name"), status = app->find("Status");
  EXPECT_EQ(app->at(status).text, "Nothing saved yet");
  ASSERT_EQ(set_text(*app, name, "draft"), std::nullopt);
  ASSERT_EQ(press(*app, app->find("Save")), std::nullopt);
  EXPECT_EQ(app->at(status).text, "Saved draft");
  ASSERT_EQ(press(*app, app->find("Export")), std::nullopt);
  EXPECT_EQ(app->at(status).text, "Exported draft");
  // "Pin" is outside the tree until the pop-up opens.
  NodeId chats = app->find("Chats"), pin = app->find("Pin");
  // find still returns an id for a node that hangs in no child list, but pressing it fails as
  // stale. Opening the pop-up attaches its menu, after which the same id works.
  EXPECT_EQ(kind_of(press(*app, pin)), Kind::Stale);
  EXPECT_TRUE(app->at(chats).children.empty());
  ASSERT_EQ(open_popup(*app, chats), std::nullopt);
  ASSERT_EQ(press(*app, pin), std::nullopt);
  EXPECT_EQ(app->at(status).text, "Pinned");
  EXPECT_TRUE(app->at(app->at(chats).popup.value()).hidden);  // a chosen pop-up closes
  // Without a target node the scroll still reaches the app's handler, which reports the two
  // amounts as given.
  ASSERT_EQ(scroll(*app, std::nullopt, 3, 4), std::nullopt);
  EXPECT_EQ(app->at(status).text, "Scrolled (3, 4)");
  ASSERT_EQ(press_keys(*app, "cmd+S"), std::nullopt);
  EXPECT_EQ(app->at(status).text, "Key cmd+S");
}

// A ready-made tree whose change handlers write node names into `calls`. They capture `this`, so a
// copied InputApp would still record into the original's list; keep the object in place while its
// app is used.
struct InputApp {
  SimApp app = fresh();
  NodeId box, radio_parent, r1, r2, r3, other_radio, slider, stepper, field, hidden_field, hidden_button, disabled;
  std::vector<std::string> calls;
  InputApp() {
    box = app.add_node(0, SimRole::CheckBox, "Box");
    radio_parent = app.add_node(0, SimRole::Group, "Radios");
    r1 = app.add_node(radio_parent, SimRole::RadioButton, "R1");
    r2 = app.add_node(radio_parent, SimRole::RadioButton, "R2");
    r3 = app.add_node(radio_parent, SimRole::RadioButton, "R3");
    NodeId elsewhere = app.add_node(0, SimRole::Group, "Other");
    other_radio = app.add_node(elsewhere, SimRole::RadioButton, "O1");
    // Two radio buttons start on, one in each group. Pressing R2 must turn off R1 but leave O1
    // alone, which shows that exclusion ends at the parent.
    app.at(r1).on = app.at(other_radio).on = true;
    slider = app.add_node(0, SimRole::Slider, "Slider");
    stepper = app.add_node(0, SimRole::Incrementor, "Stepper");
    // One step below its maximum, so the first step up reaches 3 and a second one finds the limit.
    app.at(stepper).max = 3;
    app.at(stepper).number = 2;
    field = app.add_node(0, SimRole::TextField, "Field");
    NodeId hide = app.add_node(0, SimRole::Group, "Hidden");
    app.at(hide).hidden = true;
    hidden_field = app.add_node(hide, SimRole::TextField, "HF");
    hidden_button = app.add_node(hide, SimRole::Button, "HB");
    disabled = app.add_node(0, SimRole::Button, "Off");
    app.at(disabled).enabled = false;
    // The handler reads the name from the app it is given, not from the member. The slider and the
    // text field get no handler.
    for (NodeId n : {box, r1, r2, r3, other_radio, stepper, disabled})
      app.on_change(n, [this, n](SimApp& a) { calls.push_back(a.at(n).name); });
  }
};

TEST(SimInput, PerformChecksInOrderAndChangesOnlyOnSuccess) {
  InputApp t;
  SimApp& app = t.app;
  // The two presses switch the box on and off again, so it ends off while its handler has run
  // twice.
  EXPECT_EQ(perform(app, t.box, SimAction::plain(SimAction::Press)), std::nullopt);
  EXPECT_EQ(perform(app, t.box, SimAction::plain(SimAction::Press)), std::nullopt);
  EXPECT_FALSE(app.at(t.box).on);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"Box", "Box"}));

  t.calls.clear();
  EXPECT_EQ(perform(app, t.r2, SimAction::plain(SimAction::Press)), std::nullopt);
  EXPECT_FALSE(app.at(t.r1).on);
  EXPECT_TRUE(app.at(t.r2).on);
  EXPECT_FALSE(app.at(t.r3).on);
  EXPECT_TRUE(app.at(t.other_radio).on);
  // R1 also changed, from on to off, yet its handler stays silent: only the button that was
  // pressed reports.
  EXPECT_EQ(t.calls, std::vector<std::string>{"R2"});

  struct Case {
    const char* what;
    NodeId node;
    SimAction action;
    std::optional<Kind> want;
  };
  // The rows share one app and run in order. The first step takes the stepper from 2 to 3; the
  // second succeeds without going past 3. The two hidden nodes show which check comes first: a
  // button cannot take text at all, so it gives Unsupported, while the hidden text field passes
  // that check and gives Stale.
  const std::vector<Case> cases = {
      {"stepper steps up to max", t.stepper, SimAction::with(SimAction::Step, {}, 0, true), std::nullopt},
      {"stepper at max stays", t.stepper, SimAction::with(SimAction::Step, {}, 0, true), std::nullopt},
      {"slider cannot step", t.slider, SimAction::with(SimAction::Step, {}, 0, true), Kind::Unsupported},
      {"stepper cannot be set", t.stepper, SimAction::with(SimAction::SetNumber, {}, 2, true), Kind::Unsupported},
      {"slider above max", t.slider, SimAction::with(SimAction::SetNumber, {}, 101, true), Kind::Rejected},
      {"slider below min", t.slider, SimAction::with(SimAction::SetNumber, {}, -1, true), Kind::Rejected},
      {"hidden text field is stale", t.hidden_field, SimAction::with(SimAction::SetText, "x", 0, true), Kind::Stale},
      {"hidden button cannot take text", t.hidden_button, SimAction::with(SimAction::SetText, "x", 0, true), Kind::Unsupported},
      {"disabled button", t.disabled, SimAction::plain(SimAction::Press), Kind::Unsupported},
      {"radio is not selectable", t.r3, SimAction::plain(SimAction::Select), Kind::Unsupported},
      {"text on a check box", t.box, SimAction::with(SimAction::SetText, "x", 0, true), Kind::Unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The copy is taken afresh for each row because earlier rows may have changed the app. A
    // refused action must leave text and number as they were and call no handler.
    SimApp before = app;
    t.calls.clear();
    EXPECT_EQ(kind_of(perform(app, c.node, c.action)), c.want);
    if (c.want) {
      EXPECT_TRUE(t.calls.empty());
      EXPECT_EQ(app.at(c.node).text, before.at(c.node).text);
      EXPECT_EQ(app.at(c.node).number, before.at(c.node).number);
    }
  }
  EXPECT_EQ(app.at(t.stepper).number, 3.0);
  // Both ends of the range belong to it: 100 is accepted here, while 101 was rejected above.
  EXPECT_EQ(perform(app, t.slider, SimAction::with(SimAction::SetNumber, {}, 100, true)), std::nullopt);
  EXPECT_EQ(app.at(t.slider).number, 100.0);
  // Raising a window copies its name into the shared front title, replacing "Editor - notes.txt".
  EXPECT_EQ(perform(app, 0, SimAction::plain(SimAction::Raise)), std::nullopt);
  EXPECT_EQ(*app.front_title, "Test app");
}

TEST(SimInput, SelectionAfterClick) {
  // Without `extend` a click toggles the row: 4 leaves {0, 4}, and 3 joins {1}. With it, the rows
  // from the nearest selected one to the clicked one are added. From {0, 4}, a click on 3 is three
  // away from 0 and one from 4, so 3 to 4 is filled and 0 stays.
  struct Case {
    std::vector<std::size_t> selected;
    std::size_t clicked;
    bool extend;
    std::vector<std::size_t> want;
  };
  const std::vector<Case> cases = {
      {{0, 4}, 3, true, {0, 3, 4}},     // anchor 4, the nearer
      {{0, 4}, 2, true, {0, 1, 2, 4}},  // a tie: the lower anchor wins
      {{0, 4}, 4, false, {0}},
      {{}, 3, true, {3}},
      {{1}, 3, false, {1, 3}},
      {{4, 9, 4}, 7, false, {4}},  // beyond the count: unchanged, cleaned
  };
  // The count of 5 makes 0 to 4 the valid rows. The result comes back sorted, with out-of-range
  // entries and duplicates removed, so {4, 9, 4} becomes {4}.
  for (const auto& c : cases) EXPECT_EQ(selection_after_click(5, c.selected, c.clicked, c.extend), c.want);
}

TEST(SimInput, RowClicksPopupsScrollsDragsAndKeys) {
  SimApp app = fresh();
  NodeId table = app.add_node(0, SimRole::Table, "T");
  std::vector<NodeId> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(app.add_node(table, SimRole::Row, ""));
  NodeId plain = app.add_node(table, SimRole::PlainRow, "");
  app.at(rows[0]).on = app.at(rows[4]).on = true;
  // Uses the same rule as the selection test: rows 0 and 4 are on, and an extended click on 3 adds
  // 3 and keeps both.
  ASSERT_EQ(click_row(app, rows[3], true), std::nullopt);
  std::vector<bool> on;
  for (NodeId r : rows) on.push_back(app.at(r).on);
  EXPECT_EQ(on, (std::vector<bool>{true, false, false, true, true}));
  EXPECT_EQ(kind_of(click_row(app, plain, true)), Kind::Unsupported);

  // A right-click on a cell opens its row's menu and closes another open one.
  NodeId cell = app.add_node(rows[1], SimRole::StaticText, "cell");
  NodeId row_menu = app.add_node(rows[1], SimRole::Menu, "");
  // add_node also lists the menu under its row, but a closed pop-up must be outside the tree. It
  // is taken out of the child list, hidden, and then tied to the row through `popup`. The button's
  // menu below skips the first two steps, so it starts out open.
  std::erase(app.at(rows[1]).children, row_menu);
  app.at(row_menu).hidden = true;
  app.at(rows[1]).popup = row_menu;
  NodeId button = app.add_node(0, SimRole::Button, "B");
  NodeId button_menu = app.add_node(button, SimRole::Menu, "");
  app.at(button).popup = button_menu;
  // The cell has no menu of its own, so the search goes up to its row. Opening puts the menu back
  // at the end of the row's children.
  EXPECT_EQ(open_popup(app, cell), std::nullopt);
  EXPECT_FALSE(app.at(row_menu).hidden);
  EXPECT_TRUE(app.at(button_menu).hidden);
  EXPECT_EQ(app.at(rows[1]).children.back(), row_menu);
  EXPECT_EQ(kind_of(open_popup(app, table)), std::nullopt);  // a great-grandchild's menu is in reach
  // This row has no menu on itself, below it or on its ancestors. The menu of a sibling row does
  // not count.
  EXPECT_EQ(kind_of(open_popup(app, rows[0])), Kind::Unsupported);

  NodeId area = app.add_node(0, SimRole::Group, "Area");
  // The position is held between 0 and the limit on each axis: 50 stops at 20, and going back by
  // 100 stops at 0. The log keeps the amounts asked for, so its first entry says 50.
  app.at(area).scroll_limit = {0, 20};
  EXPECT_EQ(scroll(app, area, 0, 50), std::nullopt);
  EXPECT_EQ(app.at(area).scroll, (std::pair<std::int32_t, std::int32_t>{0, 20}));
  EXPECT_EQ(scroll(app, area, -5, -100), std::nullopt);
  EXPECT_EQ(app.at(area).scroll, (std::pair<std::int32_t, std::int32_t>{0, 0}));
  ASSERT_FALSE(app.scroll_log.empty());
  EXPECT_EQ(app.scroll_log.front(), (std::tuple<NodeId, std::int32_t, std::int32_t>{area, 0, 50}));

  EXPECT_EQ(kind_of(drag(app, button, area)), Kind::Unsupported);
  EXPECT_EQ(app.drag_log.size(), 1u);  // logged before it is refused
  // With a handler set, the same drag succeeds. The handler does the moving, so the button's new
  // parent shows that source and target arrive in the right order.
  app.drag_handler = std::make_shared<std::function<void(SimApp&, NodeId, NodeId)>>(
      [](SimApp& a, NodeId from, NodeId to) { a.move_node(from, to); });
  EXPECT_EQ(drag(app, button, area), std::nullopt);
  EXPECT_EQ(app.at(button).parent, area);

  // A leading space and a capital letter are accepted, and the log keeps the text exactly as
  // typed. The rejected key leaves no entry.
  EXPECT_EQ(press_keys(app, " Cmd+S"), std::nullopt);
  EXPECT_EQ(kind_of(press_keys(app, "cmd+F13")), Kind::Rejected);
  EXPECT_EQ(app.key_log, std::vector<std::string>{" Cmd+S"});
}

}  // namespace
}  // namespace bm::sim
