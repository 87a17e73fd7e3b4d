#include <gtest/gtest.h>

#include <fstream>

#include "commands/registry.h"
#include "run_modes.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

std::string log_text() {
  std::ifstream in(system::log_dir() / "brindlemor.log", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    set_program_args({});
    std::filesystem::remove(system::data_dir() / "reporting.json");
  }
  shell::CommandResult call(std::string_view name, const Json& args) { return dispatcher.call(name, args); }
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(CommandsTest, UiLogWritesAcceptedLinesUnderTheirArea) {
  Json lines = Json::array();
  lines.push_back({{"area", " board "}, {"text", "first\r\nline"}});
  lines.push_back({{"area", "UI"}, {"text", "upper-case area is skipped"}});
  lines.push_back({{"area", ""}, {"text", "empty area is skipped"}});
  lines.push_back({{"area", "9lives"}, {"text", "must start with a letter"}});
  lines.push_back({{"area", "ui"}, {"text", " \n\r "}});
  lines.push_back({{"area", "measure"}, {"text", std::string(600, 'x')}});
  size_t before = log_text().size();
  ASSERT_EQ(call("ui_log", {{"lines", lines}}).value(), Json(nullptr));
  std::string written = log_text().substr(before);
  EXPECT_NE(written.find(" board: first  line\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("skipped"), std::string::npos);
  EXPECT_EQ(written.find("must start"), std::string::npos);
  EXPECT_NE(written.find(" measure: " + std::string(500, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);

  Json many = Json::array();
  for (int i = 0; i < 41; ++i) many.push_back({{"area", "many"}, {"text", fmt::format("line {}", i)}});
  before = log_text().size();
  ASSERT_TRUE(call("ui_log", {{"lines", many}}));
  written = log_text().substr(before);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 40);
  EXPECT_EQ(written.find("line 40"), std::string::npos);
}

TEST_F(CommandsTest, ArgumentsAreReadWithTheFrameworksTexts) {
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
    auto result = call(c.command, c.args);
    ASSERT_FALSE(result.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(CommandsTest, PermissionsScreenFollowsTheConsentRecord) {
  Json before = call("mac_permissions_status", Json::object()).value();
  EXPECT_EQ(before.dump(), R"({"macos":false,"reportingAccepted":false,"show":true,"reason":null,"lost":[],)"
                           R"("rows":[],"downloadsFallback":""})");
  EXPECT_EQ(call("mac_permissions_request", {{"id", "screen"}}).value()["show"], false);
  EXPECT_EQ(call("mac_permissions_finish", {{"reportingConsent", false}}).error(),
            "Diagnostics consent is required to start Brindlemor.");
  EXPECT_FALSE(std::filesystem::exists(system::data_dir() / "reporting.json"));

  set_program_args({"--smoke"});
  Json smoke = call("mac_permissions_finish", {{"reportingConsent", true}}).value();
  EXPECT_FALSE(std::filesystem::exists(system::data_dir() / "reporting.json"));
  EXPECT_EQ(smoke["reportingAccepted"], true);  // a smoke run counts as consent
  set_program_args({});

  Json after = call("mac_permissions_finish", {{"reportingConsent", true}}).value();
  EXPECT_EQ(after["reportingAccepted"], true);
  EXPECT_EQ(after["show"], false);
  EXPECT_EQ(call("mac_permissions_status", Json::object()).value()["reportingAccepted"], true);
}

}  // namespace
}  // namespace bm::app::commands
