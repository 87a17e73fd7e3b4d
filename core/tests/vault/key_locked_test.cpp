// The master key when the Secret Service is out of reach, and when its default keyring
// is locked. One program of its own: libsecret keeps its first bus for the process, and
// a locked login keyring cannot be opened again without the user's password prompt.
#include <gtest/gtest.h>

#include "support/keyring_session.h"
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
}

}  // namespace
}  // namespace bm::vault
