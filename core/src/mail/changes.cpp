/*
 * Applies one action to a set of cached messages and passes the same change on to the mail server.
 * The ids are first resolved to account, folder and UID, then the rows are changed in a single
 * transaction, and only after its commit are jobs built from the values read earlier and queued.
 * That order matters, since moving or deleting a row destroys the folder and UID the server needs.
 * The single-message and filter entry points both end in the same bulk function, so the rules hold
 * for them too.
 */
#include "mail/changes.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <tuple>

#include "mail/mail_db.h"
#include "system/log.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

// Where a message stood before the change. The server jobs are built from this copy, because the
// row itself may be moved or gone by then.
struct Found {
  std::string account_id;
  std::string folder;
  std::int64_t id;
  std::uint32_t uid;
};

// The account's folder of the role, looked up once per call.
class RoleFolders {
 public:
  explicit RoleFolders(system::SqliteDb& db) : m_db(db) {}
  // Falls back to the plain names Archive or Trash when the account has no folder of that role or
  // the lookup fails, so a caller gets a name in either case. The returned reference stays valid
  // while further names are added, as std::map does not move its entries.
  const std::string& get(const std::string& account_id, const std::string& role) {
    auto key = std::make_pair(account_id, role);
    if (auto it = m_known.find(key); it != m_known.end()) return it->second;
    std::string name = role == "archive" ? "Archive" : "Trash";
    if (auto query = m_db.prepare("SELECT name FROM folders WHERE account_id = ?1 AND role = ?2 LIMIT 1")) {
      if (query->bind_text(1, account_id) && query->bind_text(2, role)) {
        auto row = query->step();
        if (row && *row) name = query->column_text(0);
      }
    }
    return m_known.emplace(key, std::move(name)).first->second;
  }

 private:
  system::SqliteDb& m_db;
  std::map<std::pair<std::string, std::string>, std::string> m_known;
};

// A null result means the action leaves the message in its folder; the callers use it to decide
// whether a target folder is needed.
const char* role_of(MailAction action) {
  if (action == MailAction::Archive) return "archive";
  if (action == MailAction::Trash) return "trash";
  return nullptr;
}

