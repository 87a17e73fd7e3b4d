// Where the master key is kept and the user's moves of it, against the real Secret
// Service (gnome-keyring on a private bus) and real vault.key files.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "support/keyring_session.h"
#include "system/text.h"
#include "vault/key_place.h"
#include "vault/key_store.h"
#include "vault/master_key.h"
#include "vault_fixture.h"

namespace bm::vault {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using bm::testing::write_file;
using testing::CustomHome;
using testing::FreshHome;

// The suite shares one private keyring, while the tests that need a home build their own, so keys
// don't meet: the store's account text comes from the data folder's path.
class KeyPlace : public ::testing::Test {
 protected:
  // This runs once, before the first test body. libsecret keeps the first bus it connects to for
  // the whole process, so the private bus must be up before a test reaches the store.
  static void SetUpTestSuite() { bm::testing::shared_keyring(); }
};

// Fits just the settled states: the checks on needsFile, reason and locked are fixed, so a status
// from a locked or unreachable service needs its own expectations.
void expect_status(const VaultKeyStatus& status, std::string_view place, bool in_file, bool can_move) {
  EXPECT_EQ(status.place, place);
  EXPECT_EQ(status.inFile, in_file);
  EXPECT_FALSE(status.needsFile);
  EXPECT_EQ(status.reason, "");
  EXPECT_EQ(status.canMove, can_move);
  EXPECT_FALSE(status.locked);
}

TEST_F(KeyPlace, ACustomDataFolderHasNoKeyringToOpenAndNoFileToMove) {
  CustomHome home;
  // inFile is true although no vault.key has been made yet: for a custom folder it tells where the
  // key belongs, not that a file exists. canMove stays false, since such a folder has no store to
  // move to.
  expect_status(vault_key_status(), "file vault.key", true, false);
  // The dumped text is compared whole, so the names of the fields and their order are pinned along
  // with the values.
  EXPECT_EQ(to_json(vault_key_status()).dump(),
            R"({"place":"file vault.key","inFile":true,"needsFile":false,"reason":"","canMove":false,"locked":false})");
  auto moved = move_key_to_store();
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "There is no vault.key to move on this system.");
  auto unlocked = unlock_key_store();
  ASSERT_FALSE(unlocked);
  EXPECT_EQ(unlocked.error(), "There is no keyring to open on this system.");
  auto kept = keep_key_in_file();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_FALSE(fs::exists(home.data() / "vault.key"));  // the file is made when a key is
}

TEST_F(KeyPlace, AReachableServiceKeepsTheKeyAndNoFileIsMade) {
  FreshHome home;
  LogSince log;
  expect_status(vault_key_status(), "Secret Service", false, false);
  EXPECT_TRUE(log.has("key status: Secret Service (needs file: false, can move: false, locked: false)")) << log.text();
  // Even with no key item yet, the service answers, so no file is wanted.
  auto kept = keep_key_in_file();
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "The Secret Service is reachable now, so the key stays there.");
  EXPECT_TRUE(log.has("key file refused: The Secret Service is reachable now, so the key stays there."));
  EXPECT_FALSE(fs::exists(home.data() / "vault.key"));
  // An unlocked keyring opens at once: no unlock window is asked for.
  auto unlocked = unlock_key_store();
  ASSERT_TRUE(unlocked) << unlocked.error();
  expect_status(*unlocked, "Secret Service", false, false);
  EXPECT_TRUE(log.has("the keyring was unlocked"));
}

TEST_F(KeyPlace, AKeyFileThatHoldsNoKeyStaysWhereItIs) {
  // One byte too few, one too many and nothing at all surround the required 32. The status still
  // offers the move for each of them, because it doesn't judge the content; the length is checked
  // when the move is tried.
  for (std::size_t length : {0u, 31u, 33u}) {
    FreshHome home;
    write_file(home.data() / "vault.key", std::string(length, 'k'));
    expect_status(vault_key_status(), "file vault.key", true, true);
    LogSince log;
    auto moved = move_key_to_store();
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "vault.key does not hold a key, so it stays where it is.");
    EXPECT_TRUE(log.has("key move refused: vault.key does not hold a key"));
    EXPECT_EQ(bm::testing::read_existing(home.data() / "vault.key"), std::string(length, 'k'));
    // The outer result must hold a value, and the optional inside it must be empty: the store
    // answered and has no item, so the refusal came before anything was written.
    EXPECT_FALSE(*key_store_get(key_account_text()));
  }
}

