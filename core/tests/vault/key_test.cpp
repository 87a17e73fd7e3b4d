// The master key against the real Secret Service (gnome-keyring on a private bus), and
// in vault.key files of custom data folders and other folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/keyring_session.h"
#include "system/paths.h"
#include "vault/key_store.h"
#include "vault/master_key.h"
#include "vault/path_text.h"
#include "vault_fixture.h"

namespace bm::vault {
namespace {

using bm::testing::LogSince;
using bm::testing::read_existing;
using bm::testing::write_file;
using testing::CustomHome;
using testing::FreshHome;

class SecretServiceKey : public ::testing::Test {
 protected:
  // Started for the suite rather than for each test, since the process stays with its first bus.
  // Isolation comes from a new home in each test or round.
  static void SetUpTestSuite() { bm::testing::shared_keyring(); }
};

// Builds the legacy form of a stored key: each character is followed by a zero byte, so "A"
// becomes 41 00 in hex. That is right for ASCII alone, which is enough for Base64 text. The mark
// FF FE in front is optional because the reader must cope with both.
std::string utf16le(std::string_view ascii, bool bom) {
  std::string out;
  if (bom) out += std::string("\xff\xfe", 2);
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST_F(SecretServiceKey, IsMadeThereOnTheFirstWriteAndFoundByTheNextReader) {
  FreshHome home;
  LogSince log;
  // The read with create off comes first, while the store has no item for this home. It must
  // report the missing key and leave the store as it was, or the later check that the write made
  // the key would mean nothing.
  auto missing = vault_master_key(false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The key of the saved info is missing from the Secret Service.");
  ASSERT_FALSE(*key_store_get(key_account_text()));  // a read made nothing

  auto made = vault_master_key(true);
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->size(), 32u);
  EXPECT_FALSE(std::filesystem::exists(home.data() / "vault.key"));
  auto stored = key_store_get(key_account_text());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, system::base64_encode(*made));  // 44 characters of padded Base64
  // 32 bytes are ten groups of three and two bytes over, so eleven groups of four characters, the
  // last one ending in a single "=".
  EXPECT_EQ((*stored)->size(), 44u);
  EXPECT_TRUE(log.has("made a new key, kept in the Secret Service"));

  // Another data folder's reader, with nothing cached, finds a key put there.
  FreshHome other;
  // The key is put straight into the store, past vault_master_key, so finding it shows that the
  // reader looks up the new home's account and does not hand back the key made above.
  std::string key(32, '\x07');
  ASSERT_TRUE(key_store_set(key_account_text(), system::base64_encode(key)));
  auto found = vault_master_key(false);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, key);
  EXPECT_NE(*found, *made);
  testing::expect_not_in_log(bm::testing::app_log_text(), *made);
}

TEST_F(SecretServiceKey, AcceptsRawBase64AndLegacyFormsAndRefusesWrongLengths) {
  std::string key;
  // The bytes run 1, 8, 15 up to 218: all different, none of them zero, and some above 127, so a
  // mix-up of raw, text and UTF-16 handling would change the result.
  for (int i = 0; i < 32; ++i) key += static_cast<char>(i * 7 + 1);
  std::string text = system::base64_encode(key);
  struct Case {
    std::string secret;
    // True where reading must also rewrite the item as plain Base64.
    bool legacy;
  } cases[] = {{key, false}, {text, false}, {" " + text + "\n", false}, {utf16le(text, true), true},
               {utf16le(text + " ", false) + std::string(2, '\0'), true}};
  // The forms are raw bytes, Base64, Base64 with white space around it, UTF-16LE with its mark,
  // and UTF-16LE without the mark but with a trailing space and a zero character. A new home for
  // each one keeps an earlier key from answering.
  for (const Case& c : cases) {
    FreshHome home;
    ASSERT_TRUE(key_store_set(key_account_text(), c.secret));
    LogSince log;
    auto read = vault_master_key(false);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, key);
    if (c.legacy) {
      EXPECT_TRUE(log.has("migrated legacy UTF-16LE key in dev.brindlemor.vault-key")) << log.text();
      EXPECT_EQ(**key_store_get(key_account_text()), text);
    }
  }
  // 31, 32 and 33 bytes all encode to 44 characters and differ just in their padding, so the
  // length of the text can't tell them apart. The reader has to decode before it can refuse.
  for (std::size_t length : {31u, 33u}) {
    FreshHome home;
    std::string bad = system::base64_encode(std::string(length, 'k'));
    ASSERT_TRUE(key_store_set(key_account_text(), bad));
    // Asking with create on must fail too: a key that can't be read counts as present, and
    // replacing it would lose whatever was sealed with it.
    for (bool create : {false, true}) {
      auto read = vault_master_key(create);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), "The key in dev.brindlemor.vault-key is not 32 bytes or valid base64.");
    }
    EXPECT_EQ(**key_store_get(key_account_text()), bad);  // no new key replaced it
  }
}

