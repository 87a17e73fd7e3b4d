// The key-store and keyring-notice window commands through the real command table,
// against the real Secret Service (gnome-keyring on a private bus).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "commands/registry.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/keyring_session.h"
#include "support/temp_dir.h"
#include "vault/keyring_wait.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using bm::testing::ScopedEnv;

// Gives each test a temporary HOME and a fresh command table. HOME is declared before the pool and
// the dispatcher, so it already points at the temporary folder when they are built, and it is put
// back after they are gone.
class KeyStoreCommands : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the keyring session is up before a command asks
  // for it and is shared by the tests that follow.
  static void SetUpTestSuite() { bm::testing::shared_keyring(); }
  void SetUp() override { register_all(dispatcher); }
  shell::CommandResult call(std::string_view name) { return dispatcher.call(name, Json::object()); }

  bm::testing::TempDir dir{"bm-key-cmd"};
  ScopedEnv home{"HOME", dir.path().c_str()};
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

// Compared with the whole dumped answer, so an added key or a changed key order fails as well as a
// changed value.
constexpr const char* kPlainFile =
    R"({"place":"file vault.key","inFile":true,"needsFile":false,"reason":"","canMove":false,"locked":false})";

TEST_F(KeyStoreCommands, ACustomDataFolderKeepsItsKeyInTheFile) {
  // The keyring is running here too, so it is the folder, not a missing service, that makes the
  // answers speak of a file and offer no move.
  ScopedEnv data("BRINDLEMOR_HOME", (dir.path() / "elsewhere").c_str());
  auto status = call("mail_key_store");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->dump(), kPlainFile);
  EXPECT_EQ(call("mail_unlock_key_store").error(), "There is no keyring to open on this system.");
  EXPECT_EQ(call("mail_move_key_to_store").error(), "There is no vault.key to move on this system.");
  EXPECT_EQ(call("mail_use_key_file")->dump(), kPlainFile);
}

TEST_F(KeyStoreCommands, TheDefaultDataFolderUsesTheAnsweringSecretService) {
  ScopedEnv data("BRINDLEMOR_HOME", (dir.path() / ".brindlemor").c_str());
  fs::path key_file = dir.path() / ".brindlemor" / "vault.key";
  EXPECT_EQ(call("mail_key_store")->dump(),
            R"({"place":"Secret Service","inFile":false,"needsFile":false,"reason":"","canMove":false,"locked":false})");
  // No key file exists yet and the service answers, so the switch to a file is refused, and the
  // refusal must not leave a new file behind.
  EXPECT_EQ(call("mail_use_key_file").error(), "The Secret Service is reachable now, so the key stays there.");
  EXPECT_FALSE(fs::exists(key_file));

  // With a key file already there, keeping it in the file changes nothing.
  bm::testing::write_file(key_file, std::string(32, 'c'));
  // Differs from kPlainFile in canMove alone: the key is in a file, but this folder may use the
  // keyring.
  const char* movable =
      R"({"place":"file vault.key","inFile":true,"needsFile":false,"reason":"","canMove":true,"locked":false})";
  EXPECT_EQ(call("mail_use_key_file")->dump(), movable);
  // The same 32 bytes must come back; a newly made key in their place would no longer be the one
  // the user had.
  EXPECT_EQ(bm::testing::read_existing(key_file), std::string(32, 'c'));
  EXPECT_EQ(call("mail_unlock_key_store")->dump(), movable);
  EXPECT_EQ(call("mail_move_key_to_store")->dump(),
            R"({"place":"Secret Service","inFile":false,"needsFile":false,"reason":"","canMove":false,"locked":false})");
  // The file has to go with the move, because an existing key file makes the status answer "file"
  // again, as the calls above showed.
  EXPECT_FALSE(fs::exists(key_file));
}

TEST_F(KeyStoreCommands, TheNoticeListsFreshWaitingCallsAndClosesThem) {
  ScopedEnv data("BRINDLEMOR_HOME", (dir.path() / "data").c_str());
  EXPECT_EQ(*call("mail_keyring_waiting"), Json::array());
  EXPECT_EQ(*call("mail_keyring_dismiss"), Json(0));
  fs::path waits = vault::keyring_waits_dir(dir.path() / "data");
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // One clock reading serves both entries: "old" is 180000 ms, three minutes, behind "new".
  // Listing drops the old one and deletes its file, so the later dismissal counts 1 and not 2.
  bm::testing::write_file(waits / "old.json", vault::to_json(vault::KeyringWaiting{"old", "mail_send", "a", now - 180000}).dump());
  bm::testing::write_file(waits / "new.json", vault::to_json(vault::KeyringWaiting{"new", "mail_list", "b", now}).dump());
  Json listed = *call("mail_keyring_waiting");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].dump(), fmt::format(R"({{"id":"new","op":"mail_list","author":"b","at":{}}})", now));
  EXPECT_FALSE(fs::exists(waits / "old.json"));
  bm::testing::LogSince log;
  EXPECT_EQ(*call("mail_keyring_dismiss"), Json(1));
  EXPECT_TRUE(log.has("keyring notice closed: 1 waiting mail call(s) answered locked"));
  EXPECT_EQ(*call("mail_keyring_waiting"), Json::array());
}

}  // namespace
}  // namespace bm::app::commands
