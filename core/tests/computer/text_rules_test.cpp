// The rules of the text agents read and of the arguments they give, without a bus:
// state text pages, finds, window sections and change replies; element lines; bus
// error kinds; key specifications, menu labels, protected names and click modifiers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "computer/app_helpers.h"
#include "computer/app_session.h"
#include "computer/atspi_actions.h"
#include "computer/atspi_bus.h"
#include "computer/snapshot.h"
#include "computer/state_text.h"
#include "computer/app_tools.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::computer {
namespace {

// Checks the rules for text and arguments on values built in memory, so no accessibility bus is
// needed. element() and ledger() make snapshots, state_lines turns a snapshot into lines, and
// paging, finding, window filtering and change replies all work on those lines. The later tests
// cover roles, bus errors, process ancestry read from a made-up proc directory, key and menu
// arguments, protected names, and the checks made before an app is attached. Many tests are tables
// of cases that add the input to the failure message, so a failing row can be told from the
// others.
SnapshotElement element(std::uint64_t number, std::string role, std::string label, std::optional<std::string> value = {},
                        bool press = true, bool edit = false) {
  SnapshotElement e;
  e.number = number;
  e.role = std::move(role);
  e.label = std::move(label);
  e.value = std::move(value);
  e.press = press;
  e.edit = edit;
  return e;
}

// The ledger window: a toolbar, a titled field, a list of three rows and a total.
AppSnapshot ledger(const std::string& title_value, bool gas_row = false, bool rent_row = true) {
  // The parameters change one thing each: the field's value, an extra Gas row, or a missing Rent
  // row. A test can thus compare two states that differ in a single line.
  AppSnapshot s;
  s.app = "Ledger";
  s.window_title = "March budget";
  // The numbers have gaps, so code that confused an element's number with its place in the list
  // would not pass.
  s.elements = {element(3, "AXButton", "Save"), element(4, "AXButton", "Export"),
                element(7, "AXTextField", "Title", title_value, false, true)};
  // The second value of a line is its depth. Depth 1 becomes two leading blanks once state_lines
  // has run.
  s.lines = {{"toolbar", 0}, {element_line(s.elements[0], false), 1}, {element_line(s.elements[1], false), 1},
             {element_line(s.elements[2], false), 0}, {"list \"Entries\"", 0}};
  // Leaving out this row does not renumber the others, so the comparison sees one line gone and
  // not three lines changed.
  if (rent_row) s.lines.push_back({"row [12]: Rent | 1200", 1});
  s.lines.push_back({"row [13] (selected): Power | 80", 1});
  s.lines.push_back({"row [14]: Water | 35", 1});
  if (gas_row) s.lines.push_back({"row [15]: Gas | 40", 1});
  s.lines.push_back({"Total 1315", 0});
  return s;
}

const std::string kChangedPrefix = "changed since your last read (~ updated, - gone, + new; the rest is as it was):\n";

TEST(StateText, LedgerReadsAsTenLinesAndChangesReadAsOnlyTheChangedLines) {
  StateLines first = state_lines(ledger("March budget"));
  // One header line plus nine outline lines: the toolbar, two buttons, the field, the list, three
  // rows and the total.
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first[0], "Ledger | window: March budget");
  EXPECT_EQ(first[2], "  [3] press Button \"Save\"");
  EXPECT_EQ(first[4], "[7] edit TextField \"Title\" = March budget");
  EXPECT_EQ(first[7], "  row [13] (selected): Power | 80");
  // A text that fits on one page is just the lines joined by line breaks, with no note about more
  // lines and no break at the end.
  EXPECT_EQ(render_state_page(first, 0, "get_app_state"), [&] {
    std::string all;
    for (std::size_t i = 0; i < first.size(); ++i) all += (i ? "\n" : "") + first[i];
    return all;
  }());