TEST_F(SecretServiceKey, AVaultKeyFileWinsAndTheServiceIsNotAsked) {
  FreshHome home;
  // The two places hold different keys, S and F, so the value that comes back shows which one was
  // read.
  ASSERT_TRUE(key_store_set(key_account_text(), system::base64_encode(std::string(32, 'S'))));
  write_file(home.data() / "vault.key", std::string(32, 'F'));
  LogSince log;
  EXPECT_EQ(key_place_name(), "file vault.key");
  auto key = vault_master_key(false);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, std::string(32, 'F'));
  EXPECT_FALSE(log.has("vault key loaded from"));
  EXPECT_TRUE(log.has("key read from the file vault.key"));
}

TEST_F(SecretServiceKey, TwoHomesHaveTwoItems) {
  FreshHome first;
  // Taken before the second home exists, because key_account_text answers for the data folder in
  // force at the time of the call.
  std::string first_account = key_account_text();
  auto a = vault_master_key(true);
  FreshHome second;
  auto b = vault_master_key(true);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_NE(first_account, key_account_text());
  EXPECT_EQ(key_account_text(), project_path_text(second.data().string()));
  // The first item is still intact after the second home made its own.
  EXPECT_EQ(**key_store_get(first_account), system::base64_encode(*a));
}

TEST_F(SecretServiceKey, TheStandInLockFileRefusesEveryReadEvenACachedOne) {
  FreshHome home;
  // The key is made and read while the keyring is open, so a copy could already be held in memory
  // when the lock comes.
  auto key = vault_master_key(true);
  ASSERT_TRUE(key);
  bm::testing::TempDir lock;
  write_file(lock / "locked", "");
  {
    bm::testing::ScopedEnv locked("BRINDLEMOR_KEYRING_LOCK_FILE", (lock / "locked").c_str());
    // 1 means that the variable names a file that exists; below, 0 means that it names one that
    // doesn't. The content plays no part.
    EXPECT_EQ(keyring_lock_file(), 1);
    LogSince log;
    auto refused = vault_master_key(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The Keychain is locked: open it to use the saved info (stand-in lock file).");
    EXPECT_TRUE(log.has("key store read refused: the Secret Service is locked (stand-in lock file)"));
  }
  bm::testing::ScopedEnv unlocked("BRINDLEMOR_KEYRING_LOCK_FILE", (lock / "gone").c_str());
  EXPECT_EQ(keyring_lock_file(), 0);
  // The refusal was temporary: once the lock is gone the same key is read, not a new one.
  EXPECT_EQ(*vault_master_key(false), *key);
}

TEST_F(SecretServiceKey, IsNotMadeWhenSealedFilesAlreadyDependOnAnother) {
  // Either file alone is enough to block a new key. Its 40 bytes are filler, so the refusal rests
  // on the file being there, not on opening it.
  for (const char* sealed : {"vault.sealed", "mail-accounts.sealed"}) {
    FreshHome home;
    write_file(home.data() / sealed, std::string(40, 'x'));
    auto refused = vault_master_key(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Saved info already exists in " + home.data().string() +
                                   ", but its key could not be read from the Secret Service.");
    EXPECT_FALSE(*key_store_get(key_account_text()));
  }
}

TEST_F(SecretServiceKey, TheDefaultKeyringReadsAsUnlocked) { EXPECT_FALSE(default_keyring_locked()); }

TEST(FileKey, ACustomDataFolderKeepsItsKeyPrivateInVaultKey) {
  // This test is outside the fixture, so it starts the keyring itself; the check further down that
  // the store has no item needs a service that answers.
  bm::testing::shared_keyring();
  CustomHome home;
  LogSince log;
  EXPECT_EQ(key_place_name(), "file vault.key");
  auto missing = vault_master_key(false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The key of the saved info is missing from the file vault.key.");
  auto key = vault_master_key(true);
  ASSERT_TRUE(key) << key.error();
  std::string file = read_existing(home.data() / "vault.key");
  // The file holds the 32 raw bytes, unlike the Base64 text in the store.
  EXPECT_EQ(file, *key);
  struct stat st {};
  ASSERT_EQ(::stat((home.data() / "vault.key").c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well as the permissions, so a stray special bit
  // would fail too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(home.data().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(*key_store_get(key_account_text()));  // the Secret Service was never written
  EXPECT_TRUE(log.has("made a new key, kept in the file vault.key"));
  testing::expect_not_in_log(bm::testing::app_log_text(), *key);

  // Never cached: a new key in the file is the one read next.
  write_file(home.data() / "vault.key", std::string(32, 'n'));
  EXPECT_EQ(*vault_master_key(false), std::string(32, 'n'));
}

TEST(FileKey, AnotherFolderGetsAnIsolatedKeyAndAWrongLengthOneIsReplaced) {
  FreshHome home;
  bm::testing::TempDir other;
  auto none = key_for_folder(other / "box", false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No vault key in " + (other / "box").string() + ".");
  // Asking without create leaves no trace, not even the folder.
  EXPECT_FALSE(std::filesystem::exists(other / "box"));
  auto made = key_for_folder(other / "box", true);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*key_for_folder(other / "box", false), *made);
  // One byte short. Reading refuses it, but create replaces it, whereas a wrong-length item in the
  // store stays even with create on.
  write_file(other / "box" / "vault.key", std::string(31, 'a'));
  EXPECT_FALSE(key_for_folder(other / "box", false));
  auto replaced = key_for_folder(other / "box", true);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size(), 32u);
  EXPECT_NE(*replaced, *made);
}

}  // namespace
}  // namespace bm::vault
