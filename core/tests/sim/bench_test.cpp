// The benchmark: its tasks served, solved by their reference scripts through the app
// tools with a scripted agent, graded, and the status file of a served task.
#include <functional>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "computer/app_tools.h"
#include "sim/bench_serve.h"
#include "sim/bench_task.h"
#include "sim/sim_driver.h"
#include "sim/sim_input.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::sim {
namespace {

// A file that cannot be opened gives an empty string here, not an exception, so a missing status
// file shows up as a failed comparison in the test that reads it.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The element number on the state line that holds `line`, labelled `name`.
std::optional<std::uint64_t> number_on_line(const std::string& state, const std::string& line, const std::string& name) {
  // Walks the state text line by line and takes the first line that both holds `line` as a
  // substring and has a match for the pattern. With the name "Edit", the text `row: Gadget | [7]
  // press Button "Edit"` gives 7. Gives nullopt when no line meets both conditions.
  std::istringstream lines(state);
  std::string text;
  // The name goes into the pattern as it stands, so characters special to a regex keep their
  // special meaning. The number must be followed by one action word, one role word and then the
  // quoted name.
  const std::regex numbered("\\[([0-9]+)\\] [a-z+]+ [A-Za-z]+ \"" + name + "\"");
  while (std::getline(lines, text)) {
    if (text.find(line) == std::string::npos) continue;
    std::smatch found;
    if (std::regex_search(text, found, numbered)) return std::stoull(found[1].str());
  }
  return std::nullopt;
}

// Plays a reference script as an agent would: every step is one tool call on the served app.
struct ScriptedAgent {
  // Both references and pointers are borrowed: the tool state and the server must outlive the
  // agent. With a null `server` the calls are still made, but no status is written after them.
  computer::AppToolState& state;
  BenchServer* server = nullptr;
  std::string app;
  std::string last_state;
  std::vector<std::string> failures;

