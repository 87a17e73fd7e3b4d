#include "mail/mail_db.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "system/log.h"

namespace bm::mail {
namespace {

// The first schema, as files made before versioning have it: later columns come by ALTER.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS folders (
  account_id TEXT NOT NULL,
  name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'other',
  uidvalidity INTEGER NOT NULL DEFAULT 0,
  last_uid INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, name)
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  folder TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'inbox',
  uid INTEGER NOT NULL,
  message_id TEXT NOT NULL DEFAULT '',
  in_reply_to TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  from_name TEXT NOT NULL DEFAULT '',
  from_addr TEXT NOT NULL DEFAULT '',
  to_addrs TEXT NOT NULL DEFAULT '',
  cc_addrs TEXT NOT NULL DEFAULT '',
  date_ms INTEGER NOT NULL DEFAULT 0,
  snippet TEXT NOT NULL DEFAULT '',
  body_text TEXT NOT NULL DEFAULT '',
  body_html TEXT NOT NULL DEFAULT '',
  attachments_json TEXT NOT NULL DEFAULT '[]',
  unread INTEGER NOT NULL DEFAULT 1,
  starred INTEGER NOT NULL DEFAULT 0,
  synced_at INTEGER NOT NULL DEFAULT 0,
  auth_verified INTEGER NOT NULL DEFAULT 0,
  UNIQUE (account_id, folder, uid)
);
CREATE INDEX IF NOT EXISTS idx_mail_messages_order ON messages (account_id, role, date_ms DESC);
CREATE INDEX IF NOT EXISTS idx_mail_messages_date ON messages (date_ms DESC);
CREATE INDEX IF NOT EXISTS idx_mail_messages_role_unread ON messages (role, unread);
CREATE INDEX IF NOT EXISTS idx_mail_messages_role_date ON messages (role, date_ms DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_mail_messages_account_date ON messages (account_id, date_ms DESC);
CREATE INDEX IF NOT EXISTS idx_mail_messages_message_id ON messages (message_id);
CREATE INDEX IF NOT EXISTS idx_mail_messages_in_reply_to ON messages (in_reply_to);
CREATE TABLE IF NOT EXISTS drafts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL,
  to_addrs TEXT NOT NULL DEFAULT '',
  cc_addrs TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  in_reply_to TEXT NOT NULL DEFAULT '',
  updated_ms INTEGER NOT NULL DEFAULT 0
);
)sql";

// user_version, or none when it cannot be read (a file that is no database).
std::optional<long long> user_version(system::SqliteDb& db) {
  // SQLite reports 0 for a file that never had a version set, so a new file and an old unversioned
  // one look alike here.
  auto statement = db.prepare("PRAGMA user_version");
  if (!statement) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  // The version is a 32-bit integer, which a double holds exactly.
  return static_cast<long long>(statement->column_double(0));
}

}  // namespace

// On a new file the base schema already has this column, so the ALTER fails quietly and nothing is
// logged.
void add_auth_verified_column(system::SqliteDb& db) {
  // Fails, and is meant to, when the column is there already.
  if (db.exec("ALTER TABLE messages ADD COLUMN auth_verified INTEGER NOT NULL DEFAULT 0"))
    system::log_line("mail", "mail cache: added the auth_verified column");
}

std::expected<system::SqliteDb, std::string> ensure_mail_schema(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  auto db = system::SqliteDb::open(folder / "mail.sqlite", system::SqliteDb::Mode::read_write_create);
  if (!db) return std::unexpected("Could not open mail database: " + db.error());
  // Waits up to five seconds for a lock held by another connection before a statement fails as
  // busy.
  db->set_busy_timeout(5000);
  system::open_sqlite_lean(*db);
  // The cache can be fetched again: under WAL a commit need not reach the disk before the
  // next batch, only checkpoints do, and the file stays whole through a power cut.
  (void)db->exec("PRAGMA synchronous = NORMAL");
  // The timeout and the synchronous setting belong to the connection, so they come before this
  // return; WAL mode is stored in the file and is set only below. An unreadable version goes on to
  // the setup, where creating the tables reports the error. A file at version 1 stops here, so a
  // new column needs a version step of its own.
  if (auto version = user_version(*db); version && *version > 0) return std::move(*db);

  (void)db->exec("PRAGMA journal_mode = 'WAL'");
  // The only setup statement whose failure is reported; without the tables the cache is of no use.
  if (auto made = db->exec(kSchema); !made) return std::unexpected("Could not initialize mail tables: " + made.error());
  (void)db->exec("ALTER TABLE messages ADD COLUMN reply_to TEXT NOT NULL DEFAULT ''");
  // The version is written after all the ALTER statements, so a setup that stops midway runs again
  // at the next open.
  add_auth_verified_column(*db);
  (void)db->exec("ALTER TABLE folders ADD COLUMN floor_uid INTEGER NOT NULL DEFAULT 0");
  (void)db->exec("PRAGMA user_version = 1");
  return std::move(*db);
}

}  // namespace bm::mail
