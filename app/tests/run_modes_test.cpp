#include "run_modes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "reliability/process.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app {
namespace {

class RunModes : public ::testing::Test {
 protected:
  void TearDown() override { set_program_args({}); }
};

TEST_F(RunModes, OnlyTheFirstArgumentMakesASmokeRun) {
  struct {
    std::vector<std::string> args;
    std::optional<std::string> arg;
    std::optional<std::string> kind;
  } cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{"--smoke"}, "--smoke", "full"},
      {{"--smoke-lang", "x"}, "--smoke-lang", "lang"},
      {{"--smoke-restore"}, "--smoke-restore", "restore"},
      {{"brindlemor://bot/x", "--smoke"}, std::nullopt, std::nullopt},
      {{"--smoke=1"}, std::nullopt, std::nullopt},
      {{"--SMOKE"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    set_program_args(c.args);
    EXPECT_EQ(smoke_mode_arg(), c.arg) << ::testing::PrintToString(c.args);
    EXPECT_EQ(smoke_kind(), c.kind) << ::testing::PrintToString(c.args);
  }
}

TEST_F(RunModes, MeasureCountsAnywhereButOnlyWhole) {
  set_program_args({"brindlemor://bot/x", "--smoke", "--measure"});
  EXPECT_TRUE(is_measuring());
  set_program_args({"--measured", "measure"});
  EXPECT_FALSE(is_measuring());
}

TEST_F(RunModes, SwitchesAreOffWhenUnsetBlankOrZero) {
  struct {
    const char* value;
    bool on;
  } cases[] = {{nullptr, false}, {"", false},   {"  ", false}, {"0", false},   {" 0 ", false},
               {"1", true},      {"yes", true}, {"00", true},  {"\xff", false}};
  for (const auto& c : cases) {
    testing::ScopedEnv env("BM_TEST_SWITCH", c.value);
    EXPECT_EQ(env_switch_on("BM_TEST_SWITCH"), c.on) << (c.value ? c.value : "unset");
  }
}

TEST_F(RunModes, LongMeasuringNeedsBothScreenSwitchesAndAPlainNumber) {
  set_program_args({"--measure"});
  testing::ScopedEnv visible("BRINDLEMOR_MEASURE_VISIBLE_UNFOCUSED", "1");
  testing::ScopedEnv full("BRINDLEMOR_MEASURE_FULL_SCREEN", "1");
  struct {
    const char* value;
    std::pair<bool, std::uint64_t> expected;
  } cases[] = {
      {nullptr, {false, 0}}, {"0", {false, 0}},     {"", {false, 0}},     {"+", {false, 0}},
      {"-", {false, 0}},     {"-5", {false, 0}},    {"12s", {false, 0}},  {"1234567890123456789012345", {false, 0}},
      {"+7", {true, 7}},     {" 42\n", {true, 42}}, {"900", {true, 300}}, {"300", {true, 300}},
      {"++7", {false, 0}},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv length("BRINDLEMOR_MEASURE_LONG", c.value);
    EXPECT_EQ(measure_long_seconds(), c.expected) << (c.value ? c.value : "unset");
  }
}

TEST_F(RunModes, FullScreenWithoutVisibleUnfocusedIsOff) {
  set_program_args({"--measure"});
  testing::ScopedEnv visible("BRINDLEMOR_MEASURE_VISIBLE_UNFOCUSED", nullptr);
  testing::ScopedEnv full("BRINDLEMOR_MEASURE_FULL_SCREEN", "1");
  testing::ScopedEnv length("BRINDLEMOR_MEASURE_LONG", "60");
  EXPECT_FALSE(measure_full_screen());
  EXPECT_EQ(measure_long_seconds(), std::make_pair(false, std::uint64_t{0}));
  testing::ScopedEnv on("BRINDLEMOR_MEASURE_VISIBLE_UNFOCUSED", "1");
  EXPECT_TRUE(measure_full_screen());
  set_program_args({});
  EXPECT_FALSE(measure_full_screen());
}

TEST_F(RunModes, DeskListSplitsAtAnyWhiteSpaceAndOnlyWhileMeasuring) {
  set_program_args({"--measure"});
  using Words = std::vector<std::string>;
  struct {
    const char* value;
    std::optional<Words> expected;
  } cases[] = {
      {"  a\tb  c ", Words{"a", "b", "c"}},
      {"", Words{}},
      {"files\u3000changes\u00a0right", Words{"files", "changes", "right"}},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv desk("BRINDLEMOR_MEASURE_DESK", c.value);
    EXPECT_EQ(measure_desk_list(), c.expected) << (c.value ? c.value : "unset");
  }
  set_program_args({});
  testing::ScopedEnv desk("BRINDLEMOR_MEASURE_DESK", "a b");
  EXPECT_EQ(measure_desk_list(), std::nullopt);
}

TEST_F(RunModes, NoticesNeedTheUsersOwnFolderAndNoMeasuring) {
  struct {
    const char* home;
    const char* no_notices;
    bool measuring;
    bool allowed;
  } cases[] = {
      {nullptr, nullptr, false, true}, {"", nullptr, false, true},   {"/elsewhere", nullptr, false, false},
      {nullptr, "", false, false},     {nullptr, "0", false, false}, {nullptr, nullptr, true, false},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv home("BRINDLEMOR_HOME", c.home);
    testing::ScopedEnv none("BRINDLEMOR_NO_NOTICES", c.no_notices);
    set_program_args(c.measuring ? std::vector<std::string>{"--measure"} : std::vector<std::string>{});
    EXPECT_EQ(notices_allowed(), c.allowed)
        << (c.home ? c.home : "unset") << " / " << (c.no_notices ? c.no_notices : "unset");
  }
}

TEST_F(RunModes, OnlyARestoreSmokeRunReadsTheLeftRecord) {
  std::filesystem::create_directories(system::data_dir());
  auto file = system::data_dir() / "smoke-left.json";
  std::ofstream(file) << R"({"tabs": 3})";
  set_program_args({"--smoke"});
  EXPECT_EQ(smoke_left_record(), std::nullopt);
  set_program_args({"--smoke-restore"});
  EXPECT_EQ(smoke_left_record(), Json::parse(R"({"tabs": 3})"));
  std::ofstream(file) << "{not json";
  EXPECT_EQ(smoke_left_record(), std::nullopt);
  std::filesystem::remove(file);
  EXPECT_EQ(smoke_left_record(), std::nullopt);
}

// Runs the measuring program with a `sleep` that returns at once, so both scripts
// finish quickly and their whole output can be read.
std::vector<std::string> run_measuring_program() {
  testing::TempDir bin;
  std::ofstream(bin / "sleep") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(bin / "sleep", std::filesystem::perms::owner_all);
  auto program = measuring_terminal_program();
  EXPECT_EQ(program.size(), 3u);
  reliability::ChildCommand command;
  command.program = program[0];
  command.args = {program.begin() + 1, program.end()};
  command.env_set = {{"PATH", (bin.path().string() + ":/usr/bin:/bin")}};
  auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(60), false);
  EXPECT_TRUE(outcome && outcome->success);
  std::vector<std::string> lines;
  std::istringstream in(outcome ? outcome->stdout_bytes : "");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(RunModes, MeasuringProgramPrintsTheBuildLinesThenWaitsOrRunsTheSuites) {
  set_program_args({"--measure"});
  testing::ScopedEnv visible("BRINDLEMOR_MEASURE_VISIBLE_UNFOCUSED", "1");
  testing::ScopedEnv full("BRINDLEMOR_MEASURE_FULL_SCREEN", "1");
  {
    testing::ScopedEnv length("BRINDLEMOR_MEASURE_LONG", nullptr);
    auto lines = run_measuring_program();
    ASSERT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines[0],
              "\x1b[31m00000\x1b[0m   Compiling bm-core v0.1.0 module 0 of 2000: build step ok, warnings 0, 0 ms");
    EXPECT_EQ(lines[1999],
              "\x1b[35m01999\x1b[0m   Compiling bm-core v0.1.0 module 1999 of 2000: build step ok, warnings 0, 59 ms");
  }
  testing::ScopedEnv length("BRINDLEMOR_MEASURE_LONG", "30");
  auto lines = run_measuring_program();
  ASSERT_EQ(lines.size(), 3200u);
  EXPECT_EQ(lines[2000 + 41], "\x1b[37m00041\x1b[0m   test suite 1: 41 passed, 0 failed, 41 ms");
  EXPECT_EQ(lines[3199], "\x1b[33m01199\x1b[0m   test suite 29: 1199 passed, 0 failed, 35 ms");
}

}  // namespace
}  // namespace bm::app
