/*
 * Checks how the mail cache's SQLite file is made and upgraded. Each case prepares a folder with
 * no file, an older schema, a file already at version 1 or something that is no database, then
 * calls ensure_mail_schema and reads the result back through the returned connection. The file's
 * user_version decides whether any work is done, so several cases compare both the schema and the
 * log. The small query helpers turn rows into plain strings, which lets a whole schema be compared
 * in one expectation.
 */
#include "mail/mail_db.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::mail {
namespace {

using bm::system::SqliteDb;

// A statement that can't be prepared yields its error in brackets as the only value, so a
// comparison fails with the reason in its output. A step that fails ends the list as the last row
// would.
std::vector<std::string> column_texts(SqliteDb& db, const std::string& sql, int column) {
  std::vector<std::string> out;
  auto statement = db.prepare(sql);
  if (!statement) return {"(" + statement.error() + ")"};
  while (statement->step().value_or(false)) out.push_back(statement->column_text(column));
  return out;
}

// Gives the first column of the first row, or "(none)" without rows, which differs from a row that
// holds an empty text.
std::string one(SqliteDb& db, const std::string& sql) {
  auto values = column_texts(db, sql, 0);
  return values.empty() ? "(none)" : values.front();
}

std::vector<std::string> columns_of(SqliteDb& db, const std::string& table) {
  return column_texts(db, "PRAGMA table_info(" + table + ")", 1);
}

// Kept as a set because sqlite_master gives the indexes in no order the tests rely on.
const std::set<std::string> kIndexes = {
    "idx_mail_messages_order",        "idx_mail_messages_date",       "idx_mail_messages_role_unread",
    "idx_mail_messages_role_date",    "idx_mail_messages_account_date", "idx_mail_messages_message_id",
    "idx_mail_messages_in_reply_to"};

TEST(MailDbTest, ANewCacheGetsEveryTableIndexAndColumnInItsFolder) {
  bm::testing::TempDir dir;
  bm::testing::LogSince log;
  // Neither "deep" nor "data" exists yet, so the call has to make both levels before SQLite can
  // create the file.
  auto db = ensure_mail_schema(dir / "deep" / "data");
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "deep" / "data" / "mail.sqlite"));
  EXPECT_EQ(one(*db, "PRAGMA user_version"), "1");
  EXPECT_EQ(one(*db, "PRAGMA journal_mode"), "wal");
  // The WAL mode is stored in the file, but the busy timeout belongs to the connection, so it has
  // to be set on the one that is returned.
  EXPECT_EQ(one(*db, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(columns_of(*db, "folders"),
            (std::vector<std::string>{"account_id", "name", "role", "uidvalidity", "last_uid", "floor_uid"}));
  EXPECT_EQ(columns_of(*db, "messages"),
            (std::vector<std::string>{"id", "account_id", "folder", "role", "uid", "message_id", "in_reply_to", "subject",
                                      "from_name", "from_addr", "to_addrs", "cc_addrs", "date_ms", "snippet",
                                      "body_text", "body_html", "attachments_json", "unread", "starred", "synced_at",
                                      "auth_verified", "reply_to"}));
  EXPECT_EQ(columns_of(*db, "drafts"), (std::vector<std::string>{"id", "account_id", "to_addrs", "cc_addrs", "subject",
                                                                 "body", "in_reply_to", "updated_ms"}));
  // The name pattern leaves out the index SQLite makes by itself for the UNIQUE constraint, whose
  // name starts with "sqlite_autoindex".
  auto indexes = column_texts(*db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'messages' "
                                   "AND name LIKE 'idx_%'", 0);
  EXPECT_EQ(std::set<std::string>(indexes.begin(), indexes.end()), kIndexes);
  EXPECT_EQ(one(*db, "SELECT sql FROM sqlite_master WHERE name = 'idx_mail_messages_role_date'"),
            "CREATE INDEX idx_mail_messages_role_date ON messages (role, date_ms DESC, id DESC)");
  // A new messages table is created with the column in place, so the upgrade step has nothing to
  // add or log.
  EXPECT_FALSE(log.has("added the auth_verified column"));

  // Defaults and the uniqueness of a message per folder and UID.
  ASSERT_TRUE(db->exec("INSERT INTO messages (account_id, folder, uid) VALUES ('a', 'INBOX', 7)"));
  // Joined with bars, the defaults show in one value: role inbox, an empty attachment list, unread
  // 1, and nothing after the last bar for reply_to.
  EXPECT_EQ(one(*db, "SELECT role || '|' || attachments_json || '|' || unread || '|' || reply_to FROM messages"),
            "inbox|[]|1|");
  auto twice = db->exec("INSERT INTO messages (account_id, folder, uid) VALUES ('a', 'INBOX', 7)");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("UNIQUE"), std::string::npos);
}

