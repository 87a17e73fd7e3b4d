/*
 * Sends named commands through guarded_invoke and checks whether they run, are refused for want of
 * consent, or are reported as not found. The commands are stubs that bump a shared run counter, so
 * a refusal can be told from a command that ran and failed. Tests begin with no program arguments
 * and no consent record, then record consent or set arguments before they call, because the gate's
 * answer depends on both at the time of the call.
 */
#include "commands/gate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>

#include "reliability/reporting.h"
#include "run_modes.h"
#include "shell/work_pool.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {

using shell::Arm;
using shell::CommandResult;
using shell::CommandRow;

// Commands that record that they ran.
std::atomic<int> g_runs{0};
// The names matter, since the gate decides by them: home_info and ui_log pass before consent,
// create_project has a usage event, and projects is an ordinary command.
const CommandRow kRows[] = {
    {"home_info", "",
     [](const Json&) -> CommandResult {
       ++g_runs;
       return Json("home");
     },
     Arm::in_place},
    {"ui_log", "",
     [](const Json&) -> CommandResult {
       ++g_runs;
       return Json(nullptr);
     },
     Arm::in_place},
    {"create_project", "",
     [](const Json&) -> CommandResult {
       ++g_runs;
       return std::unexpected("There is no such project.");
     },
     Arm::in_place},
    {"projects", "",
     [](const Json&) -> CommandResult {
       ++g_runs;
       return Json::array();
     },
     Arm::in_place},
};

// reply stays empty when the callback was never called, which separates an unknown command from
// one answered with an error.
struct Outcome {
  bool handled;
  std::optional<CommandResult> reply;
};

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_program_args({});
    std::filesystem::create_directories(system::data_dir());
    // Consent recorded by an earlier test lives in this file and would open the gate here.
    std::filesystem::remove(system::data_dir() / "reporting.json");
    dispatcher.add(kRows);
    g_runs = 0;
  }
  void TearDown() override { set_program_args({}); }

  Outcome call(std::string_view name) {
    Outcome o;
    // The callback writes to a local, so the reply must arrive before guarded_invoke returns, as
    // it does for the in_place rows.
    o.handled = guarded_invoke(dispatcher, name, Json::object(), [&](CommandResult r) { o.reply = std::move(r); });
    return o;
  }
  void consent() { ASSERT_TRUE(reliability::record_consent(system::data_dir(), true)); }
  uint32_t count_of(const std::string& event) {
    uint32_t total = 0;
    for (const auto& [day, counts] : reliability::read_reporting_settings(system::data_dir()).days)
      if (auto it = counts.find(event); it != counts.end()) total += it->second;
    return total;
  }

  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

// home_infos is one letter longer and ui_lo one letter shorter than an allowed name, so a prefix
// match in either direction would fail here.
TEST_F(GateTest, BeforeConsentOnlyTheAllowListRuns) {
  struct {
    const char* name;
    bool runs;
  } cases[] = {
      {"home_info", true}, {"ui_log", true},  {"home_infos", false}, {"ui_lo", false},
      {"projects", false}, {"no_such", false},
  };
  for (const auto& c : cases) {
    g_runs = 0;
    Outcome o = call(c.name);
    EXPECT_TRUE(o.handled) << c.name;  // refused names are handled, never "not found"
    ASSERT_TRUE(o.reply.has_value()) << c.name;
    if (c.runs) {
      EXPECT_TRUE(o.reply->has_value()) << c.name;
      EXPECT_EQ(g_runs, 1) << c.name;
    } else {
      EXPECT_EQ(o.reply->error(), "Diagnostics consent is required to start Brindlemor.") << c.name;
      EXPECT_EQ(g_runs, 0) << c.name;
    }
  }
}

TEST_F(GateTest, AfterConsentEverythingPassesAndUnknownNamesAreNotHandled) {
  consent();
  EXPECT_TRUE(call("projects").reply->has_value());
  Outcome unknown = call("no_such");
  EXPECT_FALSE(unknown.handled);
  EXPECT_FALSE(unknown.reply.has_value());

  // A record that no longer shows consent closes the gate again at the next call.
  std::ofstream(system::data_dir() / "reporting.json") << R"({"consentVersion":2})";
  EXPECT_EQ(call("projects").reply->error(), "Diagnostics consent is required to start Brindlemor.");
}

TEST_F(GateTest, CountsUsageEventsEvenWhenTheCommandFails) {
  consent();
  EXPECT_EQ(call("create_project").reply->error(), "There is no such project.");
  EXPECT_EQ(call("create_project").reply->error(), "There is no such project.");
  // Both calls failed, yet both are counted: the event follows the call, not its success.
  EXPECT_EQ(count_of("project.create"), 2u);
}

TEST_F(GateTest, SmokeAndMeasuringRunsPassEverythingAndCountNothing) {
  // No consent is recorded in this test, so projects can pass through the run mode alone.
  // --measure stands second and still works, unlike --smoke below.
  for (std::vector<std::string> args : {std::vector<std::string>{"--smoke"}, {"--smoke-lang"},
                                        {"--smoke-restore"}, {"brindlemor://x", "--measure"}}) {
    set_program_args(args);
    EXPECT_TRUE(call("projects").reply->has_value()) << args[0];
    EXPECT_FALSE(call("create_project").reply->has_value());
  }
  EXPECT_EQ(count_of("project.create"), 0u);
  // "--smoke" counts only as the first argument.
  set_program_args({"brindlemor://x", "--smoke"});
  EXPECT_FALSE(call("projects").reply->has_value());
}

}  // namespace
}  // namespace bm::app::commands
