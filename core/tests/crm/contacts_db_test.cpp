/*
 * Runs the contact storage against a real temporary folder, following contacts from crm.json into
 * the crm_contacts table of collections.sqlite and back into a store. load_crm and
 * load_crm_contacts may move them, while load_crm_readonly merges table and file without writing.
 * The move must be all or nothing: when it fails, crm.json keeps its text and the load still
 * returns the file's contacts. A failed move also leaves a mark for the whole process, which the
 * fixture has to clear. The remaining tests call the table functions directly or plant rows with
 * raw SQL.
 */
#include "crm/contacts_db.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "crm/crm_file.h"
#include "crm/crm_update.h"
#include "support.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::crm {
namespace {

using namespace testing;

// A crm.json of the older form: its contacts are in the file itself.
constexpr std::string_view kOldCrm =
    R"({"version":2,"accounts":[{"id":"A1","name":"Acme","updated":1},{"id":"A2","name":"","updated":1}],)"
    R"("contacts":[{"id":"C1","name":"Ann","email":"ann@acme.test","phone":"+1 555","role":"CTO","account":"A1",)"
    R"("note":"met at expo","author":"me","updated":800000000.5,"linkedin":"ann","tags":["vip"]},)"
    R"({"id":"C2","name":"Bo","account":"A2","updated":800000001},)"
    R"({"id":"C3","name":"Cy","account":"A9","updated":7}],)"
    R"("deals":[{"id":"D1","title":"T","stage":"lead","updated":1}],"activities":[],"tail":{"k":"v"}})";

class ContactsDb : public ::testing::Test {
 protected:
  // The mark of a failed move outlives a test, so it is cleared on both sides; left set, it would
  // keep the next test's contacts in crm.json.
  void SetUp() override { reset_move_failed_for_testing(); }
  void TearDown() override { reset_move_failed_for_testing(); }
  TempDir dir;
};

TEST_F(ContactsDb, TheFirstFullLoadMovesAnOlderFilesContactsIntoTheTable) {
  write_file(dir / "crm.json", kOldCrm);
  LogSince log;
  CrmStore store = load_crm(dir.path());

  ASSERT_EQ(store.contacts.size(), 3u);
  EXPECT_EQ(store.contacts[0].email, "ann@acme.test");
  EXPECT_EQ(store.contacts[0].updated, 800000000.5);
  // `linkedin` and `tags` are not fields of a contact, so they travel in `extra`, which the table
  // holds as one JSON text.
  ASSERT_EQ(store.contacts[0].extra.size(), 2u);
  EXPECT_EQ(store.contacts[0].extra.begin()->first, "linkedin") << "other keys keep their order through the table";
  EXPECT_EQ(*store.contacts[0].extra.find("tags"), Json::parse(R"(["vip"])"));
  EXPECT_EQ(store.deals.size(), 1u);
  EXPECT_TRUE(log.has("crm: 3 contact(s) saved to crm_contacts in collections.sqlite")) << log.text();
  EXPECT_TRUE(log.has("crm: 3 contact(s) moved from crm.json to crm_contacts in collections.sqlite")) << log.text();

  // `version` is still the first key here, whereas serialize_crm_store writes such keys after the
  // lists. The move therefore has to cut the contacts out and leave the rest of the text as it
  // was.
  EXPECT_EQ(read_text(dir / "crm.json"),
            R"({"version":2,"accounts":[{"id":"A1","name":"Acme","updated":1},{"id":"A2","name":"","updated":1}],)"
            R"("deals":[{"id":"D1","title":"T","stage":"lead","updated":1}],"activities":[],"tail":{"k":"v"}})")
      << "crm.json loses only its contacts key";
  auto rows = testing::table_rows(dir.path());
  ASSERT_EQ(rows.size(), 3u);
  // Column 6 holds the name of the contact's account, looked up during the move: C1 has account
  // A1, which gives Acme.
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"C1", "Ann", "ann@acme.test", "+1 555", "CTO", "A1", "Acme", "met at expo", "me",
                                      "800000000.5", R"({"linkedin":"ann","tags":["vip"]})"}));
  // The whole number 800000001 comes back as 800000001.0 because `updated` is stored as a real.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"C2", "Bo", "NULL", "NULL", "NULL", "A2", "NULL", "NULL", "NULL",
                                               "800000001.0", "NULL"}))
      << "empty texts and an account without a name are stored as nulls";
  EXPECT_EQ(rows[2][6], "NULL") << "an account that does not exist gives no organization";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3)
      << "crm.json, .crm.lock and collections.sqlite; no copy is left";

  // Loaded again, nothing moves and the same contacts come back.
  LogSince again;
  // crm.json has no contacts left at this point, so equal contacts can only come from the table,
  // with its nulls turned back into empty texts.
  EXPECT_EQ(load_crm(dir.path()).contacts, store.contacts);
  EXPECT_FALSE(again.has("moved")) << again.text();
}

