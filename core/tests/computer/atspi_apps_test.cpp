// Computer use against real GTK programs on the real accessibility bus (at-spi2-core on
// a private D-Bus session and Xvfb): listing and attaching, readings with stable
// numbers, pressing, typing that the app itself then reports, menus by path, change
// replies, element errors from failed bus calls, and an app that vanishes.
#include <algorithm>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include "computer/app_tools.h"
#include "computer/atspi_actions.h"
#include "computer/atspi_driver.h"
#include "computer/atspi_nodes.h"
#include "support/a11y_session.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::computer {
namespace {

using testing::AccessibilitySession;

// Runs live GTK programs on the accessibility bus and checks the replies an agent would read as
// well as the bus calls beneath them. One session and one demo program serve the whole suite, so
// text typed or menu items chosen in one test are still there for the next. Tests that use call()
// go through an AppToolState, which keeps sessions and attached apps between calls, while others
// attach directly and work with AtspiDriver or the node functions. A started program must pass
// wait_for_app before a test attaches to it, since it reaches the bus some time after its process
// begins.
constexpr const char* kDemo = "gtk3-demo-application";
constexpr const char* kFactory = "gtk3-widget-factory";

// Name and pid must match in the same entry, so a second process with the same name does not count
// as the one that was started.
bool listed(const std::string& name, std::uint32_t pid) {
  for (const auto& app : list_bus_apps())
    if (app.name == name && app.pid == pid) return true;
  return false;
}

// Waits until the program's app object is on the bus with its windows.
void wait_for_app(const std::string& name, pid_t pid) {
  // The steady clock keeps the 30 second limit right even if the system time is changed during the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (listed(name, static_cast<std::uint32_t>(pid))) {
      // Being listed is not enough: a program can be on the bus before it has a window. Attaching
      // by pid picks this very process, and at least one child of the app object shows that there
      // is something to read.
      auto attached = attach_app(std::to_string(pid));
      if (attached && !app_children(*attached).empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // FAIL returns from this helper only. The caller goes on with its next line, with the failure
  // already recorded.
  FAIL() << name << " did not come onto the accessibility bus";
}

class AtspiApps : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The session has to exist before the demo starts,
  // because the program is started through it.
  static void SetUpTestSuite() {
    session = new AccessibilitySession();
    demo_pid = session->start_program({kDemo});
    wait_for_app(kDemo, demo_pid);
  }
  // Deletes the session after the last test, so no test may keep a pointer to it beyond its own
  // body.
  static void TearDownTestSuite() {
    delete session;
    session = nullptr;
  }
  // Static because the test framework makes a new fixture object for each test, while the session
  // and the demo process have to outlast them all.
  static inline AccessibilitySession* session = nullptr;
  static inline pid_t demo_pid = -1;
};

// Compares the error flag with the expected one and returns the text in either case, so the
// caller's own checks still run after a mismatch. The failure message shows the tool, its
// arguments and the reply.
std::string call(AppToolState& state, const std::string& tool, Json arguments, bool expect_error = false) {
  ToolReply reply = call_app_tool(state, tool, arguments);
  EXPECT_EQ(reply.error, expect_error) << tool << " " << arguments.dump() << ": " << reply.text;
  return reply.text;
}

// The number of the first line that matches, as the agent would read it off the text.
std::uint64_t number_on(const std::string& text, const std::string& pattern) {
  std::smatch m;
  // The pattern is a regular expression placed right after the bracketed number, so special
  // characters in it keep their meaning. With "edit TextArea" the line "[7] edit TextArea
  // (unlabeled)" gives 7.
  if (!std::regex_search(text, m, std::regex("\\[(\\d+)\\] " + pattern))) {
    ADD_FAILURE() << "no line matches " << pattern << " in\n" << text;
    // A helper that returns a value cannot use the fatal checks, so it records the failure and
    // gives 0, a number the readings do not hand out because they start at 1.
    return 0;
  }
  return std::stoull(m[1]);
}

// A node of the demo app found by role and name over a connection of its own.
std::optional<NodeInfo> find_node(const std::string& role, const std::string& name) {
  // A new attachment reads the app directly, so what a test finds here does not depend on the
  // session kept in its AppToolState.
  auto app = attach_app(kDemo);
  if (!app) return std::nullopt;
  std::vector<NodeRef> todo = app_children(*app);
  // Walks the tree breadth first in a list that grows during the loop. An index stays valid when
  // push_back moves the storage, where an iterator would not, and the limit of 3000 nodes ends the
  // walk even if the tree never does.
  for (std::size_t i = 0; i < todo.size() && i < 3000; ++i) {
    NodeInfo info = fetch_node(app->connection, todo[i]);
    // An empty name accepts any name, so find_node("text", "") returns the first text node in
    // breadth-first order.
    if (info.role == role && (name.empty() || info.name == name)) return info;
    for (auto& c : get_children(app->connection, todo[i])) todo.push_back(c);
  }
  return std::nullopt;
}

TEST_F(AtspiApps, ListsAndAttachesByNameFragmentOrProcessId) {
  EXPECT_TRUE(listed(kDemo, static_cast<std::uint32_t>(demo_pid)));
  // Matching ignores case and accepts a part of the name: "DEMO-APP" is found inside
  // "gtk3-demo-application".
  auto by_name = attach_app("DEMO-APP");
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(by_name->name, kDemo);
  EXPECT_EQ(by_name->pid, static_cast<std::uint32_t>(demo_pid));
  // A pid is also accepted with a plus sign in front, and it has to lead to the same app object as
  // the name did.
  auto by_pid = attach_app("+" + std::to_string(demo_pid));
  ASSERT_TRUE(by_pid) << by_pid.error();
  EXPECT_EQ(by_pid->app, by_name->app);
  EXPECT_EQ(attach_app("no-such-program").error(), "No app matching \"no-such-program\" is on the accessibility bus.");
  // An empty string is part of every name, so without a rule of its own it would match the first
  // app. It has to match none.
  EXPECT_EQ(attach_app("").error(), "No app matching \"\" is on the accessibility bus.");

  AppToolState state;
  std::string apps = call(state, "list_apps", Json::object());
  EXPECT_NE(apps.find(std::string(kDemo) + "\tpid " + std::to_string(demo_pid)), std::string::npos) << apps;
  // Listing apps attaches to nothing, so no session may be left behind.
  EXPECT_TRUE(state.sessions.empty());
}

TEST_F(AtspiApps, ReadingsStayWithinLimitsAndKeepTheirNumbers) {
  auto app = attach_app(kDemo);
  ASSERT_TRUE(app);
  // The attachment moves into the driver here, and app must not be used after this line.
  AtspiDriver driver(std::move(*app));
  auto first = driver.snapshot();
  ASSERT_TRUE(first.ok());
  // The same driver reads twice, because numbers are compared from one reading to the next: an
  // unchanged element has to keep the number an agent has already seen.
  auto second = driver.snapshot();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value->window_title, "Application Class");
  EXPECT_FALSE(first.value->cut);
  // The lower bound shows that the tree was really walked. A nearly empty reading would pass the
  // comparisons below without proving anything.
  EXPECT_GT(first.value->nodes, 20u);
  EXPECT_LE(first.value->nodes, kMaxNodes);
  // Fatal, because the loop below uses one index for both lists.
  ASSERT_EQ(first.value->elements.size(), second.value->elements.size());
  for (std::size_t i = 0; i < first.value->elements.size(); ++i) {
    EXPECT_EQ(first.value->elements[i].number, second.value->elements[i].number);
    EXPECT_EQ(first.value->elements[i].label, second.value->elements[i].label);
  }
  // Numbering starts at 1, which is why element 0 can stand for an unknown element in the press
  // below.
  EXPECT_EQ(first.value->elements.front().number, 1u);
  StateLines lines = state_lines(*first.value);
  EXPECT_EQ(lines[0], "gtk3-demo-application | window: Application Class");
  auto has = [&](const std::string& line) { return std::ranges::find(lines, line) != lines.end(); };
  EXPECT_TRUE(has("menu \"Preferences\"")) << render_state_page(lines, 0, "get_app_state");
  // The two leading blanks are part of the line: Color lies one level below Preferences.
  EXPECT_TRUE(has("  menu \"Color\""));
  // The element errors of acts that name no element of the reading.
  AppAction press;
  press.element = 0;
  EXPECT_EQ(driver.act(press)->message, "Element 0 is not in the current snapshot.");
  // Start and end are the same element, which is refused with a message of its own instead of
  // being tried as a drag.
  EXPECT_EQ(driver.drag(5, 5)->message, "Drag from one element onto another.");
  EXPECT_EQ(driver.scroll(false, 0, 0, 3)->message, "Scrolling failed (the element does not support this action).");
  // The key specification is checked before anything is sent. "cmd+" fails on its form, while the
  // well-formed "Return" on the next line gets as far as the app and fails as unsupported.
  EXPECT_EQ(driver.press_keys("cmd+")->message, "Missing key name in \"cmd+\".");
  EXPECT_EQ(driver.press_keys("Return")->message, "Key input failed (the element does not support this action).");
}

