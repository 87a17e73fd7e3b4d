// Opening a locked keyring from the window: the Secret Service asks through its real
// unlock window (gcr-prompter on a private X display), which the test types into as the
// user would, and a key kept in vault.key then moves into the opened keyring. A program
// of its own: the display must exist before the keyring's bus starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "support/keyring_session.h"
#include "support/xvfb.h"
#include "vault/key_place.h"
#include "vault/key_store.h"
#include "vault/master_key.h"
#include "vault_fixture.h"

namespace bm::vault {
namespace {

using testing::FreshHome;
using testing::wait_until;

// What the command prints, or empty when it fails.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  return ::pclose(pipe) == 0 ? out : std::string();
}

TEST(KeyringUnlock, TheUnlockWindowOpensTheKeyringAndTheFileKeyMovesIn) {
  bm::testing::XvfbDisplay display;
  ASSERT_FALSE(display.display().empty());
  bm::testing::ScopedEnv shown("DISPLAY", display.display().c_str());
  bm::testing::KeyringSession& keyring = bm::testing::shared_keyring();

  FreshHome home;
  bm::testing::write_file(home.data() / "vault.key", std::string(32, 'U'));
  keyring.lock_default();
  VaultKeyStatus before = vault_key_status();
  ASSERT_TRUE(before.inFile && before.canMove && before.locked);

  bm::testing::LogSince log;
  auto unlocking = std::async(std::launch::async, [] { return unlock_key_store(); });
  // The user sees the unlock window and types the keyring's password.
  std::string window;
  ASSERT_TRUE(wait_until([&] {
    window = output_of("xdotool search --onlyvisible --name . 2>/dev/null | head -n 1");
    return !window.empty();
  }));
  window.pop_back();
  EXPECT_EQ(unlocking.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ASSERT_FALSE(output_of("xdotool windowfocus --sync " + window + " type --delay 20 keyring-of-the-test && "
                         "xdotool key Return && echo typed")
                   .empty());
  auto unlocked = unlocking.get();
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_TRUE(unlocked->inFile && unlocked->canMove);
  EXPECT_FALSE(unlocked->locked);
  EXPECT_FALSE(default_keyring_locked());
  EXPECT_TRUE(log.has("asking the Secret Service to unlock its default keyring"));
  EXPECT_TRUE(log.has("the keyring was unlocked"));

  // The window moves the key at once after such an unlock.
  auto moved = move_key_to_store();
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->place, "Secret Service");
  EXPECT_FALSE(std::filesystem::exists(home.data() / "vault.key"));
  EXPECT_EQ(*vault_master_key(false), std::string(32, 'U'));
  testing::expect_not_in_log(bm::testing::app_log_text(), std::string(32, 'U'));
}

}  // namespace
}  // namespace bm::vault