TEST_F(ContactsDb, EmptyTextsComeBackEmptyAndATableContactTakesItsPlaceOnce) {
  Contact bare = testing::contact("C1", "");
  Contact other = testing::contact("C2", "Bo");
  ASSERT_TRUE(write_contacts_table(dir.path(), {bare, other}, [](std::string_view) { return std::string(); }));
  auto table = read_contacts_table(dir.path());
  ASSERT_TRUE(table);
  EXPECT_EQ(*table, (std::vector<Contact>{bare, other}));

  // The table holds C1, C2 and the file C9, C1, C9. Table order comes first, so C1 stays at place
  // 0 with the file's values, C2 follows, and C9 is appended once with the values of its last
  // record.
  write_file(dir / "crm.json",
             R"({"contacts":[{"id":"C9","name":"New","updated":3},{"id":"C1","name":"From file","updated":2},)"
             R"({"id":"C9","name":"Newer","updated":4}]})");
  CrmStore store = load_crm_readonly(dir.path());
  ASSERT_EQ(store.contacts.size(), 3u);
  EXPECT_EQ(store.contacts[0].name, "From file") << "the file's values at the table's place";
  EXPECT_EQ(store.contacts[1].id, "C2");
  EXPECT_EQ(store.contacts[2].name, "Newer") << "two file contacts with one id end as one";
}

TEST_F(ContactsDb, TheReadOnlyLoadChangesNoFile) {
  write_file(dir / "crm.json", kOldCrm);
  CrmStore store = load_crm_readonly(dir.path());
  EXPECT_EQ(store.contacts.size(), 3u);
  EXPECT_TRUE(store.activities.empty());
  EXPECT_EQ(read_text(dir / "crm.json"), kOldCrm);
  EXPECT_FALSE(std::filesystem::exists(dir / "collections.sqlite"));
  // Even the lock file would be a change to the folder, so a read-only load must do without it.
  EXPECT_FALSE(std::filesystem::exists(dir / ".crm.lock"));
}

TEST_F(ContactsDb, AnUnreadableContactStopsTheMoveButNotTheLoad) {
  const std::string text =
      R"({"accounts":[],"contacts":[{"id":"C1","name":"Ann","updated":1},{"id":"C2","updated":1}],"deals":[]})";
  write_file(dir / "crm.json", text);
  LogSince log;
  // Two readings with different strictness meet here. The store skips C2 and keeps C1, but the
  // move needs every contact: saving C1 alone and then cutting the key would lose C2 for good.
  CrmStore store = load_crm(dir.path());
  ASSERT_EQ(store.contacts.size(), 1u);
  EXPECT_EQ(store.contacts[0].id, "C1");
  EXPECT_TRUE(log.has("skipped unreadable contact record: missing field `name`")) << log.text();
  EXPECT_TRUE(log.has(fmt::format("could not read contacts of crm.json ({} bytes): missing field `name`", text.size())))
      << log.text();
  // The line with a count of 0 is logged although no database gets created.
  EXPECT_TRUE(log.has("crm: 0 contact(s) moved from crm.json to crm_contacts in collections.sqlite")) << log.text();
  EXPECT_EQ(read_text(dir / "crm.json"), text);
  EXPECT_FALSE(std::filesystem::exists(dir / "collections.sqlite"));
}

