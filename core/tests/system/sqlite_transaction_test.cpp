#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/app_log.h"
#include "support/temp_dir.h"
#include "system/sqlite.h"

namespace {
using bm::system::SqliteDb;
using bm::system::SqliteTransaction;

std::expected<SqliteDb, std::string> open_counter(const std::filesystem::path& file) {
  auto db = SqliteDb::open(file, SqliteDb::Mode::read_write_create);
  if (db) db->set_busy_timeout(5000);
  return db;
}

double read_counter(SqliteDb& db) {
  auto query = db.prepare("SELECT n FROM counter");
  EXPECT_TRUE(query.has_value());
  auto row = query->step();
  EXPECT_TRUE(row && *row);
  return query->column_double(0);
}

// Two writers that each read the counter and write it back: the second waits for the
// first's commit and reads its value, so no write is refused and none is lost.
TEST(SqliteTransactionTest, ASecondWriterWaitsForTheFirstAndSeesItsCommit) {
  bm::testing::TempDir dir;
  const auto file = dir.path() / "store.sqlite";
  auto first = open_counter(file);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->exec("PRAGMA journal_mode = 'WAL'").has_value());
  ASSERT_TRUE(first->exec("CREATE TABLE counter (n INTEGER); INSERT INTO counter VALUES (0)").has_value());

  auto held = SqliteTransaction::begin_immediate(*first);
  ASSERT_TRUE(held.has_value());
  std::expected<void, std::string> second_outcome;
  std::thread second_writer([&] {
    auto second = open_counter(file);
    if (!second) {
      second_outcome = std::unexpected(second.error());
      return;
    }
    auto mine = SqliteTransaction::begin_immediate(*second);
    if (!mine) {
      second_outcome = std::unexpected(mine.error());
      return;
    }
    double seen = read_counter(*second);
    auto wrote = second->exec(seen == 1 ? "UPDATE counter SET n = 2" : "UPDATE counter SET n = -1");
    second_outcome = wrote ? mine->commit() : std::unexpected(wrote.error());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(read_counter(*first), 0);
  ASSERT_TRUE(first->exec("UPDATE counter SET n = 1").has_value());
  ASSERT_TRUE(held->commit().has_value());
  second_writer.join();

  ASSERT_TRUE(second_outcome.has_value()) << second_outcome.error();
  EXPECT_EQ(read_counter(*first), 2);
}

}  // namespace

namespace {

double pragma(SqliteDb& db, const std::string& name) {
  auto query = db.prepare("PRAGMA " + name);
  EXPECT_TRUE(query.has_value());
  auto row = query->step();
  EXPECT_TRUE(row && *row) << name;
  return query->column_double(0);
}

// A lean connection keeps 64 KiB of pages, maps nothing and writes temporary tables to
// disk; a batch it cannot run is logged, and the connection goes on as it was.
TEST(SqliteLeanTest, ALeanConnectionIsSmallAndAFailedBatchIsLogged) {
  bm::testing::TempDir dir;
  auto db = open_counter(dir / "lean.sqlite");
  ASSERT_TRUE(db);
  bm::system::open_sqlite_lean(*db);
  EXPECT_EQ(pragma(*db, "cache_size"), -64);
  EXPECT_EQ(pragma(*db, "mmap_size"), 0);
  EXPECT_EQ(pragma(*db, "temp_store"), 1) << "FILE";
  EXPECT_EQ(pragma(*db, "soft_heap_limit"), 262144);

  // Temporary storage cannot change inside a transaction.
  ASSERT_TRUE(db->exec("PRAGMA temp_store = MEMORY; CREATE TEMP TABLE t (n); BEGIN; INSERT INTO t VALUES (1)"));
  bm::testing::LogSince log;
  bm::system::open_sqlite_lean(*db);
  EXPECT_TRUE(log.has("sqlite: memory pragmas not set: ")) << log.text();
  EXPECT_TRUE(db->exec("COMMIT")) << "the connection is used unchanged";
  EXPECT_EQ(pragma(*db, "temp_store"), 2) << "MEMORY, as before";
}

}  // namespace
