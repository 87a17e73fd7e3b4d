/*
 * Opens the phone host's state in temporary folders and checks what it keeps on disk, then tries
 * the replay guard and the sign-in limiter with made-up times. The state tests open the same
 * folder repeatedly: the first opening makes the sealed key, and the relay secret if a relay is
 * given, and later openings read them back or replace what the test has spoilt. A LogSince is
 * created just before the opening it watches, so lines from earlier openings do not count. The
 * limiter's counts are not tied to an object, so its test resets them before and after.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

#include "phone/phone_crypto.h"
#include "phone/phone_host.h"
#include "phone/phone_text.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/hash.h"
#include "system/posix.h"
#include "vault/sealed_file.h"

namespace bm::phone {
namespace {

namespace fs = std::filesystem;

// Masks out the file type and keeps the nine permission bits, so the result compares directly with
// an octal such as 0600. If stat fails, the test records the path and the zeroed struct gives mode
// 0.
unsigned mode_of(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(PhoneHostState, KeyAndRelaySecretAreMadeOnceSealedAndReadBack) {
  bm::testing::TempDir dir("bm-phone-host");
  fs::path folder = dir.path() / "mobile";
  bm::testing::LogSince log;
  auto first = open_phone_host_state(folder, "Mac", std::string("https://relay.test/"), 7386);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)->computer_key.size(), 32u);
  EXPECT_EQ(mode_of(folder), 0700u);
  for (const char* name : {"mac-key", "relay-secret"}) {
    EXPECT_EQ(mode_of(folder / name), 0600u) << name;
    std::string stored = *system::posix::read_file(folder / name);
    // Sealed: neither the key nor the secret lies in the file in any readable form.
    EXPECT_EQ(stored.find((*first)->computer_key), std::string::npos);
    EXPECT_EQ(stored.find(*(*first)->relay_secret), std::string::npos);
    EXPECT_TRUE(*vault::open_sealed_file(dir.path(), folder / name));
  }
  EXPECT_EQ((*first)->relay_secret->size(), 64u);
  // The id follows from the secret alone, as the first 32 hex digits of its SHA-256, so a secret
  // that is read back brings the same id with it.
  EXPECT_EQ(*(*first)->relay_id, system::sha256_hex(*(*first)->relay_secret).substr(0, 32));
  EXPECT_EQ(log.count("made the computer's key for phones, fingerprint "), 1u);
  std::string fingerprint = key_fingerprint(computer_public_key_text(**first));
  EXPECT_TRUE(log.has(fingerprint));
  EXPECT_TRUE(log.has("made the relay secret, relay id " + (*first)->relay_id->substr(0, 8)));
  EXPECT_EQ(*relay_address(**first), "https://relay.test/v1/to/" + *(*first)->relay_id);
  EXPECT_EQ(log.text().find((*first)->relay_secret.value()), std::string::npos);

  bm::testing::LogSince again;
  auto second = open_phone_host_state(folder, "Mac", std::string("https://relay.test"), 7386);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->computer_key, (*first)->computer_key);
  EXPECT_EQ((*second)->relay_secret, (*first)->relay_secret);
  EXPECT_FALSE(again.has("made the"));
  // 43 characters is what 32 bytes take in unpadded base64: 256 bits at 6 bits a character,
  // rounded up.
  EXPECT_EQ(computer_public_key_text(**second).size(), 43u);
  EXPECT_EQ(computer_public_key_text(**second), computer_public_key_text(**first));
  EXPECT_EQ((*second)->uploads_folder, dir.path() / "mobile-uploads");
}

TEST(PhoneHostState, UnusableFilesAreReplaced) {
  bm::testing::TempDir dir("bm-phone-host");
  fs::path folder = dir.path() / "mobile";
  auto first = open_phone_host_state(folder, "Mac", std::nullopt, 7386);
  ASSERT_TRUE(first);
  EXPECT_FALSE((*first)->relay_id);
  EXPECT_FALSE(fs::exists(folder / "relay-secret"));
  // A key of the wrong length, sealed or raw, is never used.
  for (std::string bad : {std::string(31, 'k'), std::string(33, 'k')}) {
    ASSERT_TRUE(vault::write_sealed_file(dir.path(), bad, folder / "mac-key"));
    bm::testing::LogSince log;
    auto opened = open_phone_host_state(folder, "Mac", std::nullopt, 7386);
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)->computer_key.size(), 32u);
    EXPECT_NE((*opened)->computer_key, (*first)->computer_key);
    EXPECT_TRUE(log.has("made the computer's key for phones, fingerprint"));
  }
  // The length is right here but the file is not sealed, so a length check alone would let it
  // through.
  bm::testing::write_file(folder / "mac-key", std::string(32, 'r'));
  auto raw = open_phone_host_state(folder, "Mac", std::nullopt, 7386);
  EXPECT_NE((*raw)->computer_key, std::string(32, 'r'));

  std::string forty(40, 's');
  // Newlines around the sealed secret are trimmed, and 40 characters are accepted although a new
  // secret has 64. The 20 characters written below are too few and lead to a fresh secret.
  ASSERT_TRUE(vault::write_sealed_file(dir.path(), "\n\n" + forty + "\n\n", folder / "relay-secret"));
  auto kept = open_phone_host_state(folder, "Mac", std::string("https://relay.test"), 7386);
  EXPECT_EQ((*kept)->relay_secret, std::optional<std::string>(forty));
  ASSERT_TRUE(vault::write_sealed_file(dir.path(), std::string(20, 's'), folder / "relay-secret"));
  auto replaced = open_phone_host_state(folder, "Mac", std::string("https://relay.test"), 7386);
  EXPECT_EQ((*replaced)->relay_secret->size(), 64u);

  bm::testing::LogSince log;
  // A plain http relay does not fail the opening: the state comes back without a relay base or id,
  // even though a relay secret lies in the folder.
  auto plain = open_phone_host_state(folder, "Mac", std::string("http://relay.test"), 7386);
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)->relay_base);
  EXPECT_FALSE((*plain)->relay_id);
  EXPECT_FALSE(relay_address(**plain));
  EXPECT_TRUE(log.has("refused disallowed relay URL: http://relay.test"));
}

TEST(PhoneHostState, FolderThatIsALinkIsRefused) {
  bm::testing::TempDir dir("bm-phone-host");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "mobile");
  auto opened = open_phone_host_state(dir.path() / "mobile", "Mac", std::nullopt, 7386);
  EXPECT_FALSE(opened);
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

TEST(PhoneHostState, ReplayGuardAndSignInLimiter) {
  ReplayGuard guard;
  EXPECT_EQ(check_replay(guard, "n", 1000), ReplayCheck::accepted);
  // The nonce is still held after 200 and free again after 250. The refused check at 1200 does not
  // renew its time, or 1250 would be refused too.
  EXPECT_EQ(check_replay(guard, "n", 1200), ReplayCheck::replayed);
  EXPECT_EQ(check_replay(guard, "n", 1250), ReplayCheck::accepted);
  ReplayGuard small;
  small.capacity = 2;
  EXPECT_EQ(check_replay(small, "a", 10), ReplayCheck::accepted);
  EXPECT_EQ(check_replay(small, "b", 10), ReplayCheck::accepted);
  // A full guard turns a new nonce away instead of pushing out an old one, and does not record it.
  // By 300 the entries from 10 have aged out, so the same nonce gets in.
  EXPECT_EQ(check_replay(small, "c", 10), ReplayCheck::full);
  EXPECT_EQ(small.order.size(), 2u);
  EXPECT_EQ(check_replay(small, "c", 300), ReplayCheck::accepted);

  reset_sign_in_attempts_for_testing();
  auto start = std::chrono::steady_clock::now();
  // Thirty attempts fill the window for this pair of kind and sender. The next is refused at 59
  // seconds and allowed at 60, when the first ones have left the window.
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(allow_sign_in_attempt("sign-in", "192.0.2.7", start));
  EXPECT_FALSE(allow_sign_in_attempt("sign-in", "192.0.2.7", start + std::chrono::seconds(59)));
  EXPECT_TRUE(allow_sign_in_attempt("challenge", "192.0.2.7", start));
  // Each sender has a count of its own: one that is held back holds back no other.
  EXPECT_TRUE(allow_sign_in_attempt("sign-in", "192.0.2.8", start + std::chrono::seconds(1)));
  EXPECT_TRUE(allow_sign_in_attempt("sign-in", "relay", start + std::chrono::seconds(1)));
  EXPECT_TRUE(allow_sign_in_attempt("sign-in", "192.0.2.7", start + std::chrono::seconds(60)));
  reset_sign_in_attempts_for_testing();
}

}  // namespace
}  // namespace bm::phone