TEST_F(ContactsDb, AFailedMoveIsNotTriedAgainInThisProcess) {
  write_file(dir / "crm.json", kOldCrm);
  // A folder in the database's place makes opening it fail.
  std::filesystem::create_directories(dir / "collections.sqlite");
  LogSince log;
  EXPECT_EQ(load_crm(dir.path()).contacts.size(), 3u) << "the file's contacts are still shown";
  EXPECT_EQ(load_crm_contacts(dir.path()).size(), 3u);
  // Two loads ran but one message was logged, so the second load saw the mark and did not try
  // again.
  EXPECT_EQ(log.count("contacts not moved to the database: collections.sqlite: "), 1u) << log.text();
  EXPECT_EQ(read_text(dir / "crm.json"), kOldCrm);

  // The obstacle is gone now, yet the mark still holds the move back until it is cleared.
  std::filesystem::remove(dir / "collections.sqlite");
  EXPECT_EQ(load_crm(dir.path()).contacts.size(), 3u);
  EXPECT_EQ(read_text(dir / "crm.json"), kOldCrm) << "no second move in the same process";
  reset_move_failed_for_testing();
  // Loading only the contacts performs the move too: three rows appear and the file has none left
  // to stream.
  EXPECT_EQ(load_crm_contacts(dir.path()).size(), 3u);
  EXPECT_EQ(testing::table_rows(dir.path()).size(), 3u);
  EXPECT_TRUE(streamed_contacts(dir / "crm.json").empty());
}

TEST_F(ContactsDb, ATableThatCannotBeReadIsNeitherMergedNorReplacedByTheMove) {
  write_file(dir / "crm.json", kOldCrm);
  // These bytes lack the SQLite header, so both the read and the move fail. The content must
  // survive, since replacing it could destroy a database that is merely damaged.
  write_file(dir / "collections.sqlite", std::string(4096, 'x'));
  LogSince log;
  EXPECT_EQ(load_crm(dir.path()).contacts.size(), 3u);
  EXPECT_TRUE(log.has("contacts not read from the database: collections.sqlite: file is not a database")) << log.text();
  EXPECT_TRUE(log.has("contacts not moved to the database: collections.sqlite: file is not a database")) << log.text();
  EXPECT_EQ(read_text(dir / "collections.sqlite"), std::string(4096, 'x'));
  EXPECT_EQ(read_text(dir / "crm.json"), kOldCrm);
}

TEST_F(ContactsDb, RowsOfTheWrongTypesFailTheWholeRead) {
  // The columns' text affinity turns numbers into text, so only blobs and texts in `updated` remain.
  const char* rows[] = {
      "INSERT INTO crm_contacts (id, name, updated) VALUES (x'4331', 'Ann', 1)",
      "INSERT INTO crm_contacts (id, name, updated) VALUES ('C1', x'41', 1)",
      "INSERT INTO crm_contacts (id, name, email, updated) VALUES ('C1', 'Ann', x'00', 1)",
      "INSERT INTO crm_contacts (id, name, updated) VALUES ('C1', 'Ann', 'yesterday')",
  };
  // Writing an empty list still creates the table, which the INSERT statements below need.
  ASSERT_TRUE(write_contacts_table(dir.path(), {}, [](std::string_view) { return std::string(); }));
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    // Each round starts with one good row, C0, next to the bad one. Returning just C0 would hide a
    // lost contact, so the read has to give an error instead of a shorter list.
    testing::run_sql(dir.path(), std::string("DELETE FROM crm_contacts; INSERT INTO crm_contacts (id, name, updated) "
                                             "VALUES ('C0', 'Zed', 1); ") +
                                     row);
    auto read = read_contacts_table(dir.path());
    ASSERT_FALSE(read);
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(read.error().rfind("collections.sqlite: ", 0), 0u) << read.error();
  }
  testing::run_sql(dir.path(),
                   "DELETE FROM crm_contacts; INSERT INTO crm_contacts (id, name, updated, extra) "
                   "VALUES ('C1', 'Ann', 3, '[1]'), ('C2', 'Bo', 2.5, '{\"a\":1}')");
  auto read = read_contacts_table(dir.path());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].updated, 3.0) << "an integer is taken as a number";
  EXPECT_TRUE((*read)[0].extra.empty()) << "extra text that is not an object gives no other keys";
  EXPECT_EQ((*read)[1].extra.size(), 1u);
}

TEST_F(ContactsDb, OutsideTextInContactsStaysData) {
  Contact tricky = testing::contact("C1'); DROP TABLE crm_contacts; --", "O'Brien \"Bob\"");
  tricky.email = "x@y'z";
  // Pasted into a statement, the quote in this id would end the text and let the DROP run. Getting
  // an equal contact back shows that the values arrive as plain data.
  ASSERT_TRUE(write_contacts_table(dir.path(), {tricky}, [](std::string_view) { return std::string(); }));
  auto read = read_contacts_table(dir.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::vector<Contact>{tricky});
}

}  // namespace
}  // namespace bm::crm