  // The expected changes also fix the layout. Two characters for the mark come before the line's
  // own indentation, and an added row is preceded by its unchanged neighbour, so the reader sees
  // where it belongs.
  struct Case {
    const char* name;
    AppSnapshot after;
    std::string change;
  } cases[] = {
      {"typed", ledger("April budget"), "~ [7] edit TextField \"Title\" = April budget"},
      {"row added", ledger("March budget", true), "    row [14]: Water | 35\n+   row [15]: Gas | 40"},
      {"row gone", ledger("March budget", false, false), "-   row [12]: Rent | 1200"},
  };
  for (auto& c : cases) {
    // Each case is compared with the same first reading, so the cases do not build on one another.
    StateDiff diff = diff_state_lines(first, state_lines(c.after));
    ASSERT_EQ(diff.kind, StateDiff::Kind::Changed) << c.name;
    EXPECT_EQ(diff.text, kChangedPrefix + c.change) << c.name;
  }
  EXPECT_EQ(diff_state_lines(first, first).kind, StateDiff::Kind::Unchanged);
  // Only indentation moved: no change.
  StateLines shifted = first;
  shifted[9] = "    Total 1315";
  EXPECT_EQ(diff_state_lines(first, shifted).kind, StateDiff::Kind::Unchanged);

  // The search text is trimmed and matched without regard to case. The list line comes along
  // because the found row is nested under it.
  auto found = find_state_lines("  POWER ", first);
  EXPECT_EQ(found, (std::vector<std::string>{"list \"Entries\"", "  row [13] (selected): Power | 80"}));
  // A blank search finds nothing. Taken as an empty string, it would match every line.
  EXPECT_TRUE(find_state_lines("   ", first).empty());
}

TEST(StateText, LongTextsComeInPagesAndLongRowRunsAreShortened) {
  StateLines many{"App | window: W"};
  for (int i = 1; i < 401; ++i) many.push_back("line " + std::to_string(i));
  std::string first = render_state_page(many, 0, "get_app_state");
  EXPECT_NE(first.find("\nline 349\n(51 more lines: call get_app_state with from: 350 to read on"), std::string::npos);
  EXPECT_EQ(first.find("line 350\n"), std::string::npos);
  std::string later = render_state_page(many, 350, "get_app_state");
  EXPECT_TRUE(later.starts_with("(from line 350 of 401)\nline 350\n"));
  EXPECT_TRUE(later.ends_with("line 400"));

  StateLines rows{"App | window: W", "a", "b", "c", "d"};
  // Thirty rows in a run, again with names equal to their index. The first ten (r5 to r14) and the
  // last five (r30 to r34) are shown, and the 15 between are replaced by a note that gives 15 as
  // the place to read on.
  for (int i = 5; i < 35; ++i) rows.push_back("row: r" + std::to_string(i));
  std::string page = render_state_page(rows, 0, "get_app_state");
  EXPECT_NE(page.find("row: r14\n(15 more rows: call get_app_state with find: \"words\" to search, or from: 15 to read on)\nrow: r30"),
            std::string::npos);
  EXPECT_EQ(page.find("row: r15"), std::string::npos);

  StateLines twenty{"App | window: W"};
  // A run of twenty rows is still shown in full, so the shortening starts only with longer runs.
  for (int i = 0; i < 20; ++i) twenty.push_back("  row: r" + std::to_string(i));
  EXPECT_EQ(render_state_page(twenty, 0, "get_app_state").find("more rows"), std::string::npos);

  // A single line over the budget is still shown as the first line of its page.
  StateLines huge{std::string(17000, 'x'), "next"};
  std::string big = render_state_page(huge, 0, "get_app_state");
  // If the long line were held back for being over the budget, the page would be empty and reading
  // on from there would never get further.
  EXPECT_TRUE(big.starts_with(std::string(17000, 'x') + "\n(1 more lines"));
}

