/*
 * Gives the crm tests a direct view of stored data and ready-made records. The readers and run_sql
 * open the database or file anew on each call, so a test sees what is stored at that moment. A
 * database failure throws std::runtime_error with the error text, which fails the running test.
 */
#include "support.h"

#include <stdexcept>

#include "crm/contacts_db.h"
#include "system/sqlite.h"

#include "crm/crm_file.h"

namespace bm::crm::testing {

std::vector<std::vector<std::string>> table_rows(const std::filesystem::path& folder) {
  auto db = system::SqliteDb::open(collections_db_file(folder), system::SqliteDb::Mode::read_only);
  if (!db) throw std::runtime_error(db.error());
  auto select = db->prepare(
      "SELECT id, name, email, phone, role, account, organization, note, author, updated, extra FROM crm_contacts "
      "ORDER BY rowid");
  if (!select) throw std::runtime_error(select.error());
  std::vector<std::vector<std::string>> rows;
  while (true) {
    auto row = select->step();
    if (!row) throw std::runtime_error(row.error());
    if (!*row) break;
    std::vector<std::string> values;
    // The 11 must match the number of columns in the SELECT above. A null becomes "NULL", which
    // reads the same as a column holding that very text.
    for (int c = 0; c < 11; ++c)
      values.push_back(select->column_type(c) == system::SqliteStatement::Type::null ? "NULL" : select->column_text(c));
    rows.push_back(std::move(values));
  }
  return rows;
}

void run_sql(const std::filesystem::path& folder, const std::string& sql) {
  auto db = system::SqliteDb::open(collections_db_file(folder), system::SqliteDb::Mode::read_write_create);
  if (!db) throw std::runtime_error(db.error());
  if (auto done = db->exec(sql); !done) throw std::runtime_error(done.error());
}

std::vector<Contact> streamed_contacts(const std::filesystem::path& path) {
  std::vector<Contact> out;
  stream_crm_contacts(path, [&](Contact c) { out.push_back(std::move(c)); });
  return out;
}

Contact contact(std::string id, std::string name) {
  Contact c;
  c.id = std::move(id);
  c.name = std::move(name);
  // A fixed time keeps the records equal from one run to the next.
  c.updated = 800000000;
  return c;
}

Deal deal(std::string id, std::string title) {
  Deal d;
  d.id = std::move(id);
  d.title = std::move(title);
  d.stage = "lead";
  d.updated = 800000000;
  return d;
}

}  // namespace bm::crm::testing
