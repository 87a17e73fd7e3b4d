/*
 * Saves, lists and deletes unsent mail in the drafts table of a folder's SQLite store. Each call
 * opens the store itself and shares no state with the others. Saving and deleting go through
 * ensure_mail_schema, while listing opens an existing store as it is. A draft's id, given out by
 * the insert, is what the caller passes back to update or delete it.
 */
#include "mail/drafts.h"

#include <sqlite3.h>

#include <system_error>

#include "mail/mail_db.h"
#include "mail/store.h"
#include "system/time.h"

namespace bm::mail {
namespace fs = std::filesystem;
void to_json(Json& j, const MailDraft& d) {
  j = Json{{"id", d.id},           {"accountId", d.account_id}, {"toAddrs", d.to_addrs},
           {"ccAddrs", d.cc_addrs}, {"subject", d.subject},      {"body", d.body},
           {"inReplyTo", d.in_reply_to}, {"updated", d.updated}};
}

// An id in the input selects UPDATE, none selects INSERT. Both statements number their first seven
// parameters alike, so one run of binds serves both, and the eighth exists in the UPDATE alone.
std::expected<MailDraft, std::string> save_mail_draft(const fs::path& folder, const DraftInput& input) {
  auto db = ensure_mail_schema(folder);
  if (!db) return std::unexpected(db.error());
  // The id stays 0 until the row is written. The time is taken once here, so the returned draft
  // and the stored row agree.
  MailDraft draft{0, input.account_id, input.to_addrs, input.cc_addrs, input.subject, input.body, input.in_reply_to,
                  system::unix_time_ms()};
  auto statement = db->prepare(input.id ? "UPDATE drafts SET account_id = ?1, to_addrs = ?2, cc_addrs = ?3, "
                                          "subject = ?4, body = ?5, in_reply_to = ?6, updated_ms = ?7 WHERE id = ?8"
                                        : "INSERT INTO drafts (account_id, to_addrs, cc_addrs, subject, body, "
                                          "in_reply_to, updated_ms)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!statement) return std::unexpected(statement.error());
  // The first failed bind stays in this variable and the later ones are skipped, so one test at
  // the end is enough.
  std::expected<void, std::string> bound = statement->bind_text(1, draft.account_id);
  if (bound) bound = statement->bind_text(2, draft.to_addrs);
  if (bound) bound = statement->bind_text(3, draft.cc_addrs);
  if (bound) bound = statement->bind_text(4, draft.subject);
  if (bound) bound = statement->bind_text(5, draft.body);
  if (bound) bound = statement->bind_text(6, draft.in_reply_to);
  // Numbers travel as doubles, which hold whole numbers exactly up to 2^53 (about 9.0e15);
  // millisecond times near 1.7e12 fit well within that.
  if (bound) bound = statement->bind_double(7, static_cast<double>(draft.updated));
  if (bound && input.id) bound = statement->bind_double(8, static_cast<double>(*input.id));
  if (!bound) return std::unexpected(bound.error());
  if (auto done = statement->step(); !done) return std::unexpected(done.error());
  // SQLite keeps the last row id per connection, so it must be read from the same db that ran the
  // insert.
  draft.id = input.id ? *input.id : static_cast<std::int64_t>(sqlite3_last_insert_rowid(db->handle()));
  return draft;
}

std::expected<std::vector<MailDraft>, std::string> list_mail_drafts(const fs::path& folder) {
  if (!mail_store_exists(folder)) return std::vector<MailDraft>{};
  auto db = open_mail_store(folder);
  if (!db) return std::unexpected(db.error());
  auto query = db->prepare(
      "SELECT id, account_id, to_addrs, cc_addrs, subject, body, in_reply_to, updated_ms FROM drafts "
      "ORDER BY updated_ms DESC");
  if (!query) return std::unexpected(query.error());
  std::vector<MailDraft> out;
  for (;;) {
    auto row = query->step();
    if (!row || !*row) break;
    // The fields are filled by position, so the SELECT's column order, these indexes and the
    // member order of MailDraft must change together.
    out.push_back(MailDraft{static_cast<std::int64_t>(query->column_double(0)), query->column_text(1),
                            query->column_text(2), query->column_text(3), query->column_text(4),
                            query->column_text(5), query->column_text(6),
                            static_cast<std::int64_t>(query->column_double(7))});
  }
  return out;
}

// False means nothing was deleted, either because there is no store or because no row has that id;
// neither is an error.
std::expected<bool, std::string> delete_mail_draft(const fs::path& folder, std::int64_t id) {
  if (!mail_store_exists(folder)) return false;
  auto db = ensure_mail_schema(folder);
  if (!db) return std::unexpected(db.error());
  auto statement = db->prepare("DELETE FROM drafts WHERE id = ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_double(1, static_cast<double>(id)); !bound) return std::unexpected(bound.error());
  if (auto done = statement->step(); !done) return std::unexpected(done.error());
  return sqlite3_changes(db->handle()) > 0;
}

}  // namespace bm::mail