TEST(StateText, HeaderMarkersAndWindowSections) {
  AppSnapshot empty;
  empty.app = "Notes";
  // A missing window title is shown as "-", and a reading without lines says so in words instead
  // of ending after the header.
  EXPECT_EQ(state_lines(empty), (StateLines{"Notes | window: -", "(no actionable elements exposed through accessibility)"}));
  AppSnapshot cut = ledger("x");
  cut.cut = true;
  // The note about a cut tree comes right after the header, so the reader knows that elements are
  // missing before reading the rest.
  EXPECT_EQ(state_lines(cut)[1], "(the tree was cut at the node limit; some elements are missing)");
  AppSnapshot deep;
  deep.app = "A";
  // Depth 9 would give 18 blanks at two for each level, but the indentation stops at 12.
  deep.lines = {{"deep", 9}};
  EXPECT_EQ(state_lines(deep)[1], std::string(12, ' ') + "deep");

  StateLines two{"Mail | window: Inbox", "window \"Inbox\"", "  [1] press Button \"Get\"", "window \"Draft to Ann\"",
                 "  [2] edit TextArea (unlabeled)"};
  // The header stays, followed by only the section whose window title contains the words, again
  // without regard to case.
  EXPECT_EQ(filter_window_lines(two, "Inbox", "draft"), (StateLines{two[0], two[3], two[4]}));
  EXPECT_FALSE(filter_window_lines(two, "Inbox", "calendar"));
  StateLines one{"Notes | window: Groceries", "[1] press Button \"Add\""};
  // With a single window there are no section lines, so the title passed as the second argument is
  // matched instead. Without that title, as in the next check, nothing can match.
  EXPECT_EQ(filter_window_lines(one, "Groceries", "groc"), one);
  EXPECT_FALSE(filter_window_lines(one, std::nullopt, "groc"));
}

