/*
 * Keeps the CRM's contacts in a table of collections.sqlite and moves there the ones still found
 * in crm.json. The loaders read both places and merge them by id, with the crm.json copy winning.
 * Saving replaces the whole table, so a failed read is reported apart from an empty table: writing
 * after it would delete rows that were not seen. A move runs under the CRM lock and writes the
 * table before it takes the contacts out of crm.json. A failed move sets a process-wide flag that
 * stops further tries.
 */
#include "crm/contacts_db.h"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>

#include <atomic>
#include <map>
#include <optional>
#include <system_error>

#include "calendar/file_lock.h"
#include "crm/crm_file.h"
#include "system/atomic_file.h"
#include "system/expected.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/sqlite.h"
#include "system/text.h"

namespace bm::crm {

using system::SqliteDb;
using system::SqliteStatement;

namespace {

// Milliseconds: a connection waits up to 5 seconds for another one's lock before it reports an
// error.
constexpr int kBusyMs = 5000;
constexpr std::string_view kTable = "crm_contacts";
constexpr std::string_view kCreate =
    "CREATE TABLE IF NOT EXISTS crm_contacts (id TEXT PRIMARY KEY, name TEXT NOT NULL, email TEXT COLLATE NOCASE, "
    "phone TEXT, role TEXT, account TEXT, organization TEXT, note TEXT, author TEXT, updated REAL NOT NULL, extra "
    "TEXT)";
// With two contacts of the same id in one list, the later one replaces the earlier instead of
// failing the save.
constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO crm_contacts (id, name, email, phone, role, account, organization, note, author, updated, "
    "extra) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
// The column order here is the index order contact_from_row reads by, so the two must change
// together. The organization column is left out because it is worked out again from the account at
// each save. Rows are inserted in list order, and sorting by rowid gives that order back.
constexpr std::string_view kSelect =
    "SELECT id, name, email, phone, role, account, note, author, updated, extra FROM crm_contacts ORDER BY rowid";

// Shared by all folders and threads of the process; a restart clears it.
std::atomic<bool> g_move_failed{false};

std::string db_error(std::string_view error) { return fmt::format("collections.sqlite: {}", error); }

// Returns from the enclosing function with the prefixed error. It drops the value of a success, so
// a step whose result matters is checked by hand.
#define BM_DB_TRY(expr)                                            \
  do {                                                             \
    auto bm_db_ = (expr);                                          \
    if (!bm_db_) return std::unexpected(db_error(bm_db_.error())); \
  } while (0)

// An empty text is stored as NULL, and contact_from_row reads NULL back as an empty text, so the
// round trip keeps it.
[[nodiscard]] std::expected<void, std::string> bind_optional_text(SqliteStatement& stmt, int index, std::string_view text) {
  return text.empty() ? stmt.bind_null(index) : stmt.bind_text(index, text);
}

std::string extra_text(const system::ExtraKeys& extra) {
  system::JsonWriter w;
  w.begin_object();
  w.entries(extra);
  w.end_object();
  return w.take();
}

// Text that is not a JSON object gives no extra keys, and the contact is still read.
system::ExtraKeys extra_from_text(std::string_view text) {
  system::ExtraKeys extra;
  auto parsed = system::parse_json_lenient(text);
  if (!parsed || !parsed->is_object()) return extra;
  for (auto& [name, value] : parsed->items()) extra.set(name, value);
  return extra;
}

// Strict about types: one value of the wrong type fails the row, and with it the whole table read.
// Skipping the row instead would lose it at the next save, which replaces the table.
[[nodiscard]] std::expected<Contact, std::string> contact_from_row(const SqliteStatement& row) {
  using Type = SqliteStatement::Type;
  static constexpr std::string_view kColumns[] = {"id",      "name", "email",  "phone",   "role",
                                                  "account", "note", "author", "updated", "extra"};
  auto text_column = [&](int column, std::string& into) -> std::expected<void, std::string> {
    Type type = row.column_type(column);
    // NULL leaves the field at its default.
    if (type == Type::null) return {};
    if (type != Type::text) return std::unexpected(fmt::format("column {} is not text", kColumns[column]));
    into = row.column_text(column);
    return {};
  };
  Contact c;
  if (row.column_type(0) != Type::text) return std::unexpected("a row has no text id");
  c.id = row.column_text(0);
  // Listed in the order of columns 1 to 7, hence the shift by one: column 6, note, goes to
  // texts[5].
  std::string* texts[] = {&c.name, &c.email, &c.phone, &c.role, &c.account, &c.note, &c.author};
  for (int column = 1; column <= 7; ++column)
    if (auto ok = text_column(column, *texts[column - 1]); !ok) return std::unexpected(ok.error());
  switch (row.column_type(8)) {
    case Type::null:
      break;
    case Type::integer:
    case Type::real:
      c.updated = row.column_double(8);
      break;
    default:
      return std::unexpected("column updated is not a number");
  }
  std::string extra;
  if (auto ok = text_column(9, extra); !ok) return std::unexpected(ok.error());
  if (!extra.empty()) c.extra = extra_from_text(extra);
  return c;
}

// `accounts` of crm.json as (id, name), for the organization column; a failed read
// keeps the accounts read before it.
std::map<std::string, std::string, std::less<>> account_names(const std::filesystem::path& path,
                                                              std::string_view bytes) {
  using system::JsonReader;
  // The transparent comparison lets the organization lookup search by string_view without building
  // a string.
  std::map<std::string, std::string, std::less<>> names;
  JsonReader r(bytes);
  // A lambda, so that BM_TRY leaves just the reading; the names gathered before an error stay in
  // the map and are returned.
  auto read = [&]() -> JsonReader::Result<void> {
    BM_TRY(r.begin_object());
    while (true) {
      std::optional<std::string_view> key;
      key = BM_TRY(r.next_key());
      if (!key) return {};
      if (*key != "accounts") {
        BM_TRY(r.skip_value());
        continue;
      }
      BM_TRY(r.begin_array());
      while (true) {
        bool more = false;
        more = BM_TRY(r.next_element());
        if (!more) break;
        std::optional<std::string> id;
        std::string name;
        BM_TRY(r.begin_object());
        while (true) {
          std::optional<std::string_view> field;
          field = BM_TRY(r.next_key());
          if (!field) break;
          if (*field == "id") {
            // A second id in one account is an error, while a second name replaces the first.
            if (id) return std::unexpected(r.error(system::duplicate_field("id")));
            id = BM_TRY(r.read_string());
          } else if (*field == "name") {
            name = BM_TRY(r.read_string());
          } else {
            BM_TRY(r.skip_value());
          }
        }
        // A missing name is accepted as empty, but an account without an id could not be looked
        // up.
        if (!id) return std::unexpected(r.error(system::missing_field("id")));
        names.insert_or_assign(std::move(*id), std::move(name));
      }
    }
  };
  if (auto ok = read(); !ok)
    system::log_line("crm", fmt::format("could not read accounts of {} ({} bytes): {}",
                                        system::utf8_lossy(path.filename().string()), bytes.size(), ok.error()));
  return names;
}

// crm.json's top-level keys copied in order, without `contacts`.
[[nodiscard]] std::expected<std::string, std::string> without_contacts(std::string_view bytes) {
  using system::JsonReader;
  JsonReader r(bytes);
  system::JsonWriter w;
  w.begin_object();
  BM_TRY(r.begin_object());
  while (true) {
    std::optional<std::string_view> key;
    key = BM_TRY(r.next_key());
    if (!key) break;
    if (*key == "contacts") {
      // The value is passed over without being built, and a repeated contacts key is dropped as
      // well.
      BM_TRY(r.skip_value());
      continue;
    }
    w.key(*key);
    Json value;
    value = BM_TRY(r.read_value());
    w.value(value);
  }
  // Text after the closing brace is an error, so a file that was not understood to its end is not
  // rewritten.
  BM_TRY(r.expect_end());
  w.end_object();
  return w.take();
}

// The new text is complete before anything is written, so a file that does not parse is left as it
// was. The temporary file lies in the same folder and carries the process id, as in
// ".crm.json.812.copy.tmp", which keeps two processes off each other's copy.
[[nodiscard]] std::expected<void, std::string> rewrite_without_contacts(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path copy =
      path.parent_path() / fmt::format(".{}.{}.copy.tmp", path.filename().string(), ::getpid());
  auto text = without_contacts(bytes);
  if (!text) return std::unexpected(text.error());
  auto written =
      system::write_file_atomic(path, *text, {.mode = 0666, .private_folder = false, .durable = false, .temp = copy});
  if (!written) return std::unexpected(written.error().text());
  return {};
}

}  // namespace

std::filesystem::path collections_db_file(const std::filesystem::path& folder) { return folder / "collections.sqlite"; }

// Replaces the whole table with the given list, so the caller must pass every contact to be kept,
// not just the changed ones. account_name turns an account id into the organization text.
[[nodiscard]] std::expected<void, std::string> write_contacts_table(const std::filesystem::path& folder,
                                                      const std::vector<Contact>& contacts,
                                                      const AccountLookup& account_name) {
  auto db = SqliteDb::open(collections_db_file(folder), SqliteDb::Mode::read_write_create);
  if (!db) return std::unexpected(db_error(db.error()));
  db->set_busy_timeout(kBusyMs);
  system::open_sqlite_lean(*db);
  BM_DB_TRY(db->exec(kCreate));
  // Takes the write lock before the delete. The delete and the inserts take effect together at the
  // commit, so an error return on the way leaves the former rows in place.
  auto transaction = system::SqliteTransaction::begin_immediate(*db);
  if (!transaction) return std::unexpected(db_error(transaction.error()));
  BM_DB_TRY(db->exec("DELETE FROM crm_contacts"));
  auto insert = db->prepare(kInsert);
  if (!insert) return std::unexpected(db_error(insert.error()));
  for (const Contact& c : contacts) {
    std::string organization = c.account.empty() ? std::string() : account_name(c.account);
    BM_DB_TRY(insert->bind_text(1, c.id));
    // Bound as text even when empty, because the column is NOT NULL.
    BM_DB_TRY(insert->bind_text(2, c.name));
    BM_DB_TRY(bind_optional_text(*insert, 3, c.email));
    BM_DB_TRY(bind_optional_text(*insert, 4, c.phone));
    BM_DB_TRY(bind_optional_text(*insert, 5, c.role));
    BM_DB_TRY(bind_optional_text(*insert, 6, c.account));
    BM_DB_TRY(bind_optional_text(*insert, 7, organization));
    BM_DB_TRY(bind_optional_text(*insert, 8, c.note));
    BM_DB_TRY(bind_optional_text(*insert, 9, c.author));
    BM_DB_TRY(insert->bind_double(10, c.updated));
    // All eleven parameters are bound in each round, NULL included, so no value of the previous
    // contact can carry over.
    BM_DB_TRY(c.extra.empty() ? insert->bind_null(11) : insert->bind_text(11, extra_text(c.extra)));
    BM_DB_TRY(insert->step());
    // The statement must be reset before it can be bound and run for the next contact.
    insert->reset();
  }
  BM_DB_TRY(transaction->commit());
  system::log_line("crm", fmt::format("{} contact(s) saved to {} in collections.sqlite", contacts.size(), kTable));
  return {};
}

[[nodiscard]] std::expected<std::vector<Contact>, std::string> read_contacts_table(const std::filesystem::path& folder) {
  std::filesystem::path file = collections_db_file(folder);
  // No database yet means no contacts, not an error, and reading does not create the file.
  if (!system::posix::stat(file)) return std::vector<Contact>{};
  auto db = SqliteDb::open(file, SqliteDb::Mode::read_only);
  if (!db) return std::unexpected(db_error(db.error()));
  db->set_busy_timeout(kBusyMs);
  system::open_sqlite_lean(*db);
  // Other tables may have created the file, so the table is looked up first; preparing the select
  // without it would be an error instead of an empty list.
  auto exists = db->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!exists) return std::unexpected(db_error(exists.error()));
  BM_DB_TRY(exists->bind_text(1, kTable));
  auto found = exists->step();
  if (!found) return std::unexpected(db_error(found.error()));
  if (!*found) return std::vector<Contact>{};
  auto select = db->prepare(kSelect);
  if (!select) return std::unexpected(db_error(select.error()));
  std::vector<Contact> contacts;
  while (true) {
    auto row = select->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) break;
    auto contact = contact_from_row(*select);
    // A partial list is not returned, since a caller could save it over the full table.
    if (!contact) return std::unexpected(db_error(contact.error()));
    contacts.push_back(std::move(*contact));
  }
  return contacts;
}