  void play(const Json& script) {
    // The "tool" key picks the tool and the step's other keys become its arguments. The app name
    // is set after the copy, so it replaces one the script might carry.
    for (const auto& step : script) {
      Json args = Json::object();
      std::string tool = step["tool"];
      for (const auto& [key, value] : step.items())
        if (key != "tool") args[key] = value;
      args["app"] = app;
      if (args.contains("steps"))
        for (auto& inner : args["steps"])
          if (inner.contains("line") && !inner.contains("target")) {
            // Element numbers are handed out at run time, so a script cannot hold them. It names
            // the line and the label instead, and the number is looked up in the text of the last
            // get_app_state reply. A script therefore has to read the state before its first step
            // of this kind.
            auto number = number_on_line(last_state, inner["line"], inner["name"]);
            // A step that finds no number is recorded as a failure but still sent, unchanged. A
            // step that finds one is rebuilt with just its action and target, so its other keys do
            // not reach the tool.
            if (!number) failures.push_back("no element on the line " + inner["line"].get<std::string>());
            else inner = Json{{"action", inner["action"]}, {"target", *number}};
          }
      auto reply = computer::call_app_tool(state, tool, args);
      // Runs after failed calls as well, since the reply is not looked at until the next line.
      if (server) server->after_call(state);
      // Failures are collected rather than asserted, so the rest of the script still plays and the
      // caller decides what they mean.
      if (reply.error) failures.push_back(tool + ": " + reply.text);
      if (tool == "get_app_state") last_state = reply.text;
    }
  }
};

// Grades every task twice: before the script, where the goal must not be met yet, and after it.
// Without the first check a task that starts solved would pass with a script that does nothing.
TEST(Bench, EveryTaskStartsUnsolvedAndItsScriptSolvesIt) {
  auto tasks = bench_tasks();
  ASSERT_FALSE(tasks.empty());
  std::size_t solved = 0;
  for (const auto& task : tasks) {
    SCOPED_TRACE(task.id);
    EXPECT_FALSE(task.goal.empty());
    BenchSession session = start_bench_session(task);
    if (task.id != "mail-bulk-archive" && task.id != "env-window-deploy" && task.id != "board-drag") {  // these two retitle their window
      EXPECT_EQ(session.app->at(0).name, task.id);
    }
    EXPECT_EQ(session.app->process_name, "Bench");
    EXPECT_FALSE(session.done()) << "starts in its goal";
    EXPECT_TRUE(session.front_kept());
    Json script = task.script();
    ASSERT_TRUE(script.is_array());
    // The agent begins with an empty `last_state`, so a script has to open with a read before line
    // lookups can find anything.
    EXPECT_EQ(script.front(), (Json{{"tool", "get_app_state"}}));

    computer::AppToolState state;
    // The session and the tools share this one app, so what the tool calls change is what
    // `session.done()` judges below.
    SharedApp app = session.app;
    state.bench = computer::BenchApp{task.id, [app] { return new_sim_session(app); }};
    ScriptedAgent agent{state, nullptr, task.id, {}, {}};
    agent.play(script);
    // The streamed message is evaluated only when the expectation fails, so `front()` is never
    // called on an empty list.
    EXPECT_TRUE(agent.failures.empty()) << agent.failures.front();
    EXPECT_TRUE(session.done());
    EXPECT_TRUE(session.front_kept());
    if (session.done()) ++solved;
  }
  std::printf("bench score: %zu of %zu tasks solved by their reference scripts\n", solved, tasks.size());
}

// Ids match exactly: another case, a blank at either end, an empty id or a mere prefix finds
// nothing.
TEST(Bench, LookupIsExact) {
  EXPECT_TRUE(find_bench_task("slider"));
  for (const char* id : {"Slider", "slider ", " slider", "", "slide"}) EXPECT_FALSE(find_bench_task(id)) << id;
  auto tasks = bench_tasks();
  std::vector<std::string> ids;
  for (const auto& t : tasks) ids.push_back(t.id);
  // Pins the order as well as the set of ids, because the check on `hard` below goes by position.
  EXPECT_EQ(ids, (std::vector<std::string>{"fill-form",         "checkbox",         "radio-group",      "slider",
                                            "stepper",           "tab-view",         "table-row",        "sheet",
                                            "password",          "text-view",        "segmented",        "combo-box",
                                            "row-button",        "invoice-ledger",   "contact-to-order", "prefs-hunt",
                                            "export-wizard",     "timesheet-total",  "cable-shop",       "note-move-menu",
                                            "file-new-tab",      "stock-reorder",    "order-refund",     "ticket-escalate",
                                            "host-drain",        "incident-postmortem", "env-window-deploy", "board-drag",
                                            "mail-bulk-archive"}));
  // Positions 0 to 12, fill-form to row-button, are not hard; from invoice-ledger at 13 onward all
  // are. Adding a task before that point means moving this number along with the list above.
  for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(tasks[i].hard, i >= 13) << tasks[i].id;
  // `regex_match` needs the whole id to fit: lower-case words joined by single hyphens, with no
  // digits and no hyphen at either end.
  for (const auto& t : tasks) EXPECT_TRUE(std::regex_match(t.id, std::regex("[a-z]+(-[a-z]+)*"))) << t.id;
}

// Acts on a task's fresh app by widget names, then asks its check.
struct Case {
  const char* task;
  const char* what;
  std::function<void(SimApp&)> act;
  bool done;
};

// An empty optional from `press` means success. ASSERT_EQ only leaves this helper, so after a
// failure the calling case still goes on to its next step. It also requires the helper to return
// void.
void press_named(SimApp& a, const char* name) { ASSERT_EQ(press(a, a.find(name)), std::nullopt) << name; }
void type_named(SimApp& a, const char* name, const char* text) { ASSERT_EQ(set_text(a, a.find(name), text), std::nullopt) << name; }

TEST(Bench, ChecksAcceptOnlyTheGoal) {
  const std::vector<Case> cases = {
      {"fill-form", "empty fields", [](SimApp& a) { press_named(a, "Save"); }, false},
      {"fill-form", "edited after saving",
       [](SimApp& a) {
         // The goal stays met although Name is changed after Save, so the check has to go by what
         // was saved and not by what the field holds at the end.
         type_named(a, "Name", "Isaura");
         type_named(a, "Email", "isaura@example.org");
         press_named(a, "Save");
         type_named(a, "Name", "Other");
       },
       true},
      {"table-row", "nothing selected", [](SimApp& a) { press_named(a, "Open"); }, false},
      {"table-row", "two rows selected",
       [](SimApp& a) {
         NodeId table = a.find("Fruit");
         // Selects the first two rows by writing `on` directly. The wanted row being among them is
         // not enough when Open is pressed.
         a.at(a.at(table).children[0]).on = a.at(a.at(table).children[1]).on = true;
         press_named(a, "Open");
       },
       false},
      {"sheet", "OK while hidden is refused", [](SimApp& a) { EXPECT_TRUE(press(a, a.find("OK")).has_value()); }, false},
      {"sheet", "rename twice keeps it shown",
       [](SimApp& a) {
         // The second press must not toggle the sheet away: the field and OK are used right after
         // it, and a hidden OK refuses a press.
         press_named(a, "Rename\u2026");
         press_named(a, "Rename\u2026");
         type_named(a, "New name", "Draft 2");
         press_named(a, "OK");
       },
       true},
      {"password", "wrong, then right",
       [](SimApp& a) {
         // A wrong attempt leaves "Wrong" in the status but does not spoil the task; the right
         // password afterwards still solves it.
         type_named(a, "Password", "nope");
         press_named(a, "Unlock");
         EXPECT_EQ(a.at(a.find("status")).text, "Wrong");
         type_named(a, "Password", "r4mvoe");
         press_named(a, "Unlock");
       },
       true},
      {"stepper", "two steps up", [](SimApp& a) {
         // Goes through `step` instead of writing the number, so the "count" label has to follow
         // the value as well.
         ASSERT_EQ(step(a, a.find("Copies"), true), std::nullopt);
         ASSERT_EQ(step(a, a.find("Copies"), true), std::nullopt);
         EXPECT_EQ(a.at(a.find("count")).text, "Copies: 3");
       }, true},
      {"stepper", "3.5 is not 3", [](SimApp& a) { a.at(a.find("Copies")).number = 3.5; }, false},
      {"text-view", "carriage return", [](SimApp& a) { type_named(a, "Notes", "First line\r\nSecond line"); }, false},
      {"row-button", "wrong row", [](SimApp& a) { press(a, a.at(a.find("item Widget")).parent.value() + 2); }, false},
      {"tab-view", "hidden until the tab opens", [](SimApp& a) { EXPECT_TRUE(press(a, a.find("Debug logging")).has_value()); }, false},
  };
  // Each case gets a session of its own, so nothing an earlier case did can help or hinder a later
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.task) + ": " + c.what);
    auto task = find_bench_task(c.task);
    ASSERT_TRUE(task);
    BenchSession session = start_bench_session(*task);
    c.act(*session.app);
    EXPECT_EQ(session.done(), c.done);
  }
  auto slider = find_bench_task("slider");
  // The accepted range is half open, from 74.5 up to but not including 75.5, the values that round
  // to 75. NaN must fail too: a check written as "not below and not above" would let it through,
  // because every ordered comparison with NaN is false.
  for (auto [value, want] : std::vector<std::pair<double, bool>>{{74.5, true}, {75.49, true}, {74.49, false}, {75.5, false}, {NAN, false}}) {
    BenchSession session = start_bench_session(*slider);
    session.app->at(session.app->find("Volume")).number = value;
    EXPECT_EQ(session.done(), want) << value;
  }
}