TEST_F(AtspiApps, TypedTextIsWhatTheAppThenReportsAndRepliesCarryOnlyChanges) {
  AppToolState state;
  std::string page = call(state, "get_app_state", Json{{"app", "Demo-Application"}});
  EXPECT_TRUE(page.starts_with("gtk3-demo-application | window: Application Class\n")) << page;
  // Other case and outer blanks must lead to the session opened above. If the name were used as
  // typed, this call would open a second session and return the whole page again.
  EXPECT_EQ(call(state, "get_app_state", Json{{"app", "  demo-application "}}), "Nothing changed since your last read.");
  EXPECT_EQ(state.sessions.size(), 1u);
  // The number is read once from the first page and used for the rest of the test, so it also
  // relies on numbers staying the same after each edit.
  std::uint64_t area = number_on(page, "edit TextArea");

  std::string typed = call(state, "set_value", Json{{"app", "demo-application"}, {"element_index", area}, {"text", "first words"}});
  // The act itself replies with the changes: the header, the line that explains the marks, and the
  // single line that differs. The buttons and menus that stayed as they were are left out.
  EXPECT_EQ(typed, "gtk3-demo-application | window: Application Class\n"
                   "changed since your last read (~ updated, - gone, + new; the rest is as it was):\n~ [" +
                       std::to_string(area) + "] edit TextArea (unlabeled) = first words");
  call(state, "set_value", Json{{"app", "demo-application"}, {"element_index", area}, {"text", ", then more"}, {"append", true}});
  // Reads the result back from the app over another connection, so the check does not rest on what
  // the tool says it wrote.
  auto text_view = find_node("text", "");
  ASSERT_TRUE(text_view);
  EXPECT_EQ(text_view->text, "first words, then more");
  // An append to a text longer than one read keeps all of it.
  std::string long_text(5000, 'w');
  // Without append the value replaces what was there, so the earlier words are gone and the text
  // is exactly 5000 characters long.
  call(state, "set_value", Json{{"app", "demo-application"}, {"element_index", area}, {"text", long_text}});
  call(state, "set_value", Json{{"app", "demo-application"}, {"element_index", area}, {"text", "!"}, {"append", true}});
  auto app = attach_app(kDemo);
  ASSERT_TRUE(app);
  std::vector<NodeRef> todo = app_children(*app);
  std::optional<NodeRef> text_ref;
  // A walk like the one in find_node, repeated here because the checks below need the node's bus
  // reference and find_node returns only its contents.
  for (std::size_t i = 0; i < todo.size() && !text_ref; ++i) {
    if (fetch_node(app->connection, todo[i]).role == "text") text_ref = todo[i];
    for (auto& c : get_children(app->connection, todo[i])) todo.push_back(c);
  }
  ASSERT_TRUE(text_ref);
  // 5000 characters plus the appended one. An append built on a shortened read would give a
  // smaller count here.
  EXPECT_EQ(character_count(app->connection, *text_ref), 5001);
  EXPECT_EQ(whole_text(app->connection, *text_ref), long_text + "!");

  // A button has no editable text: the app's own refusal reaches the agent as a step error.
  std::uint64_t ok = number_on(page, "press Button \"OK\"");
  EXPECT_EQ(call(state, "set_value", Json{{"app", "demo-application"}, {"element_index", ok}, {"text", "x"}}, true),
            "step 1: Setting the value failed (the element does not support this action).");
  // 99999 is a valid number that no element has, so the step runs and fails. The -1 in the next
  // call is turned down as an argument before any step, and its message therefore has no "step 1".
  EXPECT_EQ(call(state, "click", Json{{"app", "demo-application"}, {"element_index", 99999}}, true),
            "step 1: Element 99999 is not in the current state. Call get_app_state for the current elements.");
  EXPECT_EQ(call(state, "click", Json{{"app", "demo-application"}, {"element_index", -1}}, true), "Missing argument \"element_index\".");
  EXPECT_EQ(state.sessions.size(), 1u);  // step and argument errors keep the session

  // A find returns the matching line together with the line it is nested under, so "color" also
  // brings the Preferences menu that shows where the match sits.
  std::string found = call(state, "get_app_state", Json{{"app", "demo-application"}, {"find", "color"}});
  EXPECT_EQ(found, "menu \"Preferences\"\n  menu \"Color\"");
  // A window title without a match is an ordinary answer and not an error, unlike an unknown app
  // or element.
  EXPECT_EQ(call(state, "get_app_state", Json{{"app", "demo-application"}, {"window", "nothing like it"}}),
            "No window matches \"nothing like it\".");
  std::string later = call(state, "get_app_state", Json{{"app", "demo-application"}, {"from", 3}});
  EXPECT_TRUE(later.starts_with("(from line 3 of ")) << later;
}

