// The master key when the Secret Service is out of reach, and when its default keyring
// is locked. One program of its own: libsecret keeps its first bus for the process, and
// a locked login keyring cannot be opened again without the user's password prompt.
#include <gtest/gtest.h>

#include "support/keyring_session.h"
#include <sys/stat.h>

#include "vault/key_place.h"
#include "vault/key_store.h"
#include "vault/master_key.h"
#include "vault_fixture.h"

namespace bm::vault {
namespace {

using bm::testing::LogSince;
using testing::FreshHome;

TEST(KeyStoreState, OutOfReachThenLocked) {
  {
    // No bus at all: the store is out of reach, and nothing is made.
    FreshHome home;
    bm::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.dir / "no-bus").string()).c_str());
    LogSince log;
    for (bool create : {false, true}) {
      auto key = vault_master_key(create);
      ASSERT_FALSE(key);
      EXPECT_TRUE(key.error().starts_with("The Secret Service is not reachable (")) << key.error();
      EXPECT_TRUE(key.error().ends_with(
          "). Keep the key in the file vault.key instead (only you can read it) from the Mail page, or start GNOME "
          "Keyring or KWallet."))
          << key.error();
    }
    EXPECT_TRUE(log.has("key store read failed, out of reach: "));
    EXPECT_FALSE(std::filesystem::exists(home.data() / "vault.key"));

    // The window offers to keep the key in a file, with the service's own text.
    VaultKeyStatus status = vault_key_status();
    EXPECT_EQ(status.place, "Secret Service");
    EXPECT_TRUE(status.needsFile);
    EXPECT_FALSE(status.reason.empty());
    EXPECT_FALSE(status.inFile || status.canMove || status.locked);
    // Not while a sealed file depends on the unreachable key.
    bm::testing::write_file(home.data() / "vault.sealed", std::string(40, 's'));
    auto refused = keep_key_in_file();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Saved info here is sealed with the key in the Secret Service, which a new key file would not open. "
              "Start the Secret Service (GNOME Keyring or KWallet) and try again.");
    EXPECT_FALSE(std::filesystem::exists(home.data() / "vault.key"));
    std::filesystem::remove(home.data() / "vault.sealed");
    auto kept = keep_key_in_file();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->place, "file vault.key");
    EXPECT_TRUE(kept->inFile);
    EXPECT_FALSE(kept->needsFile || kept->canMove || kept->locked);  // the service still does not answer
    struct stat st {};
    ASSERT_EQ(::stat((home.data() / "vault.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(home.data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::string file_key = bm::testing::read_existing(home.data() / "vault.key");
    ASSERT_EQ(file_key.size(), 32u);
    EXPECT_EQ(*vault_master_key(false), file_key);
    EXPECT_TRUE(log.has("the user agreed to keep the key in vault.key (0600): the Secret Service is out of reach"));
    auto moved = move_key_to_store();
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().starts_with("The Secret Service is not reachable (")) << moved.error();
    EXPECT_TRUE(moved.error().ends_with("), so the key stays in vault.key.")) << moved.error();
    EXPECT_EQ(bm::testing::read_existing(home.data() / "vault.key"), file_key);
    testing::expect_not_in_log(bm::testing::app_log_text(), file_key);
  }

  bm::testing::KeyringSession& keyring = bm::testing::shared_keyring();
  FreshHome home;
  ASSERT_TRUE(key_store_set(key_account_text(), system::base64_encode(std::string(32, 'L'))));
  EXPECT_FALSE(default_keyring_locked());
  keyring.lock_default();
  EXPECT_TRUE(default_keyring_locked());
  LogSince log;
  auto key = vault_master_key(false);
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().starts_with("The Keychain is locked: open it to use the saved info (")) << key.error();
  EXPECT_TRUE(log.has("key store read refused: the Secret Service is locked (")) << log.text();

  // A key in vault.key cannot move into the locked keyring, and the file stays.
  FreshHome moving;
  bm::testing::write_file(moving.data() / "vault.key", std::string(32, 'M'));
  VaultKeyStatus status = vault_key_status();
  EXPECT_TRUE(status.inFile && status.canMove && status.locked);
  auto moved = move_key_to_store();
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("The keyring is locked: open it and press move again")) << moved.error();
  EXPECT_EQ(bm::testing::read_existing(moving.data() / "vault.key"), std::string(32, 'M'));

  // Nobody answers the unlock window here: the keyring stays locked and says so.
  auto unlocked = unlock_key_store();
  ASSERT_FALSE(unlocked);
  EXPECT_TRUE(unlocked.error().starts_with("The keyring stayed locked (")) << unlocked.error();
  EXPECT_TRUE(unlocked.error().ends_with("); the key stays in vault.key.")) << unlocked.error();
  EXPECT_TRUE(std::filesystem::exists(moving.data() / "vault.key"));
}

}  // namespace
}  // namespace bm::vault
