/*
 * Runs update_crm against temporary folders and checks what is left on disk: deals, accounts and
 * activities in crm.json, contacts in the collections.sqlite table, and the .crm.lock file that
 * makes concurrent updates take turns. add_deal makes one complete update and deal_ids reads the
 * result back, so the racing cases can compare the changes asked for with the changes kept. The
 * later cases take the failure paths: a crm.json that does not parse, a change that returns an
 * error, and a table that cannot be written or read. There the contacts fall back to crm.json
 * until the table accepts them.
 */
#include "crm/crm_update.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "calendar/file_lock.h"
#include "crm/contacts_db.h"
#include "crm/crm_file.h"
#include "support.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::crm {
namespace {

using namespace testing;

// One full update that appends a single deal and passes false, so accounts are not compared. The
// ids must differ between callers, because deal_ids collapses equal ones.
std::expected<void, std::string> add_deal(const std::filesystem::path& folder, const std::string& id) {
  return update_crm(folder, false, [&](CrmStore& store) -> std::expected<void, std::string> {
    store.deals.push_back(testing::deal(id, "Deal " + id));
    return {};
  });
}

// The set drops repeated ids, so its size counts distinct deals. That is why the racing tests put
// the worker number into each id.
std::set<std::string> deal_ids(const std::filesystem::path& folder) {
  std::set<std::string> ids;
  for (const Deal& d : read_crm_store(crm_file(folder), true).deals) ids.insert(d.id);
  return ids;
}

TEST(CrmUpdate, TheFirstUpdateWritesTheThreeListsAndNoContacts) {
  TempDir dir;
  ASSERT_TRUE(update_crm(dir.path(), false, [](CrmStore&) -> std::expected<void, std::string> { return {}; }));
  // A change that does nothing still writes the file. The text is compared exactly, so the key
  // order matters, and there is no contacts key while no contact is held there.
  EXPECT_EQ(read_text(dir / "crm.json"), R"({"accounts":[],"deals":[],"activities":[]})");
  EXPECT_TRUE(std::filesystem::exists(dir / ".crm.lock"));
  EXPECT_FALSE(std::filesystem::exists(dir / "collections.sqlite")) << "no contacts, nothing for the table";
}

TEST(CrmUpdate, ProcessesRacingLoseNoChange) {
  TempDir dir;
  constexpr int kEach = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < 3; ++p) {
    // Separate processes share no mutex, so the lock file in the folder is what has to order these
    // updates.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child reports through its exit status, which carries eight bits; at most 15 failures
      // fit. Leaving by _exit runs no destructors, so the child does not tear down `dir` while its
      // siblings use it, and it does not go on to run the remaining tests.
      int failures = 0;
      for (int i = 0; i < kEach; ++i)
        if (!add_deal(dir.path(), fmt::format("P{}-{}", p, i))) ++failures;
      ::_exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Three children with 15 deals each give 45. An update that read the store before another one's
  // write and saved after it would make the count smaller.
  EXPECT_EQ(deal_ids(dir.path()).size(), 3u * kEach);
}

TEST(CrmUpdate, ThreadsRacingLoseNoChange) {
  TempDir dir;
  std::atomic<int> failures{0};
  {
    // The jthreads join at the end of this block, so the failure count and the file are looked at
    // after the last update has finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i)
          if (!add_deal(dir.path(), fmt::format("T{}-{}", t, i))) ++failures;
      });
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(deal_ids(dir.path()).size(), 40u);
}

TEST(CrmUpdate, ASecondWriterWaitsForTheLockAndReadsTheFirstOnesResult) {
  TempDir dir;
  ASSERT_TRUE(add_deal(dir.path(), "first"));
  std::atomic<bool> done{false};
  // Declared outside the block that holds the lock. A jthread joins when it is destroyed, so one
  // destroyed before `held` would wait for an update that can never get the lock. `done` is
  // declared earlier still, so it outlives the thread that sets it.
  std::jthread second;
  {
    auto held = calendar::lock_file(dir / ".crm.lock");
    ASSERT_TRUE(held);
    second = std::jthread([&] {
      EXPECT_TRUE(add_deal(dir.path(), "second"));
      done = true;
    });
    // Gives the thread time to reach the lock. If it starts late, the next check passes without
    // having proved much, but it does not fail by mistake.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load()) << "the update waits while another holds the lock";
    // Reading does not wait for the lock: this thread still holds it and deal_ids returns, showing
    // the store as the first update left it.
    EXPECT_EQ(deal_ids(dir.path()), (std::set<std::string>{"first"}));
  }
  second.join();
  EXPECT_EQ(deal_ids(dir.path()), (std::set<std::string>{"first", "second"}));
}