TEST_F(AtspiApps, MenuItemsAreListedAndChosenByTheirPaths) {
  AppToolState state;
  const Json app{{"app", "gtk3-demo"}};
  // Each call works on a copy of the base arguments, so a menu or steps entry from one call cannot
  // leak into the next.
  auto with = [&](Json extra) {
    Json a = app;
    a.update(extra);
    return a;
  };
  // An empty menu path asks for the names in the menu bar. The reply uses the app's full name
  // although it was asked for by a part of it.
  EXPECT_EQ(call(state, "get_app_state", with({{"menu", ""}})), "menus of gtk3-demo-application: Application, Preferences, Help");
  // "prefs" is not a part of "Preferences", so nothing matches, and the error lists the names that
  // would have worked.
  EXPECT_EQ(call(state, "get_app_state", with({{"menu", "prefs"}}), true),
            "There is no \"prefs\" in the menu bar of gtk3-demo-application. It has: Application, Preferences, Help.");
  std::string preferences = call(state, "get_app_state", with({{"menu", "Preferences"}}));
  // The small triangle marks entries that open a further menu. Their items are not listed here and
  // need a longer path.
  EXPECT_EQ(preferences, "Preferences\n  Prefer Dark Theme\n  Hide Titlebar when maximized\n  Color \u25B8\n  Shape \u25B8\n  Bold");

  // Color only opens another menu, so a path that ends there has nothing to choose and is refused
  // with a hint on how to go on.
  EXPECT_EQ(call(state, "app_do", with({{"steps", Json::array({Json{{"action", "menu"}, {"path", "Preferences > Color"}}})}}), true),
            "step 1: Preferences > Color opens another menu. Name the item inside it, such as \"Preferences > Color > \u2026\".");
  // The single angle mark and the triangle separate parts just as ">" does, and labels match
  // without regard to case, so a path copied from a listing works as it stands.
  call(state, "app_do", with({{"steps", Json::array({Json{{"action", "menu"}, {"path", "Preferences \u203A Color \u25B8 green"}}})}}));
  auto green = find_node("radio menu item", "Green");
  ASSERT_TRUE(green);
  EXPECT_TRUE(node_has_state(*green, "checked"));
  call(state, "app_do", with({{"steps", Json::array({Json{{"action", "menu"}, {"path", "Preferences > Color > Blue"}}})}}));
  EXPECT_TRUE(node_has_state(*find_node("radio menu item", "Blue"), "checked"));
  // Green was checked a few lines above. That it is off now shows the second choice reached the
  // app and changed the whole radio group.
  EXPECT_FALSE(node_has_state(*find_node("radio menu item", "Green"), "checked"));
}