// A contact of the file takes the place of the table's one with the same id, and new ids go to the
// end: table [a, b] with file [b2, c], where b2 has the id of b, gives [a, b2, c].
std::vector<Contact> merge_contact_lists(std::vector<Contact> table, const std::vector<Contact>& file) {
  for (const Contact& c : file) {
    auto same = std::find_if(table.begin(), table.end(), [&](const Contact& held) { return held.id == c.id; });
    if (same != table.end())
      *same = c;
    else
      table.push_back(c);
  }
  return table;
}

// Puts the merged list into the store and returns the error text if the table could not be read;
// the store then holds the contacts of crm.json alone. The result is what
// store_contacts_in_database expects as table_unread.
std::optional<std::string> merge_db_contacts(const std::filesystem::path& folder, CrmStore& store) {
  std::optional<std::string> unread;
  auto table = read_contacts_table(folder);
  if (!table) {
    system::log_line("crm", "contacts not read from the database: " + table.error());
    unread = table.error();
  }
  store.contacts = merge_contact_lists(table ? std::move(*table) : std::vector<Contact>{}, store.contacts);
  return unread;
}

void store_contacts_in_database(const std::filesystem::path& folder, CrmStore& store, bool changed,
                                const std::optional<std::string>& table_unread) {
  if (!changed) {
    store.contacts.clear();
    return;
  }
  // Writing the table replaces every row; after a failed read that would drop rows this
  // update never saw, so the contacts wait in crm.json for a table that reads again.
  std::expected<void, std::string> written =
      table_unread ? std::expected<void, std::string>(std::unexpected(*table_unread))
                   : write_contacts_table(folder, store.contacts, [&](std::string_view id) {
                       for (const Account& a : store.accounts)
                         if (a.id == id) return a.name;
                       // An unknown account gives an empty name, which is stored as NULL.
                       return std::string();
                     });
  // The table now holds the contacts, so they leave the store. After a failure they stay in it,
  // and the caller can tell by the list not being empty.
  if (written) {
    store.contacts.clear();
    return;
  }
  system::log_line("crm", "contacts kept in crm.json, the database could not be written: " + written.error());
}