TEST(MailDbTest, AnOlderCacheGainsTheNewColumnsAndKeepsItsRows) {
  bm::testing::TempDir dir;
  {
    // The old connection lives in its own block, so it is closed before the upgrade opens the same
    // file.
    auto old = SqliteDb::open(dir / "mail.sqlite", SqliteDb::Mode::read_write_create);
    ASSERT_TRUE(old);
    // This schema lacks floor_uid, auth_verified, reply_to, the drafts table and the named
    // indexes. It sets no user_version, so the file stays at SQLite's default of 0 and counts as
    // old.
    ASSERT_TRUE(old->exec(
        "CREATE TABLE folders (account_id TEXT NOT NULL, name TEXT NOT NULL, role TEXT NOT NULL DEFAULT 'other',"
        " uidvalidity INTEGER NOT NULL DEFAULT 0, last_uid INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (account_id, name));"
        "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, account_id TEXT NOT NULL, folder TEXT NOT NULL,"
        " role TEXT NOT NULL DEFAULT 'inbox', uid INTEGER NOT NULL, message_id TEXT NOT NULL DEFAULT '',"
        " in_reply_to TEXT NOT NULL DEFAULT '', subject TEXT NOT NULL DEFAULT '', from_name TEXT NOT NULL DEFAULT '',"
        " from_addr TEXT NOT NULL DEFAULT '', to_addrs TEXT NOT NULL DEFAULT '', cc_addrs TEXT NOT NULL DEFAULT '',"
        " date_ms INTEGER NOT NULL DEFAULT 0, snippet TEXT NOT NULL DEFAULT '', body_text TEXT NOT NULL DEFAULT '',"
        " body_html TEXT NOT NULL DEFAULT '', attachments_json TEXT NOT NULL DEFAULT '[]',"
        " unread INTEGER NOT NULL DEFAULT 1, starred INTEGER NOT NULL DEFAULT 0, synced_at INTEGER NOT NULL DEFAULT 0,"
        " UNIQUE (account_id, folder, uid));"
        "INSERT INTO folders (account_id, name, role, uidvalidity, last_uid) VALUES ('a', 'INBOX', 'inbox', 9, 41);"
        "INSERT INTO messages (account_id, folder, uid, subject) VALUES ('a', 'INBOX', 41, 'kept');"));
  }
  bm::testing::LogSince log;
  auto db = ensure_mail_schema(dir.path());
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(one(*db, "PRAGMA user_version"), "1");
  EXPECT_EQ(log.count("mail cache: added the auth_verified column"), 1u);
  // The stored 9 and 41 survive, and the added floor_uid starts at 0 for a folder that was synced
  // before the column existed.
  EXPECT_EQ(one(*db, "SELECT uidvalidity || '|' || last_uid || '|' || floor_uid FROM folders"), "9|41|0");
  EXPECT_EQ(one(*db, "SELECT subject || '|' || reply_to || '|' || auth_verified FROM messages"), "kept||0");
  auto indexes = column_texts(*db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'", 0);
  EXPECT_EQ(indexes.size(), kIndexes.size());
  EXPECT_EQ(one(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'drafts'"), "1");

  // Opened again, the file is at its version: nothing runs and nothing is logged.
  db = std::unexpected(std::string());
  // The line above drops the first connection. The log is still read from before the first
  // upgrade, so a count of 1 means that this second opening added nothing.
  auto again = ensure_mail_schema(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(log.count("mail cache: added the auth_verified column"), 1u);
}

TEST(MailDbTest, AFileAtVersionOneIsNotTouched) {
  bm::testing::TempDir dir;
  {
    auto bare = SqliteDb::open(dir / "mail.sqlite", SqliteDb::Mode::read_write_create);
    ASSERT_TRUE(bare);
    // The version alone says the file is done, though it holds none of the mail tables.
    ASSERT_TRUE(bare->exec("CREATE TABLE marker (x INTEGER); PRAGMA user_version = 1;"));
  }
  auto db = ensure_mail_schema(dir.path());
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(one(*db, "SELECT group_concat(name) FROM sqlite_master"), "marker");
  // "delete" is SQLite's default journal mode, so the switch to WAL is skipped too when the
  // version matches.
  EXPECT_EQ(one(*db, "PRAGMA journal_mode"), "delete");
}

TEST(MailDbTest, AFileThatIsNoDatabaseIsRefusedAndLeftAsItWas) {
  bm::testing::TempDir dir;
  // The file needs content without SQLite's header: an empty one would be taken for a new database
  // and filled.
  std::string junk(4096, 'j');
  bm::testing::write_file(dir / "mail.sqlite", junk);
  auto db = ensure_mail_schema(dir.path());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "Could not initialize mail tables: file is not a database");
  EXPECT_EQ(bm::testing::read_existing(dir / "mail.sqlite"), junk);
}

TEST(MailDbTest, AFolderThatCannotBeMadeGivesTheSystemsError) {
  bm::testing::TempDir dir;
  // A plain file stands where a folder is needed, so making the path below it fails. The expected
  // text is built from the error code, since its wording is the platform's.
  bm::testing::write_file(dir / "file", "x");
  auto db = ensure_mail_schema(dir / "file" / "below");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST(MailDbTest, TheAuthVerifiedColumnIsAddedOnlyWhereMissing) {
  bm::testing::TempDir dir;
  auto db = SqliteDb::open(dir / "x.sqlite", SqliteDb::Mode::read_write_create);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE messages (id INTEGER PRIMARY KEY)"));
  bm::testing::LogSince log;
  add_auth_verified_column(*db);
  // The second call finds the column there, so it neither alters the table nor logs again.
  add_auth_verified_column(*db);
  EXPECT_EQ(columns_of(*db, "messages"), (std::vector<std::string>{"id", "auth_verified"}));
  EXPECT_EQ(log.count("mail cache: added the auth_verified column"), 1u);
}

}  // namespace
}  // namespace bm::mail