TEST_F(AtspiApps, FailedBusCallsBecomeElementErrors) {
  auto app = attach_app(kDemo);
  ASSERT_TRUE(app);
  // A reference into the attachment, so app has to stay alive and unmoved for as long as bus is
  // used.
  const BusConnection& bus = app->connection;
  // The bus name is real and only the path is wrong, so the call reaches the app and fails there.
  // The bad name below is not even a valid address.
  NodeRef missing{app->app.bus_name, "/org/a11y/atspi/accessible/no_such_object"};
  // perform_action returns an error or nothing, so a value here means that the action failed.
  auto gone = perform_action(bus, missing, DoAction{0});
  ASSERT_TRUE(gone);
  EXPECT_NE(gone->kind, ElementError::Kind::Rejected);
  NodeRef bad_name{"not a bus name", "/x"};
  EXPECT_EQ(perform_action(bus, bad_name, DoAction{0})->kind, ElementError::Kind::Unsupported);
  // The same bad address gives another kind of error for another action: selecting in the parent
  // reports a stale element, where a plain action reports an unsupported one.
  EXPECT_EQ(perform_action(bus, bad_name, SelectInParent{})->kind, ElementError::Kind::Stale);
  EXPECT_EQ(perform_action(bus, app->app, GrabFocus{})->kind, ElementError::Kind::Unsupported);
  // A read that fails gives a node with empty fields instead of an error, so callers recognise it
  // by its empty role.
  EXPECT_TRUE(fetch_node(bus, bad_name).role.empty());
  // The application object itself has no editable text.
  auto refused = perform_action(bus, app->app, SetText{"x"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, ElementError::Kind::Unsupported) << element_error_name(*refused);

  AppToolState state;
  EXPECT_EQ(call(state, "get_app_state", Json{{"app", "Brindlemor helper"}}, true),
            "Brindlemor's own windows cannot be read or driven by Computer Use.");
  // The refusal also holds by process id: the test's own pid counts as the program itself.
  EXPECT_EQ(call(state, "get_app_state", Json{{"app", std::to_string(::getpid())}}, true),
            "Brindlemor's own windows cannot be read or driven by Computer Use.");
  EXPECT_EQ(call(state, "get_app_state", Json{{"app", "seahorse"}}, true),
            "Protected system authentication and password manager windows cannot be read or driven by Computer Use.");
  // Blanks alone count as no argument at all, so the message asks for a name instead of reporting
  // that no app matched.
  EXPECT_EQ(call(state, "get_app_state", Json{{"app", "  "}}, true),
            "Missing argument \"app\": an app's name or process id, as list_apps gives them.");
  EXPECT_EQ(call(state, "get_app_state", Json{{"app", "no-such-program"}}, true),
            "No app matching \"no-such-program\" is on the accessibility bus.");
  // Refused and failed lookups alike must leave no session behind.
  EXPECT_TRUE(state.sessions.empty());
}

// Calls sent together, more than may be in flight at once, each answered as if alone and
// in the order asked; many nodes read at once, each as a read of it alone.
TEST_F(AtspiApps, CallsSentTogetherAnswerInOrderAsEachAlone) {
  auto app = attach_app(kDemo);
  ASSERT_TRUE(app);
  const BusConnection& bus = app->connection;
  std::vector<NodeRef> nodes = app_children(*app);
  // Collects nodes breadth first until there are about 200. The children of one node are added
  // together, so the list can end somewhat above that.
  for (std::size_t i = 0; i < nodes.size() && nodes.size() < 200; ++i)
    for (auto& c : get_children(bus, nodes[i])) nodes.push_back(c);
  ASSERT_GT(nodes.size(), 20u);
  const NodeRef missing{app->app.bus_name, "/org/a11y/atspi/accessible/no_such_object"};
  const NodeRef bad_name{"not a bus name", "/x"};
  std::vector<NodeRef> asked;
  // Repeats the nodes until the list is at least 100 longer than the number of calls allowed in
  // flight, so some requests have to wait for earlier ones to finish.
  while (asked.size() <= kBusCallsInFlight + 100)
    for (const auto& node : nodes) {
      asked.push_back(node);
      // Spreads failing calls among the good ones: the 37th entry is followed by the missing
      // object and the 53rd by the bad name. An answer put in the wrong place then shows up as a
      // mismatch.
      if (asked.size() % 37 == 0) asked.push_back(missing);
      if (asked.size() % 53 == 0) asked.push_back(bad_name);
    }
  std::vector<BusRequest> requests;
  for (const auto& node : asked)
    requests.push_back({node.bus_name, node.path, "org.a11y.atspi.Accessible", "GetRoleName", nullptr});
  // The requests are moved away here, so asked remains as the record of what each answer belongs
  // to.
  auto answers = bus_call_all(bus, std::move(requests));
  ASSERT_EQ(answers.size(), asked.size());
  // Turns a failure into text as well, so one comparison covers both outcomes of a call.
  auto role_of = [](const std::expected<Variant, std::string>& reply) {
    if (!reply) return "error: " + reply.error();
    const gchar* role = nullptr;
    // "&s" lends a pointer into the reply instead of copying it, so the role is copied into a
    // string before it is returned.
    g_variant_get(reply->get(), "(&s)", &role);
    return std::string(role);
  };
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (asked[i] == bad_name) {
      // An invalid bus name fails before any message is sent and has one fixed text. The missing
      // object gets a real error reply, which has to map to a stale element.
      EXPECT_EQ(answers[i].error(), kProxyFailure);
    } else if (asked[i] == missing) {
      ASSERT_FALSE(answers[i]) << i;
      EXPECT_EQ(map_bus_error(answers[i].error()).kind, ElementError::Kind::Stale) << answers[i].error();
    } else {
      auto alone = bus_call(bus, asked[i].bus_name, asked[i].path, "org.a11y.atspi.Accessible", "GetRoleName", nullptr);
      EXPECT_EQ(role_of(answers[i]), role_of(alone)) << i;
    }
  }

  std::vector<NodeRef> some(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(nodes.size(), 60)));
  // The two failing nodes go last, so the final checks can find them at the end of the readings.
  some.push_back(missing);
  some.push_back(bad_name);
  auto readings = fetch_nodes(bus, some, true);
  ASSERT_EQ(readings.size(), some.size());
  std::size_t with_text = 0, with_actions = 0;
  for (std::size_t i = 0; i < some.size(); ++i) {
    // Reads each node again by itself. The field by field comparison shows that reading many at
    // once neither loses nor mixes up anything.
    NodeInfo alone = fetch_node(bus, some[i]);
    const NodeInfo& read = readings[i].info;
    EXPECT_EQ(read.role, alone.role) << i;
    EXPECT_EQ(read.name, alone.name) << i;
    EXPECT_EQ(read.description, alone.description) << i;
    EXPECT_EQ(read.states, alone.states) << i;
    EXPECT_EQ(read.interfaces, alone.interfaces) << i;
    EXPECT_EQ(read.actions, alone.actions) << i;
    EXPECT_EQ(read.text, alone.text) << i;
    EXPECT_EQ(read.value, alone.value) << i;
    EXPECT_EQ(readings[i].children, get_children(bus, some[i])) << i;
    // Counts nodes that do have text or actions, because comparing empty fields with empty fields
    // would prove nothing.
    with_text += read.text.has_value();
    with_actions += !read.actions.empty();
  }
  EXPECT_GT(with_text, 0u);
  EXPECT_GT(with_actions, 0u);
  EXPECT_TRUE(readings[some.size() - 2].info.role.empty());
  EXPECT_TRUE(readings.back().children.empty());
}

