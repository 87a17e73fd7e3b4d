/*
 * Calls the window's commands through the dispatcher and checks the JSON answers, exact error
 * texts, log lines and files that result. The fixture registers the commands, clears the program
 * arguments and deletes the consent record before each test, then tests either call the dispatcher
 * directly or, for page events, go through the gate and wait for a callback. The data folder, log
 * file, program arguments and language belong to the process and not to the fixture. Tests
 * therefore remove the files they depend on, and measure the log's length before a call so that
 * they search only what was added.
 */
#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "system/memory_today.h"
#include "system/time.h"

#include <fstream>
#include <future>
#include <optional>

#include "commands/gate.h"
#include "commands/registry.h"
#include "hub/hub_folders.h"
#include "mission/after_merge/landing_records.h"
#include "reliability/reporting.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "run_modes.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "system/app_settings.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

// Reads in binary so that the length of one result is a valid byte offset into a later one. A log
// that does not exist yet gives an empty string, hence offset 0.
std::string log_text() {
  std::ifstream in(system::log_dir() / "brindlemor.log", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    // Program arguments outlive a test: one test below ends with --measure set, which would
    // otherwise carry over into the next.
    set_program_args({});
    // Without this file no consent is recorded, which is the starting state the permission and
    // event tests rely on. Removing a missing file is no error.
    std::filesystem::remove(system::data_dir() / "reporting.json");
  }
  shell::CommandResult call(std::string_view name, const Json& args) { return dispatcher.call(name, args); }
  // Declared before the dispatcher, which is built from it: members are constructed in this order
  // and destroyed in reverse, so the pool outlives its user.
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(CommandsTest, UiLogWritesAcceptedLinesUnderTheirArea) {
  Json lines = Json::array();
  // The area is trimmed, and the carriage return and the line feed each become one space, so the
  // log shows two spaces between the words.
  lines.push_back({{"area", " board "}, {"text", "first\r\nline"}});
  lines.push_back({{"area", "UI"}, {"text", "upper-case area is skipped"}});
  lines.push_back({{"area", ""}, {"text", "empty area is skipped"}});
  lines.push_back({{"area", "9lives"}, {"text", "must start with a letter"}});
  // This area is valid, but the text is nothing but white space, so no line is written for it.
  lines.push_back({{"area", "ui"}, {"text", " \n\r "}});
  lines.push_back({{"area", "measure"}, {"text", std::string(600, 'x')}});
  size_t before = log_text().size();
  ASSERT_EQ(call("ui_log", {{"lines", lines}}).value(), Json(nullptr));
  std::string written = log_text().substr(before);
  EXPECT_NE(written.find(" board: first  line\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("skipped"), std::string::npos);
  EXPECT_EQ(written.find("must start"), std::string::npos);
  // The line feed directly after 500 characters proves the cut: 600 were sent, and a longer run of
  // x would not match.
  EXPECT_NE(written.find(" measure: " + std::string(500, 'x') + "\n"), std::string::npos);
  // Of six entries only board and measure are accepted. Two line feeds also show that no break
  // from a text reached the log.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);

  Json many = Json::array();
  for (int i = 0; i < 41; ++i) many.push_back({{"area", "many"}, {"text", fmt::format("line {}", i)}});
  before = log_text().size();
  ASSERT_TRUE(call("ui_log", {{"lines", many}}));
  written = log_text().substr(before);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 40);
  EXPECT_EQ(written.find("line 40"), std::string::npos);
}

TEST_F(CommandsTest, SideFootAnswersTodaysMomentumAndTheProgramsMemory) {
  const auto data = system::data_dir();
  // The zeros expected below hold only when no earlier test has left momentum behind.
  std::filesystem::remove(data / "momentum.json");
  auto fresh = call("side_foot", Json::object());
  ASSERT_TRUE(fresh) << fresh.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : fresh->items()) keys.push_back(key);
  // Vectors compare in order, so a moved key fails here just as a missing or additional one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"missions", "merged", "workflows", "streak", "missionTotal", "workflowTotal",
                                            "mergeTotal", "minutesToday", "memory", "largest", "memoryAlarm", "cpu"}));
  for (const char* key : {"missions", "merged", "workflows", "streak", "missionTotal", "workflowTotal", "mergeTotal"})
    EXPECT_EQ((*fresh)[key], 0) << key;
  EXPECT_GT((*fresh)["memory"].get<std::uint64_t>(), 0u);
  ASSERT_TRUE((*fresh)["largest"].is_array());
  // Element 1 of largest is one part's amount, which the total has to cover.
  EXPECT_GE((*fresh)["memory"].get<std::uint64_t>(), (*fresh)["largest"][1].get<std::uint64_t>());
  EXPECT_TRUE((*fresh)["memoryAlarm"] == "none" || (*fresh)["memoryAlarm"] == "heavy" ||
              (*fresh)["memoryAlarm"] == "warning" || (*fresh)["memoryAlarm"] == "critical");

  // Two landings today, one merged, and one yesterday: the watchdogs' own writer.
  auto today = mission::local_date_today();
  mission::record_momentum(data, std::nullopt, true, today, 0);
  mission::record_momentum(data, std::nullopt, false, today, 0);
  // Yesterday is written after today, so the streak must come from the dates and not from the
  // order of writing.
  mission::record_momentum(data, std::nullopt, true, mission::day_before(today), 0);
  auto foot = call("side_foot", Json::object());
  ASSERT_TRUE(foot) << foot.error();
  // Missions and merged count today alone, giving 2 and 1. The totals add yesterday's merged
  // landing, giving 3 and 2, and the two days in a row make a streak of 2.
  EXPECT_EQ((*foot)["missions"], 2);
  EXPECT_EQ((*foot)["merged"], 1);
  EXPECT_EQ((*foot)["streak"], 2);
  EXPECT_EQ((*foot)["missionTotal"], 3);
  EXPECT_EQ((*foot)["mergeTotal"], 2);
  std::filesystem::remove(data / "momentum.json");
}

