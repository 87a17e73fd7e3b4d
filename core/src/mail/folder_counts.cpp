/*
 * Builds the per-account folder overview from the local mail database and turns it into JSON. The
 * accounts come from their own store first, then one query per account lists its folders with
 * counts and a second one counts unread inbox mail. Credentials are wiped from each account copy
 * before it enters the result.
 */
#include "mail/folder_counts.h"

#include "mail/accounts.h"
#include "mail/mail_db.h"
#include "mail/store.h"

namespace bm::mail {
namespace fs = std::filesystem;

// Writes the account fields one by one, so the user name and password never reach the JSON even if
// the caller left them filled.
void to_json(Json& j, const FolderCounts& counts) {
  const MailAccount& a = counts.account;
  Json folders = Json::array();
  for (const FolderCount& f : counts.folders)
    folders.push_back(Json{{"name", f.name}, {"role", f.role}, {"unread", f.unread}, {"total", f.total}});
  j = Json{{"id", a.id},
           {"label", a.label},
           {"email", a.email},
           {"provider", a.provider},
           {"imapHost", a.imap_host},
           {"imapPort", a.imap_port},
           {"smtpHost", a.smtp_host},
           {"smtpPort", a.smtp_port},
           {"lastSync", a.last_sync_ms},
           {"unread", counts.inbox_unread},
           {"folders", std::move(folders)}};
}

std::expected<std::vector<FolderCounts>, std::string> mail_folder_counts(const fs::path& data_dir) {
  auto accounts = load_mail_accounts(data_dir);
  if (!accounts) return std::unexpected(accounts.error());
  std::vector<FolderCounts> out;
  // With no accounts, the database is neither opened nor created.
  if (accounts->empty()) return out;

  // Starts as an error so that one check below covers both cases, a store that does not exist and
  // one that would not open. Either way the schema step gets its turn.
  std::expected<system::SqliteDb, std::string> db = std::unexpected(std::string());
  if (mail_store_exists(data_dir)) db = open_mail_store(data_dir);
  if (!db) db = ensure_mail_schema(data_dir);
  if (!db) return std::unexpected(db.error());

  // The counts are subqueries on the folder row, so a folder without messages still appears, with
  // zeros.
  constexpr std::string_view kFolders =
      "SELECT f.name, f.role,\n"
      " COALESCE((SELECT COUNT(*) FROM messages m WHERE m.account_id = f.account_id AND m.folder = f.name"
      " AND m.unread = 1), 0),\n"
      " COALESCE((SELECT COUNT(*) FROM messages m WHERE m.account_id = f.account_id AND m.folder = f.name), 0)\n"
      "FROM folders f WHERE f.account_id = ?1\n"
      "ORDER BY CASE f.role WHEN 'inbox' THEN 0 WHEN 'sent' THEN 1 WHEN 'drafts' THEN 2 WHEN 'archive' THEN 3"
      " WHEN 'trash' THEN 4 WHEN 'spam' THEN 5 ELSE 6 END, f.name ASC";
  for (const MailAccount& a : *accounts) {
    FolderCounts counts;
    counts.account = a;
    counts.account.username.clear();
    counts.account.password.clear();
    auto query = db->prepare(kFolders);
    if (!query) return std::unexpected(query.error());
    if (auto bound = query->bind_text(1, a.id); !bound) return std::unexpected(bound.error());
    while (true) {
      auto row = query->step();
      // A step error ends the list just as the last row does, and the account keeps the folders
      // read so far.
      if (!row || !*row) break;
      counts.folders.push_back({query->column_text(0), query->column_text(1),
                                static_cast<std::int64_t>(query->column_double(2)),
                                static_cast<std::int64_t>(query->column_double(3))});
    }
    // Counts by the role stored on the messages, not by folder name. If the query fails, the count
    // stays 0 and the account is still returned.
    if (auto unread =
            db->prepare("SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND role = 'inbox' AND unread = 1")) {
      if (unread->bind_text(1, a.id) && unread->step().value_or(false))
        counts.inbox_unread = static_cast<std::int64_t>(unread->column_double(0));
    }
    out.push_back(std::move(counts));
  }
  return out;
}

}  // namespace bm::mail