TEST_F(AtspiApps, PressedButtonsChangeTheAppAndAVanishedAppIsReported) {
  pid_t factory = session->start_program({kFactory});
  wait_for_app(kFactory, factory);
  AppToolState state;
  std::string page = call(state, "get_app_state", Json{{"app", "widget-factory"}});
  // The first check button that is off and can be pressed.
  std::uint64_t check = number_on(page, "press CheckBox \"checkbutton\" = 0(?=\\n)");
  std::string pressed = call(state, "click", Json{{"app", "widget-factory"}, {"element_index", check}});
  EXPECT_NE(pressed.find("~ "), std::string::npos) << pressed;
  // The same number now shows 1 in the reply to the click, so no further read is needed to see the
  // effect.
  EXPECT_NE(pressed.find("[" + std::to_string(check) + "] press CheckBox \"checkbutton\" = 1"), std::string::npos) << pressed;

  // The program ends while the state still holds its session, so the calls below work with an
  // attachment whose other side is gone.
  session->end_program(factory);
  std::string after = call(state, "click", Json{{"app", "widget-factory"}, {"element_index", check}}, true);
  // Only the start is compared, because the reason in parentheses depends on how the call to the
  // vanished app fails.
  EXPECT_TRUE(after.starts_with("step 1: Press failed (")) << after;
  // Reading a vanished app is not an error: it gives a page with "-" for the window title and a
  // line saying that there are no elements.
  std::string read = call(state, "get_app_state", Json{{"app", "widget-factory"}});
  EXPECT_TRUE(read.starts_with("gtk3-widget-factory | window: -\n")) << read;
  EXPECT_NE(read.find("(no actionable elements exposed through accessibility)"), std::string::npos) << read;
}