std::expected<void, std::string> change_row(system::SqliteDb& db, RoleFolders& folders, const Found& m,
                                            MailAction action) {
  const char* sql = nullptr;
  switch (action) {
    case MailAction::Read: sql = "UPDATE messages SET unread = 0 WHERE id = ?1"; break;
    case MailAction::Unread: sql = "UPDATE messages SET unread = 1 WHERE id = ?1"; break;
    case MailAction::Star: sql = "UPDATE messages SET starred = 1 WHERE id = ?1"; break;
    case MailAction::Unstar: sql = "UPDATE messages SET starred = 0 WHERE id = ?1"; break;
    // The UID stays behind in the old folder: kept, it could clash with a cached message
    // of the new folder, and a later mark would reach whatever the server holds under it.
    case MailAction::Archive:
      sql = "UPDATE messages SET folder = ?1, role = 'archive', uid = 4294967296 + id WHERE id = ?2";
      break;
    case MailAction::Trash:
      sql = "UPDATE messages SET folder = ?1, role = 'trash', uid = 4294967296 + id WHERE id = ?2";
      break;
    case MailAction::Delete: sql = "DELETE FROM messages WHERE id = ?1"; break;
  }
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  // The two moving statements take the folder name as ?1 and the id as ?2; the others have the id
  // as their only parameter.
  int id_index = 1;
  if (const char* role = role_of(action)) {
    if (auto bound = statement->bind_text(1, folders.get(m.account_id, role)); !bound)
      return std::unexpected(bound.error());
    id_index = 2;
  }
  // The id travels as a double, which holds whole numbers exactly up to 2^53.
  if (auto bound = statement->bind_double(id_index, static_cast<double>(m.id)); !bound)
    return std::unexpected(bound.error());
  auto done = statement->step();
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace

std::expected<std::size_t, std::string> mark_mail_messages(const fs::path& folder, std::vector<std::int64_t> ids,
                                                           MailAction action) {
  if (ids.empty()) return 0;
  // Sorting brings duplicates together for unique, so a repeated id is changed and counted once,
  // and the jobs get their UIDs in id order.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (!mail_store_exists(folder)) return 0;
  auto db = ensure_mail_schema(folder);
  if (!db) return std::unexpected(db.error());

  // Read in full before any row is changed: the move statements overwrite both folder and uid. Ids
  // no longer in the cache are left out without an error.
  std::vector<Found> found;
  {
    auto query = db->prepare("SELECT account_id, folder, uid FROM messages WHERE id = ?1");
    if (!query) return std::unexpected(query.error());
    for (std::int64_t id : ids) {
      query->reset();
      if (auto bound = query->bind_double(1, static_cast<double>(id)); !bound) return std::unexpected(bound.error());
      auto row = query->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      found.push_back({query->column_text(0), query->column_text(1), id,
                       server_uid(query->column_double(2))});
    }
  }
  if (found.empty()) return 0;

  std::string_view name = mail_action_name(action);
  RoleFolders folders(*db);
  {
    auto transaction = system::SqliteTransaction::begin_immediate(*db);
    if (!transaction) return std::unexpected(transaction.error());
    // All or nothing: the first row that fails ends the call, and no job has been queued at that
    // point.
    for (const Found& m : found) {
      if (auto changed = change_row(*db, folders, m, action); !changed) {
        system::log_line("mail", fmt::format("mail mark {} not kept here: {}", name, changed.error()));
        return std::unexpected(changed.error());  // the transaction rolls back as it goes
      }
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  }

  // One job per account and folder, both in byte order; UIDs in message id order.
  std::map<std::pair<std::string, std::string>, std::vector<std::uint32_t>> groups;
  // A message whose server_uid is 0 is changed in the cache but gets no server job.
  for (const Found& m : found)
    if (m.uid != 0) groups[{m.account_id, m.folder}].push_back(m.uid);
  std::vector<MailServerJob> jobs;
  for (auto& [key, uids] : groups) {
    std::string target;
    // The target comes from the same RoleFolders object as the cached rows, so cache and server
    // job name the same folder. For actions that do not move, it stays empty.
    if (const char* role = role_of(action)) target = folders.get(key.first, role);
    jobs.push_back(MailServerJob{folder, key.first, key.second, std::move(uids), std::move(target), action});
  }
  // Queued after the commit, so a failed transaction never leaves the server with a change the
  // cache does not have.
  queue_mail_server_jobs(std::move(jobs));

  if (found.size() == 1)
    system::log_line("mail", fmt::format("mail message {} marked {}", found.front().id, name));
  else
    system::log_line("mail", fmt::format("bulk marked {} mail message(s) {}", found.size(), name));
  return found.size();
}

std::expected<bool, std::string> mark_mail_message(const fs::path& folder, std::int64_t id, MailAction action) {
  auto count = mark_mail_messages(folder, {id}, action);
  if (!count) return std::unexpected(count.error());
  // False means that nothing was changed because there is no store or no message with this id; it
  // is not an error.
  return *count > 0;
}

std::expected<std::size_t, std::string> mark_matching_messages(const fs::path& folder, const MailFilter& filter,
                                                               MailAction action) {
  if (!mail_store_exists(folder)) return 0;
  auto db = ensure_mail_schema(folder);
  if (!db) return std::unexpected(db.error());
  // The always-true condition keeps the statement valid when the filter adds nothing, in which
  // case it selects every message.
  std::string sql = "SELECT id FROM messages WHERE 1=1";
  std::vector<SqlParam> params;
  append_mail_filter(sql, params, filter);
  auto query = db->prepare(sql);
  if (!query) return std::unexpected(query.error());
  if (auto bound = bind_sql_params(*query, params); !bound) return std::unexpected(bound.error());
  // The ids are collected to the end before anything is changed, so the updates cannot disturb the
  // running query. A message deleted in between is passed over by the bulk function.
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids.push_back(static_cast<std::int64_t>(query->column_double(0)));
  }
  return mark_mail_messages(folder, std::move(ids), action);
}

}  // namespace bm::mail