TEST(CrmUpdate, ACrmJsonThatDoesNotReadWholeIsNotWrittenOver) {
  // The first text has null where a list belongs; in the second, D2 has no title. One bad entry
  // refuses the whole file, the good D1 included, because saving just the readable part would lose
  // the rest.
  const char* cases[] = {
      R"({"deals":null,"accounts":[]})",
      R"({"deals":[{"id":"D1","title":"T","stage":"lead","updated":1},{"id":"D2","stage":"lead","updated":1}]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TempDir dir;
    write_file(dir / "crm.json", text);
    bool ran = false;
    auto result = update_crm(dir.path(), false, [&](CrmStore& store) -> std::expected<void, std::string> {
      ran = true;
      store.deals.push_back(testing::deal("D3", "T"));
      return {};
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not read the CRM.");
    // The refusal comes before the change is called, so a callback with side effects of its own
    // has not run when this error is returned.
    EXPECT_FALSE(ran);
    EXPECT_EQ(read_text(dir / "crm.json"), text);
    EXPECT_FALSE(std::filesystem::exists(dir / "collections.sqlite"));
  }
}

TEST(CrmUpdate, AFailingChangeWritesNothing) {
  TempDir dir;
  // The contact held in crm.json is something a successful update would move into the table. The
  // absent database below therefore shows that the error stops both writes and not just the one to
  // crm.json.
  const std::string text =
      R"({"accounts":[],"contacts":[{"id":"C1","name":"Ann","updated":1}],"deals":[],"activities":[]})";
  write_file(dir / "crm.json", text);
  auto result = update_crm(dir.path(), false, [](CrmStore& store) -> std::expected<void, std::string> {
    store.deals.push_back(testing::deal("D", "T"));
    return std::unexpected("That deal cannot be added.");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "That deal cannot be added.");
  EXPECT_EQ(read_text(dir / "crm.json"), text);
  EXPECT_FALSE(std::filesystem::exists(dir / "collections.sqlite"));
}

TEST(CrmUpdate, ContactsGoToTheTableAndAccountRenamesReachItsOrganizationColumn) {
  TempDir dir;
  ASSERT_TRUE(update_crm(dir.path(), true, [](CrmStore& store) -> std::expected<void, std::string> {
    store.accounts.push_back({"A1", "Acme", "", "", "", 1, {}});
    Contact c = testing::contact("C1", "Ann");
    c.account = "A1";
    store.contacts.push_back(c);
    return {};
  }));
  EXPECT_EQ(
      read_text(dir / "crm.json"),
      R"({"accounts":[{"id":"A1","name":"Acme","site":"","note":"","author":"","updated":1}],"deals":[],"activities":[]})");
  ASSERT_EQ(testing::table_rows(dir.path()).size(), 1u);
  // Column 6 is the organization. The contact stores just the account id A1, and the row gets that
  // account's name, which is why a rename can leave the row behind.
  EXPECT_EQ(testing::table_rows(dir.path())[0][6], "Acme");

  // A change of something else leaves the table alone.
  LogSince quiet;
  ASSERT_TRUE(add_deal(dir.path(), "D1"));
  EXPECT_FALSE(quiet.has("saved to crm_contacts"));

  // Renaming the account rewrites the organization, but only for a change that compares accounts.
  auto rename = [](std::string name) {
    return [name](CrmStore& store) -> std::expected<void, std::string> {
      store.accounts[0].name = name;
      return {};
    };
  };
  // With false the row stays at Acme although the account is now Acme Two. A change that may
  // rename an account has to pass true, or the table keeps the old name.
  ASSERT_TRUE(update_crm(dir.path(), false, rename("Acme Two")));
  EXPECT_EQ(testing::table_rows(dir.path())[0][6], "Acme");
  LogSince saved;
  ASSERT_TRUE(update_crm(dir.path(), true, rename("Acme Three")));
  EXPECT_EQ(testing::table_rows(dir.path())[0][6], "Acme Three");
  EXPECT_TRUE(saved.has("crm: 1 contact(s) saved to crm_contacts in collections.sqlite")) << saved.text();
  // Saving the contact again replaced its row, so loading still gives one contact.
  EXPECT_EQ(load_crm(dir.path()).contacts.size(), 1u);
}

TEST(CrmUpdate, AnUnwritableTableKeepsTheContactsInCrmJsonUntilItTakesThem) {
  TempDir dir;
  std::filesystem::create_directories(dir / "collections.sqlite");  // cannot be opened as a database
  LogSince log;
  ASSERT_TRUE(update_crm(dir.path(), false, [](CrmStore& store) -> std::expected<void, std::string> {
    store.contacts.push_back(testing::contact("C1", "Ann"));
    return {};
  }));
  EXPECT_TRUE(log.has("contacts kept in crm.json, the database could not be written: collections.sqlite: "))
      << log.text();
  // The update succeeds even though the table cannot be written. The contact goes into crm.json
  // instead, so the caller's change is kept.
  EXPECT_EQ(streamed_contacts(dir / "crm.json").size(), 1u);

  std::filesystem::remove(dir / "collections.sqlite");
  ASSERT_TRUE(add_deal(dir.path(), "D1"));  // the held count is not zero, so the table is written
  // Once the table has the contact, crm.json gives it up, so it is held in one place.
  EXPECT_TRUE(streamed_contacts(dir / "crm.json").empty());
  ASSERT_EQ(testing::table_rows(dir.path()).size(), 1u);
  EXPECT_EQ(testing::table_rows(dir.path())[0][1], "Ann");
}

TEST(CrmUpdate, ATableThatCannotBeReadIsNotWrittenOver) {
  TempDir dir;
  // This path can be opened as a file, but its bytes are no SQLite database. Rewriting it would
  // destroy whatever it held, so the new contact waits in crm.json and the 4096 bytes must come
  // through unchanged.
  write_file(dir / "collections.sqlite", std::string(4096, 'x'));
  LogSince log;
  ASSERT_TRUE(update_crm(dir.path(), false, [](CrmStore& store) -> std::expected<void, std::string> {
    store.contacts.push_back(testing::contact("C2", "Bo"));
    return {};
  }));
  EXPECT_TRUE(log.has("contacts not read from the database: collections.sqlite: ")) << log.text();
  EXPECT_TRUE(log.has("contacts kept in crm.json")) << log.text();
  EXPECT_EQ(read_text(dir / "collections.sqlite"), std::string(4096, 'x'));
  auto held = streamed_contacts(dir / "crm.json");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].id, "C2");
}

}  // namespace
}  // namespace bm::crm