TEST_F(AtspiApps, AFifthAttachedAppLetsGoOfTheLeastRecentlyUsed) {
  // Keeps the command line apart from the name on the bus, since one of the programs is started
  // with options.
  struct Program {
    std::vector<std::string> argv;
    std::string name;
  } programs[] = {{{"gtk3-icon-browser"}, "gtk3-icon-browser"},
                  {{"gtk3-widget-factory"}, "gtk3-widget-factory"},
                  {{"zenity", "--entry", "--title=Fifth"}, "zenity"},
                  {{"gtk3-demo"}, "gtk3-demo"}};
  std::vector<pid_t> started;
  for (const auto& p : programs) {
    started.push_back(session->start_program(p.argv));
    wait_for_app(p.name, started.back());
  }
  AppToolState state;
  // Created before the reads so that it catches the line logged when an app is let go.
  testing::LogSince log;
  // The demo app first, then by pid, so each app gets its own key.
  call(state, "get_app_state", Json{{"app", std::to_string(demo_pid)}});
  // With the demo read first, these four make five attached apps against a limit of four, and the
  // demo is the one used longest ago.
  for (pid_t pid : started) call(state, "get_app_state", Json{{"app", std::to_string(pid)}});
  EXPECT_EQ(state.attached.size(), kMaxAttachedApps);
  EXPECT_FALSE(state.sessions.contains(std::to_string(demo_pid)));
  EXPECT_TRUE(log.has("let go of app '" + std::to_string(demo_pid) + "': more than 4 attached")) << log.text();
  // Named again, the app gets a fresh session whose first plain read is a whole page.
  std::string again = call(state, "get_app_state", Json{{"app", std::to_string(demo_pid)}});
  EXPECT_TRUE(again.starts_with("gtk3-demo-application | window: Application Class\n")) << again;
  // Bringing the demo back again exceeds the limit, and now the first of the started programs is
  // the oldest and has to go.
  EXPECT_FALSE(state.sessions.contains(std::to_string(started[0])));
  // Left running, these programs would stay on the shared bus during the tests that follow.
  for (pid_t pid : started) session->end_program(pid);
}

