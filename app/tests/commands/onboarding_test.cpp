/*
 * Runs the first-run commands against temporary data and projects folders and the built companion
 * program. The environment variables are set while the fixture is constructed, before `SetUp`
 * registers the commands and any call is made. One test reads the status of a fresh start; the
 * other moves through onboarding and then the tour, checking the reply after each step and the
 * saved state at the end.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/registry.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/version.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;

class OnboardingCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    // The single folder in the projects directory, which the status is later expected to discover.
    fs::create_directories(projects / "shop" / ".git");
  }
  shell::CommandResult call(std::string_view name, const Json& args) { return dispatcher.call(name, args); }
  // Both folders come before the variables that hold their paths, so the variables are restored
  // before the folders go.
  bm::testing::TempDir data{"onboarding-commands"};
  bm::testing::TempDir projects{"onboarding-projects"};
  bm::testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  bm::testing::ScopedEnv root{"BRINDLEMOR_PROJECTS", projects.path().c_str()};
  bm::testing::ScopedEnv zor{"BRINDLEMOR_ZOR", bm::testing::built_program("brindlemor-zor").c_str()};
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(OnboardingCommandsTest, TheStatusShowsTheCompanionAndTheProjectsFolder) {
  auto status = call("onboarding_status", Json::object());
  ASSERT_TRUE(status) << status.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : status->items()) keys.push_back(key);
  // The comparison includes the order of the keys, which is not alphabetical, so the reply has to
  // keep its fields in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"firstRunDone", "toured", "tourOpen", "zor", "agents",
                                            "discoveredProjects"}));
  EXPECT_EQ((*status)["firstRunDone"], false);
  EXPECT_EQ((*status)["zor"]["ready"], true) << (*status)["zor"];
  // The companion must report the same version as the app it was built with.
  EXPECT_EQ((*status)["zor"]["version"], fmt::format("brindlemor-zor {}", system::kVersion));
  EXPECT_EQ((*status)["agents"].size(), 4u);
  ASSERT_EQ((*status)["discoveredProjects"].size(), 1u);
  EXPECT_EQ((*status)["discoveredProjects"][0]["name"], "shop");
  EXPECT_EQ((*status)["discoveredProjects"][0]["alreadyAdded"], false);
}

TEST_F(OnboardingCommandsTest, CompletingAndClosingTheTourAreRecorded) {
  auto refused = call("complete_onboarding", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid args `importPaths` for command `complete_onboarding`: command complete_onboarding missing "
            "required key importPaths");

  // The key is required, but an empty list is accepted: onboarding can finish without importing a
  // project.
  auto done = call("complete_onboarding", {{"importPaths", Json::array()}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["firstRunDone"], true);
  // Finishing onboarding leaves the tour open; `complete_tour` closes it.
  EXPECT_EQ((*done)["tourOpen"], true);

  auto closed = call("complete_tour", Json::object());
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, nullptr);
  // Compared byte for byte, including the two-space indent and the absence of a final newline.
  // `tourOpen` appears in the status but is not saved.
  EXPECT_EQ(bm::testing::read_text(data / "onboarding.json"), "{\n  \"firstRunDone\": true,\n  \"toured\": true\n}");
  auto after = call("onboarding_status", Json::object());
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["tourOpen"], false);
  EXPECT_EQ((*after)["toured"], true);
}

}  // namespace
}  // namespace bm::app::commands