TEST_F(KeyPlace, MovingCopiesTheSameKeyChecksItAndRemovesTheFile) {
  // The first round moves into a store without an item, the second into one that already holds a
  // different key.
  for (bool held_another : {false, true}) {
    FreshHome home;
    std::string key;
    // The bytes run 200, 195, 190 and so on down to 45. All 32 differ, so a cut or reordered copy
    // would show, and those above 127 prove that the key is handled as bytes, not as text.
    for (int i = 0; i < 32; ++i) key += static_cast<char>(200 - i * 5);
    write_file(home.data() / "vault.key", key);
    if (held_another) {
      ASSERT_TRUE(key_store_set(key_account_text(), system::base64_encode(std::string(32, 'o'))));
    }
    // The file wins while it exists.
    ASSERT_EQ(*vault_master_key(false), key);
    LogSince log;
    auto moved = move_key_to_store();
    ASSERT_TRUE(moved) << moved.error();
    expect_status(*moved, "Secret Service", false, false);
    EXPECT_FALSE(fs::exists(home.data() / "vault.key"));
    // The file holds raw bytes and the store holds their Base64 text. The first star opens the
    // result, the second the optional item.
    EXPECT_EQ(**key_store_get(key_account_text()), system::base64_encode(key));
    EXPECT_EQ(*vault_master_key(false), key);  // the key itself never changed
    // The replacement is logged in the second round and must be absent from the first.
    EXPECT_EQ(log.has("the key store held another key, unused while vault.key was there: replaced"), held_another);
    EXPECT_TRUE(log.has("the key moved from vault.key into the Secret Service, checked, and the file was removed"));
    testing::expect_not_in_log(bm::testing::app_log_text(), key);
    // Nothing is left to move.
    auto again = move_key_to_store();
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("vault.key could not be read: ")) << again.error();
  }
}

TEST_F(KeyPlace, AMoveWaitsForAVaultRewriteThatHoldsTheLock) {
  FreshHome home;
  write_file(home.data() / "vault.key", std::string(32, 'w'));
  // A real second process holds the vault lock for a moment.
  fs::path gate = home.dir / "gate";
  // flock runs the inner shell once it owns the lock, so the .held file appears after the lock is
  // taken. The shell then loops, keeping the lock until the gate file exists.
  std::string command = "exec flock " + (home.data() / ".vault.lock").string() + " sh -c 'touch " + gate.string() +
                        ".held; while [ ! -e " + gate.string() + " ]; do sleep 0.05; done'";
  FILE* holder = ::popen(command.c_str(), "r");
  ASSERT_NE(holder, nullptr);
  // Without this wait the mover could take the lock first and finish, and the test would prove
  // nothing.
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(gate.string() + ".held"); }));
  std::atomic<bool> done{false};
  // The move blocks on the lock, so it needs a thread of its own while this one watches and later
  // opens the gate.
  std::thread mover([&] {
    auto moved = move_key_to_store();
    EXPECT_TRUE(moved) << moved.error();
    done = true;
  });
  // The kernel lists this process's flock request as blocked behind the holder's.
  std::string blocked = fmt::format(" {} ", ::getpid());
  // Seeing the blocked request proves that the mover has reached the lock, which a fixed sleep
  // could not. The spaces around the process id keep 123 from matching 1234.
  EXPECT_TRUE(testing::wait_until([&] {
    std::string locks = bm::testing::read_text("/proc/locks");
    for (std::string_view line : system::lines_of(locks))
      if (line.find("-> FLOCK") != std::string_view::npos && line.find(blocked) != std::string_view::npos) return true;
    return false;
  }));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(fs::exists(home.data() / "vault.key"));
  // The gate must open before the join: the mover waits for the lock, the lock for the holder, and
  // the holder for this file.
  write_file(gate, "");
  ::pclose(holder);
  mover.join();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(fs::exists(home.data() / "vault.key"));
}

}  // namespace
}  // namespace bm::vault