TEST_F(AtspiApps, AProtectedAppIsRefusedWhateverNameItGivesItself) {
  // A password manager's executable whose accessible name says "Vault Helper".
  bm::testing::TempDir dir("bm-lying-app");
  // The link lets the Python interpreter run under a password manager's file name, while the
  // script it runs gives itself a harmless name on the bus.
  std::filesystem::create_symlink("/usr/bin/python3", dir.path() / "keepassxc");
  pid_t pid = session->start_program(
      {(dir.path() / "keepassxc").string(), bm::testing::source_path("core/tests/computer/vault_helper_app.py").string()});
  // This wait works although the app is protected, because attach_app does not refuse such apps.
  // The refusals come from the tools and the driver.
  wait_for_app("Vault Helper", pid);
  const std::string protected_text =
      "Protected system authentication and password manager windows cannot be read or driven by Computer Use.";

  AppToolState state;
  std::string apps = call(state, "list_apps", Json::object());
  EXPECT_EQ(apps.find("Vault Helper"), std::string::npos) << apps;
  EXPECT_EQ(apps.find("pid " + std::to_string(pid)), std::string::npos) << apps;
  // The demo is still listed, so the two absences above are not just the result of an empty list.
  EXPECT_NE(apps.find(kDemo), std::string::npos) << apps;

  // The full name, a part of it, the pid and an added window title all have to end in the same
  // refusal.
  const Json namings[] = {
      Json{{"app", "Vault Helper"}},
      Json{{"app", "vault"}},
      Json{{"app", std::to_string(pid)}},
      Json{{"app", "Vault Helper"}, {"window", "Vault Helper"}},
  };
  for (const Json& naming : namings) {
    for (const char* tool : {"get_app_state", "app_do"}) {
      Json arguments = naming;
      // app_do is given a step so that an error about missing steps cannot take the place of the
      // refusal.
      if (std::string_view(tool) == "app_do") arguments["steps"] = Json::array({Json{{"action", "click"}, {"target", 1}}});
      std::string text = call(state, tool, arguments, true);
      EXPECT_EQ(text, protected_text) << tool << " " << arguments.dump();
      EXPECT_EQ(text.find("hunter2"), std::string::npos);
    }
  }
  EXPECT_TRUE(state.sessions.empty());

  // An app attached by its name is refused by the driver too, before any reading.
  auto attached = attach_app("Vault Helper");
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_EQ(attached->pid, std::optional<std::uint32_t>(static_cast<std::uint32_t>(pid)));
  // Goes around the tools to show that the driver checks for itself: attaching succeeds and the
  // first snapshot is refused.
  AtspiDriver driver(std::move(*attached));
  auto snapshot = driver.snapshot();
  ASSERT_FALSE(snapshot.ok());
  EXPECT_EQ(snapshot.error->message, protected_text);
  session->end_program(pid);
}

}  // namespace
}  // namespace bm::computer