TEST_F(CommandsTest, ArgumentsAreReadWithTheFrameworksTexts) {
  // Each row pairs a bad call with its whole error text. A missing key, a wrong type and a missing
  // field inside a list element are worded differently, and an array passed in place of the
  // argument object reads as a missing key.
  struct {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"ui_log", Json::object(), "invalid args `lines` for command `ui_log`: command ui_log missing required key lines"},
      {"ui_log", {{"lines", 5}}, "invalid args `lines` for command `ui_log`: invalid type: integer `5`, expected a sequence"},
      {"ui_log", {{"lines", {{{"area", "a"}}}}}, "invalid args `lines` for command `ui_log`: missing field `text`"},
      {"mac_permissions_request", {{"id", true}},
       "invalid args `id` for command `mac_permissions_request`: invalid type: boolean `true`, expected a string"},
      {"mac_permissions_finish", {{"reportingConsent", "yes"}},
       "invalid args `reportingConsent` for command `mac_permissions_finish`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"mac_permissions_finish", Json::array(),
       "invalid args `reportingConsent` for command `mac_permissions_finish`: command mac_permissions_finish missing "
       "required key reportingConsent"},
  };
  for (const auto& c : cases) {
    // The assertion that follows ends the test on an unexpected success, so error() is read only
    // from a refused call.
    auto result = call(c.command, c.args);
    ASSERT_FALSE(result.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(CommandsTest, PermissionsScreenFollowsTheConsentRecord) {
  Json before = call("mac_permissions_status", Json::object()).value();
  // Comparing the dumped text fixes the order of the keys as well as their values. The screen is
  // to be shown because consent is missing, with no permission rows on this platform.
  EXPECT_EQ(before.dump(), R"({"macos":false,"reportingAccepted":false,"show":true,"reason":null,"lost":[],)"
                           R"("rows":[],"downloadsFallback":""})");
  EXPECT_EQ(call("mac_permissions_request", {{"id", "screen"}}).value()["show"], false);
  // Answering no is an error and not a saved refusal: the record must still be absent afterwards.
  EXPECT_EQ(call("mac_permissions_finish", {{"reportingConsent", false}}).error(),
            "Diagnostics consent is required to start Brindlemor.");
  EXPECT_FALSE(std::filesystem::exists(system::data_dir() / "reporting.json"));

  // With --smoke the same answer is accepted but must leave no record on disk.
  set_program_args({"--smoke"});
  Json smoke = call("mac_permissions_finish", {{"reportingConsent", true}}).value();
  EXPECT_FALSE(std::filesystem::exists(system::data_dir() / "reporting.json"));
  EXPECT_EQ(smoke["reportingAccepted"], true);  // a smoke run counts as consent
  // The arguments have to be cleared before the next call, since a smoke run would again write
  // nothing and the last check would find no consent.
  set_program_args({});

  Json after = call("mac_permissions_finish", {{"reportingConsent", true}}).value();
  EXPECT_EQ(after["reportingAccepted"], true);
  EXPECT_EQ(after["show"], false);
  // A separate status call shows that the consent was kept, not merely echoed in the answer to
  // finish.
  EXPECT_EQ(call("mac_permissions_status", Json::object()).value()["reportingAccepted"], true);
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

TEST_F(CommandsTest, HomeInfoHoldsTheStartUpFactsInOrder) {
  // A null value keeps the variable unset for this scope, so the environment the tests are started
  // from cannot change the answer.
  testing::ScopedEnv project("BRINDLEMOR_MEASURE_PROJECT", nullptr);
  testing::ScopedEnv clone("BRINDLEMOR_SMOKE_CLONE", nullptr);
  testing::ScopedEnv wheel("BRINDLEMOR_MEASURE_WHEEL", nullptr);
  Json info = call("home_info", Json::object()).value();
  std::vector<std::string> keys;
  for (const auto& [key, _] : info.items()) keys.push_back(key);
  // These are the keys of a plain start. Those for a smoke or measure run, such as smokeClone and
  // measureDesk, appear only in the later steps.
  EXPECT_EQ(keys, (std::vector<std::string>{"home", "user", "language", "platform", "measure", "measureProject",
                                            "measureWheel", "measureReal", "openAlerts"}));
  EXPECT_EQ(info["home"], system::data_dir().string());
  EXPECT_EQ(info["user"], "Me");
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["measureProject"], nullptr);
  // The start of the window is the day's first memory reading.
  auto today = system::read_memory_today(system::data_dir(), static_cast<double>(system::unix_time_ms()) / 1000.0);
  // The assertion guards the dereferences below: with no reading stored, peak would be empty.
  ASSERT_TRUE(today.peak);
  EXPECT_GT(today.peak->total, 0u);
  EXPECT_FALSE(today.peak->process);

  set_program_args({"--smoke-lang"});
  // This sets the variable that the guard above holds unset. Guards are undone in reverse order,
  // so the value from before the test comes back last.
  testing::ScopedEnv clone_set("BRINDLEMOR_SMOKE_CLONE", "https://example.invalid/r.git");
  info = call("home_info", Json::object()).value();
  EXPECT_EQ(info["smoke"], "lang");
  EXPECT_EQ(info["smokeClone"], "https://example.invalid/r.git");
  EXPECT_FALSE(info.contains("smokeLeft"));

  // Replaces the argument list, so --smoke-lang no longer applies from here on.
  set_program_args({"--measure"});
  testing::ScopedEnv desk("BRINDLEMOR_MEASURE_DESK", "files,changes");
  testing::ScopedEnv visible("BRINDLEMOR_MEASURE_VISIBLE_UNFOCUSED", "1");
  testing::ScopedEnv full("BRINDLEMOR_MEASURE_FULL_SCREEN", "yes");
  testing::ScopedEnv longer("BRINDLEMOR_MEASURE_LONG", " +900 ");
  info = call("home_info", Json::object()).value();
  EXPECT_EQ(info["measure"], true);
  // The comma-separated text becomes a list. Two plain strings in braces build a JSON array here,
  // not a key with its value.
  EXPECT_EQ(info["measureDesk"], (Json{"files", "changes"}));
  EXPECT_EQ(info["measureReal"], true);
  // The variable says 900 but the answer is 300, so the requested length is not passed on
  // unchanged.
  EXPECT_EQ(info["measureLong"], 300);
}

// The window's language is the one home_info names: the user's choice in the settings
// counts at once, and a program started later with that settings file speaks it too.
TEST_F(CommandsTest, HomeInfoAnswersTheLanguageTheUserChose) {
  // The last step shows that BRINDLEMOR_LANGUAGE wins over the saved choice, so a value left in
  // the environment would hide what the settings do.
  testing::ScopedEnv first("BRINDLEMOR_LANGUAGE", nullptr);
  testing::ScopedEnv second("BRINDLEMOR_LANG", nullptr);
  const auto data = system::data_dir();
  std::filesystem::remove(data / "settings.json");
  // A destructor does the clean-up because a failed ASSERT returns from the test early. Without it
  // a Korean choice would reach later tests that expect the user to be called "Me".
  struct Forget {
    ~Forget() {
      system::set_process_language(std::nullopt);
      std::filesystem::remove(system::data_dir() / "settings.json");
    }
  } forget;
  // Repeats the start of a program: the saved language is read once and handed to the process.
  // With the file just removed there is no saved choice, so the system's locale applies.
  system::set_process_language(system::saved_ui_language(data));
  const std::string locale = system::system_locale().value_or("");
  // On a Korean locale the switch to "ko" below would prove nothing and the user would not be
  // "Me", so the test stops here.
  ASSERT_FALSE(system::ui_is_korean()) << "the test's own locale is Korean: " << locale;
  EXPECT_EQ(call("home_info", Json::object()).value()["language"], locale);

  ASSERT_TRUE(call("app_setting_set_user", {{"name", "language"}, {"value", "ko"}}));
  Json info = call("home_info", Json::object()).value();
  EXPECT_EQ(info["language"], "ko");
  // The user's display name follows the language, so it must change in the same answer.
  EXPECT_EQ(info["user"], "나");
  EXPECT_TRUE(system::ui_is_korean());

  // A new process knows only the file; it starts in the saved language.
  system::set_process_language(std::nullopt);
  // The file still says "ko", yet the locale is answered: home_info goes by the language held in
  // the process and does not read the file again.
  EXPECT_EQ(call("home_info", Json::object()).value()["language"], locale);
  system::set_process_language(system::saved_ui_language(data));
  EXPECT_EQ(call("home_info", Json::object()).value()["language"], "ko");

  // An agent's change is saved for the next start; the window keeps the user's language.
  ASSERT_TRUE(system::request_setting_change(data, "language", "Japanese", "agent"));
  EXPECT_EQ(call("home_info", Json::object()).value()["language"], "ko");

  // The user's choice of a named language, and then of the system's, each count at once.
  ASSERT_TRUE(call("app_setting_set_user", {{"name", "language"}, {"value", "de"}}));
  EXPECT_EQ(call("home_info", Json::object()).value()["language"], "de");
  // The value "system" takes the choice back, so language and user name return to what they were
  // at the start.
  ASSERT_TRUE(call("app_setting_set_user", {{"name", "language"}, {"value", "system"}}));
  info = call("home_info", Json::object()).value();
  EXPECT_EQ(info["language"], locale);
  EXPECT_EQ(info["user"], "Me");

  // A variable set for the program still comes first.
  ASSERT_TRUE(call("app_setting_set_user", {{"name", "language"}, {"value", "ko"}}));
  // "ko" was chosen just before, so "ja" can only come from the variable.
  testing::ScopedEnv named("BRINDLEMOR_LANGUAGE", "ja");
  EXPECT_EQ(call("home_info", Json::object()).value()["language"], "ja");
}

TEST_F(CommandsTest, ProjectsListsTheHubsAndTheProjectsFolderIsShownFromHome) {
  // Hubs from other tests would be listed too. A missing hub folder must give an empty list and
  // not an error.
  std::filesystem::remove_all(system::data_dir() / "hub");
  EXPECT_EQ(call("projects", Json::object()).value(), Json::array());

  bm::testing::TempDir work;
  auto shop = work / "shop";
  std::filesystem::create_directories(shop);
  auto hub = hub::hub_folder_name(shop, system::data_dir(), "");
  ASSERT_TRUE(hub::create_hub_folder(hub, shop));
  Json list = call("projects", Json::object()).value();
  ASSERT_EQ(list.size(), 1u);
  // The key is the last part of the hub folder's path, while the name is the last part of the
  // project's own path.
  EXPECT_EQ(list[0]["key"], hub.filename().string());
  EXPECT_EQ(list[0]["name"], "shop");
  EXPECT_EQ(list[0]["path"], shop.string());

  {
    // The inner block ends this guard before the variable is given a value below. Unset, the
    // default folder is shown with ~ for the home folder.
    testing::ScopedEnv unset("BRINDLEMOR_PROJECTS", nullptr);
    EXPECT_EQ(call("projects_home", Json::object()).value(), "~/Brindlemor/projects");
  }
  // The spaces around the path must be trimmed from the answer.
  testing::ScopedEnv custom("BRINDLEMOR_PROJECTS", "  /srv/code  ");
  EXPECT_EQ(call("projects_home", Json::object()).value(), "/srv/code");
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

// The page's named events through the gate and the pool, as the window invokes them.
class ReportingEventTest : public CommandsTest {
 protected:
  void TearDown() override { set_program_args({}); }
  // Turns the callback into a plain return value: the callback settles the promise, and get()
  // blocks the test until that has happened.
  shell::CommandResult invoke(const Json& args) {
    std::promise<shell::CommandResult> settled;
    auto answer = settled.get_future();
    EXPECT_TRUE(guarded_invoke(dispatcher, "reporting_event", args,
                               [&settled](shell::CommandResult r) { settled.set_value(std::move(r)); }));
    return answer.get();
  }
  // Reads the settings from disk on each call, so it sees what was stored. Counts are kept by day
  // and then by event name, and a missing day or name counts as 0.
  static std::uint32_t count_of(const std::string& event) {
    auto days = reliability::read_reporting_settings(system::data_dir()).days;
    auto today = days.find(reliability::reporting_day_today());
    if (today == days.end()) return 0;
    auto it = today->second.find(event);
    return it == today->second.end() ? 0 : it->second;
  }
};

TEST_F(ReportingEventTest, EventsAreCountedOnlyOnceConsentIsGiven) {
  auto refused = invoke({{"name", "open.mail"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Diagnostics consent is required to start Brindlemor.");
  EXPECT_EQ(count_of("open.mail"), 0u);

  ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
  // Taken after consent is recorded, so the searches below cover only what is logged from here on.
  std::size_t before = log_text().size();
  // The stored name can differ from the one sent: error.network also raises error.network.src.ui.
  // An open event outside the list is answered normally but only logged, and an unknown name
  // leaves no count.
  static const struct {
    const char* name;
    const char* counted;  // the name whose count rises, or none
    const char* logged;   // a line the event leaves, or none
  } cases[] = {
      {"open.mail", "open.mail", "recorded open.mail from source ui"},
      {"error.network", "error.network.src.ui", "recorded error.network from source ui"},
      {"ui.click", "ui.click", nullptr},
      {"error.javascript.uncaught.typeerror", "error.javascript.uncaught.typeerror", nullptr},
      {"open.settings", nullptr, "dropped an open event with an area outside the fixed list"},
      {"made.up", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto answer = invoke({{"name", c.name}});
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, Json(nullptr)) << c.name;
    // Counts start from nothing because SetUp removed the file, and no counted name occurs twice
    // in the table, so 1 is exact.
    if (c.counted) EXPECT_EQ(count_of(c.counted), 1u) << c.name;
    if (c.logged) EXPECT_NE(log_text().find(c.logged, before), std::string::npos) << c.name;
  }
  // The table checked the count that carries the source; the plain name has to rise along with it.
  EXPECT_EQ(count_of("error.network"), 1u);
  EXPECT_EQ(count_of("made.up"), 0u);
  EXPECT_EQ(invoke(Json::object()).error(),
            "invalid args `name` for command `reporting_event`: command reporting_event missing required key name");
}

TEST_F(ReportingEventTest, ASmokeRunAnswersAndCountsNothing) {
  // Consent is given first, so the zero count below can only be due to --smoke.
  ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
  set_program_args({"--smoke"});
  auto answer = invoke({{"name", "open.board"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(count_of("open.board"), 0u);
}

}  // namespace
}  // namespace bm::app::commands
