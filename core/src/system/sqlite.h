#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace bm::system {

// A small owner of SQLite connections and statements. Every error is the library's
// own message for the connection; SQL text never carries outside values, only bound
// parameters do.

class SqliteStatement {
 public:
  enum class Type { integer, real, text, blob, null };

  SqliteStatement() = default;
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Parameters count from 1, as in the SQL text "?1".
  [[nodiscard]] std::expected<void, std::string> bind_text(int index, std::string_view text);
  [[nodiscard]] std::expected<void, std::string> bind_double(int index, double value);
  [[nodiscard]] std::expected<void, std::string> bind_null(int index);
  [[nodiscard]] std::expected<void, std::string> bind_int64(int index, std::int64_t value);
  // True while a row stands ready; false once the statement is done.
  [[nodiscard]] std::expected<bool, std::string> step();
  // Ready to run again, its parameters cleared.
  void reset();

  Type column_type(int column) const;
  std::string column_text(int column) const;
  double column_double(int column) const;
  std::int64_t column_int64(int column) const;

 private:
  std::string error() const;

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;
};

class SqliteDb {
 public:
  enum class Mode { read_only, read_write_create };

  [[nodiscard]] static std::expected<SqliteDb, std::string> open(const std::filesystem::path& path, Mode mode);

  SqliteDb(SqliteDb&& other) noexcept;
  SqliteDb& operator=(SqliteDb&& other) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  // Runs statements that take no parameters.
  [[nodiscard]] std::expected<void, std::string> exec(std::string_view sql);
  [[nodiscard]] std::expected<SqliteStatement, std::string> prepare(std::string_view sql);
  void set_busy_timeout(int milliseconds);
  std::string error() const;
  sqlite3* handle() const { return m_db; }

 private:
  explicit SqliteDb(sqlite3* db) : m_db(db) {}
  sqlite3* m_db = nullptr;
};

// One writing transaction: rolled back when it goes without a commit. It takes the write
// lock at its start, so another writer is waited out under the busy timeout; a deferred one
// that turned writer after another's commit would fail at once as "database is locked".
class SqliteTransaction {
 public:
  [[nodiscard]] static std::expected<SqliteTransaction, std::string> begin_immediate(SqliteDb& db);
  SqliteTransaction(SqliteTransaction&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  ~SqliteTransaction();
  [[nodiscard]] std::expected<void, std::string> commit();

 private:
  explicit SqliteTransaction(SqliteDb* db) : m_db(db) {}
  SqliteDb* m_db = nullptr;
};

// Keeps a connection small: a 64 KiB page cache, no memory map, temporary tables in
// files, a soft heap limit. A failure is logged and the connection stays usable.
void open_sqlite_lean(SqliteDb& db);

}  // namespace bm::system