[[nodiscard]] std::expected<std::size_t, std::string> move_contacts_to_database(const std::filesystem::path& folder) {
  // Held until the function returns, so that users of the same lock cannot change crm.json between
  // the reads and the rewrite.
  auto lock = calendar::lock_file(crm_lock_file(folder));
  if (!lock) return std::unexpected(lock.error());
  std::filesystem::path file = crm_file(folder);
  // Moving part of the list would drop the rest when crm.json is rewritten without it.
  auto whole = read_crm_contacts_whole(file);
  if (!whole) return 0;
  std::vector<Contact> moving = std::move(*whole);
  if (moving.empty()) return 0;
  // A table that cannot be read is not written over: its rows would be lost.
  auto table = read_contacts_table(folder);
  if (!table) return std::unexpected(table.error());
  std::vector<Contact> merged = merge_contact_lists(std::move(*table), moving);
  auto bytes = system::posix::read_file(file);
  if (!bytes) return std::unexpected(bytes.error().text());
  // No store is loaded here, so the account names come from the same bytes that are rewritten
  // below.
  auto names = account_names(file, *bytes);
  auto written = write_contacts_table(folder, merged, [&](std::string_view id) {
    auto it = names.find(id);
    return it == names.end() ? std::string() : it->second;
  });
  if (!written) return std::unexpected(written.error());
  // The table is committed by now. If the rewrite fails, the contacts lie in both places, and the
  // merge by id keeps them from showing twice.
  if (auto rewritten = rewrite_without_contacts(file, *bytes); !rewritten) {
    system::log_line("crm", "could not save crm.json: " + rewritten.error());
    return std::unexpected("Could not save the CRM.");
  }
  return moving.size();
}