// Covers the outcomes of `from_environment`: a server for a known task, an error text for an
// unknown one, and an empty optional when the variable is empty. The last block shows that a
// failed status write does not stop the serving.
TEST(BenchServe, StatusFileAfterEveryCallAndUnknownTasks) {
  testing::TempDir dir("bm-bench");
  std::string status_path = (dir / "status.json").string();
  {
    testing::ScopedEnv status("BRINDLEMOR_ZOR_BENCH_STATUS", status_path.c_str());
    testing::ScopedEnv task("BRINDLEMOR_ZOR_BENCH", "checkbox");
    computer::AppToolState state;
    testing::LogSince log;
    auto opened = BenchServer::from_environment(state);
    ASSERT_TRUE(std::holds_alternative<std::optional<BenchServer>>(opened));
    auto& server = *std::get<std::optional<BenchServer>>(opened);
    EXPECT_TRUE(log.has("serving bench task checkbox"));
    ASSERT_TRUE(state.bench);
    EXPECT_EQ(computer::call_app_tool(state, "list_apps", Json::object()).text, "checkbox\tpid 1");
    // This call did not go through the scripted agent, so the server has to be told by hand. It
    // becomes call 1 in the status.
    server.after_call(state);
    EXPECT_EQ(read_file(status_path), R"({"task":"checkbox","done":false,"front_kept":true,"calls":1})");
    // The app name differs from the task id in case and is still found, unlike the task lookup,
    // which is exact. The script adds two calls to the one above, which gives the 3 expected
    // below.
    ScriptedAgent agent{state, &server, "CheckBox", {}, {}};
    agent.play(find_bench_task("checkbox")->script());
    EXPECT_TRUE(agent.failures.empty());
    EXPECT_EQ(read_file(status_path), R"({"task":"checkbox","done":true,"front_kept":true,"calls":3})");
    EXPECT_FALSE(std::filesystem::exists(status_path + ".part"));
  }
  for (const char* id : {"Checkbox", "checkbox "}) {
    testing::ScopedEnv task("BRINDLEMOR_ZOR_BENCH", id);
    computer::AppToolState state;
    testing::LogSince log;
    auto opened = BenchServer::from_environment(state);
    // The variant holds a string only when starting was refused, and `state.bench` must then stay
    // unset so that no half-opened task is served.
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_EQ(std::get<std::string>(opened), std::string("no bench task named ") + id);
    EXPECT_TRUE(log.has(std::string("app MCP server refused to start: no bench task named ") + id));
    EXPECT_FALSE(state.bench);
  }
  {
    // An empty variable counts as no task asked for, which is not an error: the variant holds the
    // optional, and the optional is empty.
    testing::ScopedEnv task("BRINDLEMOR_ZOR_BENCH", "");
    computer::AppToolState state;
    auto opened = BenchServer::from_environment(state);
    ASSERT_TRUE(std::holds_alternative<std::optional<BenchServer>>(opened));
    EXPECT_FALSE(std::get<std::optional<BenchServer>>(opened));
  }
  {
    // The directory "missing" is never created, so both writes fail. Each failure is logged, not
    // just the first, and the call count still reaches 2.
    std::string unwritable = (dir / "missing" / "status.json").string();
    testing::ScopedEnv status("BRINDLEMOR_ZOR_BENCH_STATUS", unwritable.c_str());
    testing::ScopedEnv task("BRINDLEMOR_ZOR_BENCH", "slider");
    computer::AppToolState state;
    auto opened = BenchServer::from_environment(state);
    auto& server = *std::get<std::optional<BenchServer>>(opened);
    testing::LogSince log;
    server.after_call(state);
    server.after_call(state);
    EXPECT_EQ(log.count("app-mcp could not write the bench status"), 2u);
    EXPECT_EQ(server.status(state)["calls"], 2);
  }
}

}  // namespace
}  // namespace bm::sim
