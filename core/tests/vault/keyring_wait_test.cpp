// Mail calls that wait for a locked keyring: their markers, the window's listing and
// dismissal, with the keyring's lock played by the lock file the vault honours.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <future>

#include "vault/keyring_wait.h"
#include "vault_fixture.h"

namespace bm::vault {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using bm::testing::ScopedEnv;
using bm::testing::write_file;
using testing::FreshHome;
using testing::wait_until;

// Wall-clock milliseconds, the same scale as a marker's "at", so the two can be compared directly.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The member order matters. The lock path is built from the home and the variable from the path,
// and the constructor writes the file last. On the way out the variable is restored before the
// home is removed.
struct LockedKeyring {
  FreshHome home;
  fs::path lock = home.dir / "keyring-locked";
  ScopedEnv named{"BRINDLEMOR_KEYRING_LOCK_FILE", lock.c_str()};
  // The file's presence is the lock, so it can be empty, and removing it plays the user opening
  // the keyring.
  LockedKeyring() { write_file(lock, ""); }
  fs::path waits() const { return keyring_waits_dir(home.data()); }
};

TEST(KeyringWait, TheWaitSettingIsReadUpToNinetySeconds) {
  struct Case {
    const char* value;
    std::uint64_t seconds;
  } cases[] = {{" 30 ", 30}, {"+7", 7}, {"300", 90}, {"0", 0}, {"-5", 90}, {"soon", 90}, {"", 90}, {"90", 90}};
  for (const Case& c : cases) {
    ScopedEnv wait("BRINDLEMOR_KEYRING_WAIT_SECONDS", c.value);
    EXPECT_EQ(keyring_wait_seconds(), c.seconds) << "'" << c.value << "'";
  }
  // A null value unsets the variable, which is a different case from the empty text above.
  ScopedEnv unset("BRINDLEMOR_KEYRING_WAIT_SECONDS", nullptr);
  EXPECT_EQ(keyring_wait_seconds(), 90u);
}

TEST(KeyringWait, ACallRunsAgainOnceTheKeyringOpens) {
  LockedKeyring keyring;
  LogSince log;
  auto waiting = std::async(std::launch::async, [] { return wait_for_keyring("mail_send", "agent-7"); });
  // Starting the thread does not mean that the call is waiting yet. Its marker in the listing is
  // the sign that it is.
  ASSERT_TRUE(wait_until([&] { return list_keyring_waits(keyring.home.data()).size() == 1; }));
  std::vector<KeyringWaiting> listed = list_keyring_waits(keyring.home.data());
  EXPECT_EQ(listed[0].op, "mail_send");
  EXPECT_EQ(listed[0].author, "agent-7");
  // The id starts with the process id, here this program's own, because the waiting call runs on
  // one of its threads.
  EXPECT_TRUE(listed[0].id.starts_with(fmt::format("{}-", ::getpid()))) << listed[0].id;
  EXPECT_LE(listed[0].at, now_ms());
  // The marker is written compactly, its keys in order, under its id.
  EXPECT_EQ(bm::testing::read_existing(keyring.waits() / (listed[0].id + ".json")),
            fmt::format(R"({{"id":"{}","op":"mail_send","author":"agent-7","at":{}}})", listed[0].id, listed[0].at));
  // A wait of zero just asks for the state: the call must still be blocked, or removing the lock
  // file below would not be what ends it.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  fs::remove(keyring.lock);
  // True tells the caller to run its mail call again. By then the marker is already gone, so the
  // listing below needs no further wait.
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(list_keyring_waits(keyring.home.data()).empty());
  EXPECT_TRUE(fs::is_empty(keyring.waits()));
  EXPECT_TRUE(log.has("mail_send by agent-7 waits for the keyring to be opened from the app's notice"));
  EXPECT_TRUE(log.has("mail_send by agent-7: the keyring was opened after ")) << log.text();
}

TEST(KeyringWait, ClosingTheNoticeAnswersEveryWaitingCallLocked) {
  LockedKeyring keyring;
  LogSince log;
  auto first = std::async(std::launch::async, [] { return wait_for_keyring("mail_list", "a"); });
  auto second = std::async(std::launch::async, [] { return wait_for_keyring("mail_read", "b"); });
  // Both markers must be there before the dismissal, or a call that came late would miss it and go
  // on waiting.
  ASSERT_TRUE(wait_until([&] { return list_keyring_waits(keyring.home.data()).size() == 2; }));
  EXPECT_EQ(dismiss_keyring_waits(keyring.home.data()), 2u);
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_TRUE(log.has("keyring notice closed: 2 waiting mail call(s) answered locked"));
  EXPECT_TRUE(log.has("mail_list by a: the notice was closed, answered locked"));
  EXPECT_TRUE(log.has("mail_read by b: the notice was closed, answered locked"));
  // The lock file is still in place, so both calls ended because of the dismissal and not because
  // the keyring opened.
  EXPECT_TRUE(fs::exists(keyring.lock));
}

TEST(KeyringWait, AWaitOfZeroGivesUpAtTheFirstPoll) {
  LockedKeyring keyring;
  ScopedEnv wait("BRINDLEMOR_KEYRING_WAIT_SECONDS", "0");
  LogSince log;
  EXPECT_FALSE(wait_for_keyring("mail_send", "agent"));
  EXPECT_TRUE(log.has("mail_send by agent stopped waiting for the keyring after 0s: answered locked"));
  // is_empty throws on a missing path, so this shows that the folder is there and holds no
  // leftover marker.
  EXPECT_TRUE(fs::is_empty(keyring.waits()));
}

TEST(KeyringWait, AMarkerThatCannotBeSavedHoldsNothing) {
  LockedKeyring keyring;
  // A plain file at the folder's path makes saving the marker fail. Without a marker the window
  // could neither list nor dismiss the call, so it is answered at once although the keyring is
  // locked.
  write_file(keyring.waits(), "a file where the folder belongs");
  LogSince log;
  EXPECT_FALSE(wait_for_keyring("mail_send", "agent"));
  EXPECT_TRUE(log.has("mail_send by agent not held for the keyring: the marker could not be saved: ")) << log.text();
}

TEST(KeyringWait, TheListingKeepsFreshMarkersOldestFirstAndDropsTheRest) {
  FreshHome home;
  fs::path waits = keyring_waits_dir(home.data());
  // The folder does not exist yet, which counts as no waits rather than as an error.
  EXPECT_TRUE(list_keyring_waits(home.data()).empty());
  LogSince none;
  EXPECT_EQ(dismiss_keyring_waits(home.data()), 0u);
  EXPECT_TRUE(none.has("keyring notice closed: 0 waiting mail call(s) answered locked"));

  // Read once, so that the ages below are exact relative to each other.
  std::int64_t now = now_ms();
  auto marker = [&](const std::string& id, std::int64_t at) {
    write_file(waits / (id + ".json"), to_json(KeyringWaiting{id, "op-" + id, "who", at}).dump());
  };
  marker("late", now - 1000);
  // 100 seconds old is still fresh and the 125 of "stale" is not, so the age limit lies between
  // them, above the longest wait of 90 seconds.
  marker("early", now - 100000);
  marker("future", now + 60000);   // a clock ahead still counts as fresh
  marker("stale", now - 125000);
  write_file(waits / "broken.json", "{\"id\":");
  // This one has no author, and the next has text where the time should be. Both are valid JSON
  // but not markers.
  write_file(waits / "missing.json", R"({"id":"missing","op":"x","at":1})");
  write_file(waits / "typed.json", R"({"id":"typed","op":"x","author":"y","at":"soon"})");
  write_file(waits / "half.partial", "{");
  write_file(waits / "notes.txt", "stray");
  // A name that is just a dot and letters has no extension in std::filesystem, so this does not
  // count as a .json file.
  write_file(waits / ".json", "{}");

  std::vector<std::string> ids;
  for (const KeyringWaiting& w : list_keyring_waits(home.data())) ids.push_back(w.id);
  // Sorted by time: 100 seconds ago, 1 second ago, 60 seconds ahead. Neither the order of writing
  // nor that of the names would give this result.
  EXPECT_EQ(ids, (std::vector<std::string>{"early", "late", "future"}));
  // Listing also cleans up: .json files that are too old or can't be read as markers are deleted.
  for (const char* gone : {"stale.json", "broken.json", "missing.json", "typed.json"})
    EXPECT_FALSE(fs::exists(waits / gone)) << gone;
  for (const char* kept : {"half.partial", "notes.txt", ".json", "early.json"}) EXPECT_TRUE(fs::exists(waits / kept)) << kept;

  // Dismissing removes every file, whatever its name, but no folder.
  fs::create_directories(waits / "inner");
  // The six are the three fresh markers and half.partial, notes.txt and .json; the inner folder is
  // not counted.
  EXPECT_EQ(dismiss_keyring_waits(home.data()), 6u);
  EXPECT_TRUE(fs::exists(waits / "inner"));
  EXPECT_TRUE(list_keyring_waits(home.data()).empty());
}

}  // namespace
}  // namespace bm::vault