// After one failure later calls return at once, so loads do not repeat a failing move. A success
// is not remembered: contacts that turn up in crm.json later can still be moved.
bool move_contacts_once(const std::filesystem::path& folder) {
  if (g_move_failed.load()) return false;
  auto moved = move_contacts_to_database(folder);
  if (!moved) {
    system::log_line("crm", "contacts not moved to the database: " + moved.error());
    g_move_failed = true;
    return false;
  }
  system::log_line("crm",
                   fmt::format("{} contact(s) moved from crm.json to crm_contacts in collections.sqlite", *moved));
  return true;
}

void reset_move_failed_for_testing() { g_move_failed = false; }

CrmStore load_crm(const std::filesystem::path& folder) {
  CrmStore store = read_crm_store(crm_file(folder), true);
  // Must be counted before the merge, which adds the table's rows to the same list; counted after
  // it, a filled table alone would start a move at every load.
  std::size_t held = store.contacts.size();
  merge_db_contacts(folder, store);
  if (held != 0 && move_contacts_once(folder)) {
    // The move has changed both files, so both are read again.
    store = read_crm_store(crm_file(folder), true);
    merge_db_contacts(folder, store);
  }
  return store;
}

// Merges the two sources in memory and starts no move, so contacts in crm.json stay there.
CrmStore load_crm_readonly(const std::filesystem::path& folder) {
  CrmStore store = read_crm_store(crm_file(folder), false);
  merge_db_contacts(folder, store);
  return store;
}

// Gathers contacts without loading a whole store.
std::vector<Contact> load_crm_contacts(const std::filesystem::path& folder) {
  std::vector<Contact> held;
  stream_crm_contacts(crm_file(folder), [&](Contact c) { held.push_back(std::move(c)); });
  if (!held.empty() && move_contacts_once(folder)) held.clear();
  auto table = read_contacts_table(folder);
  if (!table) system::log_line("crm", "contacts not read from the database: " + table.error());
  // After a failed move the contacts of crm.json are laid over the table's rows, so they still
  // show; if the table cannot be read, they are the whole result.
  return merge_contact_lists(table ? std::move(*table) : std::vector<Contact>{}, held);
}

}  // namespace bm::crm
