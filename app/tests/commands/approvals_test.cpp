// The approval rule commands against the real approvals.json of the test's data folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/registry.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/files.h"
#include "system/paths.h"

namespace bm::app::commands {
namespace {
namespace fs = std::filesystem;

// Nothing here points the data folder elsewhere, so tests in this fixture work on the same files.
// Clearing on both sides of a test keeps rules or a lock left by one from deciding the result of
// the next.
class ApprovalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    fs::remove_all(file());
    // The lock path may be a directory, which a plain remove would refuse once it had entries. A
    // path that does not exist is no error either.
    fs::remove_all(system::data_dir() / ".approvals.lock");
  }
  void TearDown() override {
    fs::remove_all(file());
    fs::remove_all(system::data_dir() / ".approvals.lock");
  }
  static fs::path file() { return system::data_dir() / "approvals.json"; }
  shell::CommandResult call(std::string_view name, const Json& args) { return dispatcher.call(name, args); }
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

TEST_F(ApprovalCommands, RulesAreListedNewestFirstAndRevokedByTheirExactPattern) {
  EXPECT_EQ(call("approval_rules", Json::object()).value(), Json::array());
  // The file holds rules oldest first, and the command answers them reversed. The streaks entry is
  // there to show that a revoke rewrites the rules and keeps the rest.
  bm::testing::write_file(file(), R"({"streaks":[["run: ls",1]],"rules":["run: npm test","run: cargo build"]})");
  EXPECT_EQ(call("approval_rules", Json::object()).value(), Json::parse(R"(["run: cargo build","run: npm test"])"));

  // A pattern that differs only in letter case matches nothing. That is a successful answer of
  // false, not an error.
  EXPECT_EQ(call("revoke_approval_rule", {{"pattern", "RUN: NPM TEST"}}).value(), Json(false));
  EXPECT_EQ(call("revoke_approval_rule", {{"pattern", "run: npm test"}}).value(), Json(true));
  EXPECT_EQ(bm::testing::read_text(file()), R"({"streaks":[["run: ls",1]],"rules":["run: cargo build"]})");
  EXPECT_EQ(call("revoke_approval_rule", {{"pattern", "run: npm test"}}).value(), Json(false));

  auto missing = call("revoke_approval_rule", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("pattern"), std::string::npos) << missing.error();
}

TEST_F(ApprovalCommands, ARevokeWhoseLockCannotBeTakenFailsWithItsText) {
  bm::testing::write_file(file(), R"({"rules":["run: ls"]})");
  // A directory standing at the lock path keeps it from being opened as a lock file.
  fs::create_directories(system::data_dir() / ".approvals.lock");
  auto refused = call("revoke_approval_rule", {{"pattern", "run: ls"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("os error"), std::string::npos) << refused.error();
  EXPECT_EQ(bm::testing::read_text(file()), R"({"rules":["run: ls"]})");
}

}  // namespace
}  // namespace bm::app::commands
