/*
 * Wraps the SQLite C API in move-only owners and turns its result codes into std::expected values
 * carrying the library's message. A connection comes from SqliteDb::open, and prepare compiles SQL
 * into a statement that is bound, stepped row by row, read by column and reset for another run. A
 * statement borrows the connection pointer and a transaction borrows the address of the SqliteDb
 * object, so both must end before that object is closed, moved or destroyed. Column reads make
 * sense only after step() has returned true.
 */
#include "system/sqlite.h"

#include <sqlite3.h>

#include "system/log.h"

namespace bm::system {

// The source is left with null pointers, so its destructor finalizes nothing and the statement has
// one owner at a time.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_stmt(std::exchange(other.m_stmt, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalized before its pointer is overwritten, or it would leak
    // and keep its connection from closing. The self-check above stops an object from finalizing
    // the very statement it is about to keep.
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_db = std::exchange(other.m_db, nullptr);
    m_stmt = std::exchange(other.m_stmt, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  if (m_stmt) sqlite3_finalize(m_stmt);
}

// A default-built or moved-from statement has no connection, hence the fixed text. Otherwise
// SQLite reports on the connection's most recent call, so this must be read right after the
// failure, before another call replaces the message.
std::string SqliteStatement::error() const { return m_db ? sqlite3_errmsg(m_db) : "no statement"; }

// SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, so the view may point at a
// temporary. The length is passed along, so no terminator is needed. A view whose data() is null
// binds SQL NULL rather than an empty text. As with the other binds, a statement that has been
// stepped must be reset first, or SQLite refuses the call.
[[nodiscard]] std::expected<void, std::string> SqliteStatement::bind_text(int index, std::string_view text) {
  if (sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return std::unexpected(error());
  return {};
}

// SQLite stores a NaN as NULL, so such a value does not come back as a number.
[[nodiscard]] std::expected<void, std::string> SqliteStatement::bind_double(int index, double value) {
  if (sqlite3_bind_double(m_stmt, index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

[[nodiscard]] std::expected<void, std::string> SqliteStatement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

// Parameters start out as NULL and return to it in reset(), so this is needed only to replace an
// earlier value or to make the NULL explicit.
[[nodiscard]] std::expected<void, std::string> SqliteStatement::bind_null(int index) {
  if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK) return std::unexpected(error());
  return {};
}

// Result codes other than a row or the end become errors, including a lock that outlasted the busy
// timeout. A statement that returns no rows, such as an INSERT, gives false on its first
// successful step.
[[nodiscard]] std::expected<bool, std::string> SqliteStatement::step() {
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error());
}

void SqliteStatement::reset() {
  // sqlite3_reset repeats the error of the last run, which step() has already returned, so its
  // result is dropped. It leaves the bound values in place, which is why they are cleared by a
  // second call.
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
}

// Ask for the type before reading the column as another one: SQLite may convert the value in
// place, and the type reported afterwards is undefined.
SqliteStatement::Type SqliteStatement::column_type(int column) const {
  switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
      return Type::integer;
    case SQLITE_FLOAT:
      return Type::real;
    case SQLITE_TEXT:
      return Type::text;
    case SQLITE_BLOB:
      return Type::blob;
    default:
      return Type::null;
  }
}

std::string SqliteStatement::column_text(int column) const {
  // The text is fetched before its length because this call may convert the value to UTF-8, and
  // the byte count must belong to the converted form. Using that count also keeps zero bytes
  // inside the text.
  const unsigned char* text = sqlite3_column_text(m_stmt, column);
  // SQL NULL comes back as an empty string, the same as an empty text; column_type tells the two
  // apart.
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
}

// SQL NULL reads as 0.0, so a caller that must tell it from a stored zero checks column_type
// first.
double SqliteStatement::column_double(int column) const { return sqlite3_column_double(m_stmt, column); }

// SQLite converts where the stored type differs: NULL gives 0, and a real loses its fraction, so
// 2.9 gives 2.
std::int64_t SqliteStatement::column_int64(int column) const { return sqlite3_column_int64(m_stmt, column); }

// Read-only mode fails when the file does not exist, while the other mode creates it.
[[nodiscard]] std::expected<SqliteDb, std::string> SqliteDb::open(const std::filesystem::path& path, Mode mode) {
  sqlite3* db = nullptr;
  int flags = mode == Mode::read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // SQLITE_OPEN_NOMUTEX turns off the connection's own lock, so two threads must not use this
  // connection or its statements at the same time.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and the message lives inside it.
    // It is therefore copied before the close below; without a handle the text comes from the
    // result code alone. Closing a null handle does nothing.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected(std::move(message));
  }
  return SqliteDb(db);
}

SqliteDb::SqliteDb(SqliteDb&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed before the new one is taken over. Its statements must
    // be finalized by then, because sqlite3_close refuses to close a connection that still has
    // some.
    if (m_db) sqlite3_close(m_db);
    m_db = std::exchange(other.m_db, nullptr);
  }
  return *this;
}

SqliteDb::~SqliteDb() {
  if (m_db) sqlite3_close(m_db);
}

std::string SqliteDb::error() const { return sqlite3_errmsg(m_db); }

[[nodiscard]] std::expected<void, std::string> SqliteDb::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise, so the SQL is copied.
  std::string text(sql);
  char* message = nullptr;
  // Several statements may be given, separated by semicolons. They run in order up to the first
  // failure, and those before it keep their effect unless a surrounding transaction is rolled
  // back. Rows are discarded, as no callback is passed.
  if (sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // SQLite allocates this message, so it is copied and then released with sqlite3_free, which
    // accepts null.
    std::string error = message ? message : sqlite3_errmsg(m_db);
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

[[nodiscard]] std::expected<SqliteStatement, std::string> SqliteDb::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The byte length is passed, so the view needs no terminator. Just the first statement is
  // compiled, and the null last argument drops the position where the rest begins: from "SELECT 1;
  // SELECT 2" the second one is never run.
  if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return std::unexpected(error());
  return SqliteStatement(m_db, stmt);
}

// The wait applies to later calls on this connection that meet a lock; zero or less turns waiting
// off.
void SqliteDb::set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(m_db, milliseconds); }

[[nodiscard]] std::expected<SqliteTransaction, std::string> SqliteTransaction::begin_immediate(SqliteDb& db) {
  // On failure no transaction object is made, so no ROLLBACK is sent. That matters when the
  // connection is already inside a transaction: SQLite rejects the nested BEGIN and the outer one
  // stays open.
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  return SqliteTransaction(&db);
}

SqliteTransaction::~SqliteTransaction() {
  // The pointer is null after a successful commit or a move, so a rollback runs just for the
  // object that still holds an open transaction. A destructor has no way to return an error, so
  // the result is dropped.
  if (m_db) (void)m_db->exec("ROLLBACK");
}

[[nodiscard]] std::expected<void, std::string> SqliteTransaction::commit() {
  auto done = m_db->exec("COMMIT");
  // The pointer is cleared only on success. After a failed COMMIT, for instance on a busy
  // database, the caller may try again, or let the destructor roll back. After a success commit()
  // must not be called again, since it would go through a null pointer.
  if (done) m_db = nullptr;
  return done;
}

void open_sqlite_lean(SqliteDb& db) {
  auto set = db.exec(
      "PRAGMA cache_size = -64; PRAGMA mmap_size = 0; PRAGMA temp_store = FILE; PRAGMA soft_heap_limit = 262144;");
  if (!set) log_line("sqlite", "memory pragmas not set: " + set.error());
}

}  // namespace bm::system