TEST(SnapshotLines, ElementLinesLabelsAndCuts) {
  // The cases show that the compact form drops the action word when an element can only be pressed
  // but keeps "press+edit", and that a value equal to the label is not written twice.
  struct Case {
    SnapshotElement e;
    bool compact;
    const char* line;
  } cases[] = {
      {element(12, "AXButton", "OK"), false, "[12] press Button \"OK\""},
      {element(12, "AXButton", "OK"), true, "[12] \"OK\""},
      {element(5, "AXTextField", "Name", "Ann", true, true), true, "[5] press+edit \"Name\" = Ann"},
      {element(3, "AXTextField", "", std::nullopt, false, true), false, "[3] edit TextField (unlabeled)"},
      {element(4, "AXTextField", "Same", "Same", false, true), false, "[4] edit TextField \"Same\""},
  };
  for (auto& c : cases) EXPECT_EQ(element_line(c.e, c.compact), c.line);
  SnapshotElement off = element(9, "AXTextField", "", std::nullopt, false, true);
  off.enabled = false;
  EXPECT_EQ(element_line(off, false), "[9] edit TextField (unlabeled) (disabled)");

  // The ellipsis comes on top of the limit: 81 letters are cut to 80, and the mark makes it 81
  // characters again.
  EXPECT_EQ(one_line(std::string(81, 'a'), 80), std::string(80, 'a') + "\u2026");
  EXPECT_EQ(one_line("  a\tb\n\nc  d \u2028e ", 80), "a b c  d  e");  // blanks inside a piece stay
  // The limit counts characters and not bytes. Each of these letters takes two bytes in UTF-8, so
  // a byte limit of 2 would keep only one.
  EXPECT_EQ(one_line("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
  // Empty cells are dropped, so they leave no stray separators in the row.
  EXPECT_EQ(join_row_cells({{"Rent"}, {}, {"[3] press Button \"Pay\""}, {}}), "Rent | [3] press Button \"Pay\"");
  EXPECT_EQ(number_text(50.0), "50");
  EXPECT_EQ(number_text(0.5), "0.5");
}

// Accessible roles are translated into the AX role words that the rest of the text code works
// with, and states, actions and interfaces decide the flags.
TEST(SnapshotRoles, AccessibleObjectsBecomeRoleWordsValuesAndFlags) {
  NodeInfo field;
  field.role = "entry";
  field.name = "Title";
  field.states = {"editable"};
  field.interfaces = {"Accessible", "Text", "EditableText"};
  field.text = "Title";
  ElementAttributes a = to_element_attributes(field, false);
  EXPECT_EQ(a.role, "AXTextField");
  EXPECT_EQ(a.enabled, false);  // no "enabled" or "sensitive" state
  EXPECT_TRUE(a.settable);

  NodeInfo combo;
  combo.role = "combo box";
  combo.actions = {"press"};
  combo.states = {"enabled"};
  EXPECT_EQ(to_element_attributes(combo, false).role, "AXPopUpButton");
  EXPECT_TRUE(to_element_attributes(combo, false).pressable);

  NodeInfo cell;
  cell.role = "table cell";
  cell.name = "Rent";
  EXPECT_EQ(to_element_attributes(cell, false).role, "AXStaticText");
  // A cell's name is its content, so it becomes the value and the title stays unset. Otherwise the
  // same text could appear as both.
  EXPECT_FALSE(to_element_attributes(cell, false).title);
  EXPECT_EQ(to_element_attributes(cell, false).value, "Rent");

  NodeInfo dialog;
  dialog.role = "dialog";
  // The same dialog becomes a sheet or a window depending only on the second argument.
  EXPECT_EQ(ax_role(dialog, true).first, "AXSheet");
  EXPECT_EQ(ax_role(dialog, false).first, "AXWindow");

  NodeInfo secret;
  secret.role = "password text";
  secret.text = "hunter2";
  ElementAttributes s = to_element_attributes(secret, false);
  EXPECT_EQ(s.subrole, "AXSecureTextField");
  // The node carries the typed text, yet no value may come out, so a password never reaches the
  // state text through this path.
  EXPECT_FALSE(s.value);

  NodeInfo check;
  check.role = "check box";
  check.states = {"checked", "enabled"};
  // A check box has no text of its own. Its checked state is turned into the value "1".
  EXPECT_EQ(to_element_attributes(check, false).value, "1");
  NodeInfo slider;
  slider.role = "slider";
  slider.value = 0.5;
  slider.interfaces = {"Value"};
  EXPECT_EQ(to_element_attributes(slider, false).value, "0.5");

  NodeInfo odd;
  odd.role = "a role nobody has";
  // An unknown role falls back to a plain group, so an unusual widget does not break a reading.
  EXPECT_EQ(ax_role(odd, false).first, "AXGroup");
}

TEST(BusErrors, FailedCallsBecomeElementErrorsByName) {
  // The order of the rules matters: the case with both "defunct" and "Timeout" has to be stale and
  // not busy. Case matters too, since "timeout" in small letters is only a general failure.
  struct Case {
    const char* text;
    ElementError::Kind kind;
  } cases[] = {
      {"GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: No such method", ElementError::Kind::Unsupported},
      {"GDBus.Error:org.freedesktop.DBus.Error.NoReply: no reply", ElementError::Kind::Busy},
      {"object is defunct; Timeout", ElementError::Kind::Stale},
      {"GDBus.Error:org.freedesktop.DBus.Error.UnknownObject: gone", ElementError::Kind::Stale},
      {"Timeout was reached", ElementError::Kind::Busy},
      {"org.freedesktop.DBus.Error.UnknownInterface", ElementError::Kind::Unsupported},
      {"a timeout in lower case", ElementError::Kind::Failed},
  };
  for (auto& c : cases) EXPECT_EQ(map_bus_error(c.text).kind, c.kind) << c.text;
  // A text that fits no rule keeps its wording inside the error, so the agent can still see what
  // the bus said.
  ElementError failed = map_bus_error("name lost");
  EXPECT_EQ(element_error_sentence(failed), "the app reported a failure (name lost)");
  EXPECT_EQ(element_error_name(failed), "Failed(name lost)");
  EXPECT_EQ(element_error_sentence({ElementError::Kind::Busy, {}}),
            "the app did not answer the accessibility request; it may be busy or showing a dialog");

  // Each set bit stands for a state, and names come out in rising bit order: 1, 4 and 8 give the
  // three names. Bits 12 and 30 are set as well but add no name.
  EXPECT_EQ(state_names({(1u << 1) | (1u << 4) | (1u << 8) | (1u << 12) | (1u << 30)}),
            (std::vector<std::string>{"active", "checked", "enabled"}));
  EXPECT_TRUE(state_names({}).empty());
  // The description leaves out the text, so typed words do not get into whatever it is printed to.
  EXPECT_EQ(describe_action(SetText{"secret words"}), "SetText");
  // A whole number keeps ".0" in plain notation, while the exponent forms below have none.
  EXPECT_EQ(describe_action(SetValue{75}), "SetValue(75.0)");
  EXPECT_EQ(describe_action(SetValue{2.5e-5}), "SetValue(2.5e-5)");
  EXPECT_EQ(describe_action(SetValue{1e16}), "SetValue(1e16)");
  EXPECT_EQ(describe_action(DoAction{3}), "DoAction(3)");
}

TEST(ProcessChain, ParentsAreReadAfterTheLastParenthesisAndStopAtRepeatsAndInit) {
  // A temporary directory takes the place of the proc file system, so the ancestry can be made up
  // freely.
  testing::TempDir proc("bm-proc");
  auto stat = [&](int pid, const std::string& text) {
    std::filesystem::create_directories(proc / std::to_string(pid));
    std::ofstream(proc / std::to_string(pid) / "stat") << text;
  };
  // A program's name may itself contain blanks and parentheses. Only after the last ")" do the
  // fields count reliably: "S" is the state and 30 the parent.
  stat(40, "40 (odd) (name) S 30 40 40 0");
  stat(30, "30 (sh) S 20 30");
  stat(20, "20 (init-ish) S 1 20");
  // The chain ends at 1 although no status file exists for it. The 99 does not appear, because
  // process 40 has a readable file of its own.
  EXPECT_EQ(process_chain_from(40, proc.path().string(), 99), (std::vector<std::uint32_t>{40, 30, 20, 1}));
  stat(50, "50 (loop) S 60");
  stat(60, "60 (loop) S 50");
  // The two processes name each other as parent. The walk stops when 50 would come up a second
  // time.
  EXPECT_EQ(process_chain_from(50, proc.path().string(), 99), (std::vector<std::uint32_t>{50, 60}));
  // An unreadable own status file falls back to the system's parent id.
  EXPECT_EQ(process_chain_from(70, proc.path().string(), 99), (std::vector<std::uint32_t>{70, 99}));
  // A deep ancestry stops after 64 ancestors.
  for (int pid = 1000; pid < 1100; ++pid) stat(pid, std::to_string(pid) + " (p) S " + std::to_string(pid + 1));
  // There are files for 100 processes, each the child of the next, so the chain is cut at the
  // process itself plus 64 ancestors.
  EXPECT_EQ(process_chain_from(1000, proc.path().string(), 0).size(), 65u);
  // The only part that reads the real system: the chain starts with this process, followed by its
  // parent.
  auto own = own_process_chain();
  ASSERT_GE(own.size(), 2u);
  EXPECT_EQ(own[0], static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(own[1], static_cast<std::uint32_t>(::getppid()));
}

TEST(AgentArguments, KeySpecificationsMenuLabelsAndModifiers) {
  // The second field is the expected key if the specification parses and the expected message if
  // it does not. In "ctrl++" the last plus is the key, while "+a" has an empty modifier and is
  // refused.
  struct Key {
    const char* spec;
    const char* key_or_message;
  } keys[] = {
      {"cmd+shift+S", "s"},
      {"ctrl++", "+"},
      {"+", "+"},
      {"Return", "return"},
      {"cmd+", "Missing key name in \"cmd+\"."},
      {"hyper+a", "Unknown key modifier \"hyper\"."},
      {"cmd+F13", "Unknown key \"F13\"."},
      {"+a", "Invalid key specification \"+a\"."},
      {"   ", "Key specification cannot be empty."},
  };
  for (auto& k : keys) {
    auto parsed = parse_key_spec(k.spec);
    // The parser returns either a specification or a message, and the type it holds picks the
    // comparison.
    if (auto* spec = std::get_if<KeySpec>(&parsed)) EXPECT_EQ(spec->key, k.key_or_message) << k.spec;
    else EXPECT_EQ(std::get<std::string>(parsed), k.key_or_message) << k.spec;
  }
  auto cmd = std::get<KeySpec>(parse_key_spec("cmd+shift+S"));
  EXPECT_TRUE(cmd.cmd && cmd.shift && !cmd.ctrl);

  // The mnemonic mark, the trailing dots, the shortcut after the tab and the capitals all go, so a
  // label can be matched as a person would say it.
  EXPECT_EQ(normalize_menu_label("Save &As...\tCtrl+Shift+S"), "save as");
  EXPECT_EQ(normalize_menu_label("Open (O)"), "open");
  // A full match wins over a partial one: "Save…" is reduced to "save" and is chosen although
  // "Save As..." also begins with it.
  EXPECT_EQ(match_menu_label("Save", {"Save\u2026", "Save As..."}), 0u);
  EXPECT_EQ(match_menu_label("pref", {"New", "Preferences"}), 1u);
  // "Sa" fits both labels and neither fully. An unclear label gives no match, so that the wrong
  // item is not pressed.
  EXPECT_FALSE(match_menu_label("Sa", {"Save", "Save As"}));
  EXPECT_FALSE(match_menu_label("  ", {"Save"}));
  // All three separators are accepted in one path, and the one at the end adds no empty part.
  EXPECT_EQ(split_menu_path(" File \u203A Export \u25B8 PDF > "), (std::vector<std::string>{"File", "Export", "PDF"}));
  EXPECT_TRUE(split_menu_path(" > \u25B8 ").empty());
  EXPECT_EQ(menu_item_label("Color", true, false), "Color \u25B8 (disabled)");

  // With both modifiers given, shift decides and the selection is extended.
  EXPECT_EQ(std::get<ClickModifier>(parse_click_modifiers({"cmd", "shift"})), ClickModifier::Extend);
  // Names are trimmed and compared without regard to case, "control" means the same as "ctrl", and
  // an empty entry is skipped.
  EXPECT_EQ(std::get<ClickModifier>(parse_click_modifiers({" Control ", ""})), ClickModifier::AddOrRemove);
  EXPECT_EQ(std::get<std::string>(parse_click_modifiers({"alt"})), "unknown click modifier \"alt\" (shift, cmd or ctrl).");
}

TEST(ProtectedApps, SystemNamesPathsAndBundles) {
  // Some names must match whole, so "keeper" and "mmc" are protected but "keepers" and "mmcx" are
  // not. Others are also protected with an ending, such as "pinentry-gtk".
  struct Case {
    const char* name;
    bool protected_name;
  } cases[] = {{"seahorse", true},     {"polkit-gnome-agent", true}, {"keeper", true}, {"keepers", false},
               {"mmcx", false},        {"mmc", true},                {"pinentry-gtk", true}, {"gedit", false},
               {"icloud passwords", true}};
  for (auto& c : cases) EXPECT_EQ(is_protected_system_name(c.name), c.protected_name) << c.name;
  EXPECT_TRUE(is_protected_app_name("  Seahorse.exe "));
  // Linux adds " (deleted)" to the path of a running program whose file has been removed, for
  // example by an update. The addition must not hide the name.
  EXPECT_TRUE(is_protected_app_path("/usr/bin/seahorse (deleted)"));
  // The file is only called "x" here, so the match has to come from the bundle's name further up
  // the path.
  EXPECT_TRUE(is_protected_app_path("/Applications/Keychain Access.app/Contents/MacOS/x"));
  EXPECT_FALSE(is_protected_app_path("/usr/bin/gedit"));
  EXPECT_EQ(app_bundle_prefixes("/A/Mail.app/Contents/X"), (std::vector<std::string>{"/A/Mail.app"}));
  EXPECT_EQ(app_bundle_prefixes("C:\\X.APP\\y"), (std::vector<std::string>{"C:\\X.APP"}));
  // A bundle counts only when something inside it follows. A path that ends with the bundle itself
  // gives none.
  EXPECT_TRUE(app_bundle_prefixes("/A/Mail.app").empty());
}

TEST(StepHelpers, WaitTextAndScriptedDayReads) {
  AppSnapshot s = ledger("March budget");
  // The texts are set apart from the outline lines, because waiting looks at the texts, the window
  // title and element values but not at the outline.
  s.texts = {"Total 1315"};
  EXPECT_TRUE(wait_text_found(s, "TOTAL"));
  EXPECT_TRUE(wait_text_found(s, "march bud"));
  EXPECT_FALSE(wait_text_found(s, "Rent"));  // outline lines are not searched
  std::vector<Json> calls;
  // Single-digit days are padded to two digits, so 7 becomes "07" and 12 stays as it is.
  push_timesheet_day_find(calls, 7);
  push_timesheet_day_find(calls, 12);
  ASSERT_EQ(calls.size(), 2u);
  // Comparing the dumped text also fixes the order of the keys, which a comparison by key would
  // not show.
  EXPECT_EQ(calls[0].dump(), R"({"tool":"get_app_state","find":"2026-03-07 | Atlas |"})");
  EXPECT_EQ(calls[1]["find"], "2026-03-12 | Atlas |");
}

TEST(AppTools, ArgumentsAreCheckedBeforeAnyAppIsAttached) {
  AppToolState state;
  // A number is not accepted in place of a string: 42 counts as a missing app name and is not read
  // as a process id.
  struct Case {
    Json arguments;
    const char* error;
  } cases[] = {
      {Json::object(), "Missing argument \"app\": an app's name or process id, as list_apps gives them."},
      {Json{{"app", 42}}, "Missing argument \"app\": an app's name or process id, as list_apps gives them."},
      {Json{{"app", " \t "}}, "Missing argument \"app\": an app's name or process id, as list_apps gives them."},
      {Json{{"app", "Brindlemor"}}, "Brindlemor's own windows cannot be read or driven by Computer Use."},
      {Json{{"app", "pinentry-curses"}},
       "Protected system authentication and password manager windows cannot be read or driven by Computer Use."},
  };
  for (auto& c : cases) {
    ToolReply reply = call_app_tool(state, "get_app_state", c.arguments);
    EXPECT_TRUE(reply.error) << c.arguments.dump();
    EXPECT_EQ(reply.text, c.error) << c.arguments.dump();
  }
  EXPECT_TRUE(state.sessions.empty());
  // Both maps stay empty, which shows that each refusal came before anything was attached or
  // remembered.
  EXPECT_TRUE(state.attached.empty());

  // With the simulator asked for but not in this program, no simulated app is known.
  testing::ScopedEnv sim("BRINDLEMOR_ZOR_SIM", "1");
  EXPECT_EQ(call_app_tool(state, "list_apps", Json::object()).text, "No app with a window can be read now.");
  ToolReply bench = call_app_tool(state, "click", Json{{"app", " Bench "}, {"element_index", 1}});
  EXPECT_TRUE(bench.error);
  // The name is trimmed before the lookup, and the wording differs from the one for an app missing
  // on the bus, so the call did not go there.
  EXPECT_EQ(bench.text, "No app matching \"Bench\" has a window open.");
}

}  // namespace
}  // namespace bm::computer
