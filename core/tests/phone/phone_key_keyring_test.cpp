// The computer's key for phones under a Secret Service that cannot store (a keyring with
// no login collection). A program of its own: libsecret keeps its first bus for the process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "phone/phone_host.h"
#include "phone/phone_link.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/keyring_session.h"
#include "support/temp_dir.h"
#include "vault/key_store.h"
#include "vault/master_key.h"

namespace bm::phone {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;

std::shared_ptr<PhoneHost> open_host(const fs::path& folder) {
  auto opened = open_phone_host_state(folder, "Test Mac", std::nullopt, 7386);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error());
  return opened ? *opened : nullptr;
}

TEST(PhoneKeyWithoutStoringKeyring, TheKeySurvivesRestartsAndAChangeIsTold) {
  bm::testing::KeyringSession keyring(false);
  bm::testing::TempDir dir{"bm-phone-nostore"};
  bm::testing::ScopedEnv home("HOME", dir.path().c_str());
  bm::testing::ScopedEnv data_home("BRINDLEMOR_HOME", (dir.path() / ".brindlemor").c_str());
  bm::testing::ScopedEnv ask_store("BM_KEY_STORE_TEST", "1");
  const fs::path folder = dir.path() / ".brindlemor" / "mobile";

  // The fixture holds: the service answers, but neither an item nor the vault's key is kept.
  ASSERT_FALSE(vault::key_store_set("bm-phone-nostore-probe", "x"));
  ASSERT_FALSE(vault::vault_master_key(true));

  LogSince log;
  auto first = open_host(folder);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->key_changed);
  EXPECT_TRUE(log.has("kept mac-key sealed with the phone folder's key file")) << log.text();
  EXPECT_FALSE(log.has("could not keep mac-key")) << log.text();
  struct stat key_file{};
  ASSERT_EQ(::stat((folder / "vault.key").c_str(), &key_file), 0);
  EXPECT_EQ(key_file.st_mode & 0777, 0600u);
  EXPECT_EQ(key_file.st_size, 32);
  // The key is sealed, never kept in the clear.
  EXPECT_EQ(bm::testing::read_existing(folder / "mac-key").find(first->computer_key), std::string::npos);

  for (int start = 0; start < 2; ++start) {
    LogSince again;
    auto later = open_host(folder);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->computer_key, first->computer_key) << "the key was made anew at restart " << start;
    EXPECT_FALSE(later->key_changed);
    EXPECT_FALSE(phone_link_status(*later).keyChanged);
    EXPECT_FALSE(again.has("made the computer's key for phones")) << again.text();
  }

  // A key that no longer opens is replaced, and the Connect Phone screen says so.
  bm::testing::write_file(folder / "mac-key", "spoilt");
  LogSince changed;
  auto replaced = open_host(folder);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->computer_key, first->computer_key);
  EXPECT_TRUE(replaced->key_changed);
  EXPECT_TRUE(changed.has("the computer's key for phones changed: paired phones must pair again")) << changed.text();
  EXPECT_EQ(to_json(phone_link_status(*replaced))["keyChanged"], true);
  auto after = open_host(folder);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->computer_key, replaced->computer_key);
  EXPECT_FALSE(after->key_changed);
}

}  // namespace
}  // namespace bm::phone
