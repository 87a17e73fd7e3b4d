/*
 * Serves cached mail from the folder's mail.sqlite as lists, single messages and an unread count,
 * and shapes it as JSON. A list grows its SQL text and its parameters side by side from the
 * filter, binds them by position and turns rows into summaries until none are left. Opening a
 * single message can do more than read: it may clear the unread mark, pass that on to the IMAP
 * server, and fetch the mail again when its texts hold replacement characters. Account addresses
 * come from the accounts file and are matched by account id. Connections are opened per call, so
 * no state is shared between calls here.
 */
#include "mail/store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <variant>
#include <optional>
#include <system_error>

#include "mail/accounts.h"
#include "mail/imap_change.h"
#include "mail/mail_db.h"
#include "mail/repair.h"
#include "mail/server_jobs.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

// Folder words looked up in the role column; other names, apart from "all" and "starred", are
// compared with the folder column.
constexpr std::array<std::string_view, 6> kRoleWords = {"inbox", "sent", "drafts", "trash", "spam", "archive"};

// An unreadable accounts file gives an empty map, so lists still appear, only without account
// addresses. For a repeated id the first entry stays.
std::map<std::string, std::string> account_email_map(const fs::path& folder) {
  std::map<std::string, std::string> out;
  auto accounts = load_mail_accounts(folder);
  if (!accounts) return out;
  for (const AccountFile& a : *accounts) out.emplace(a.id, a.email);
  return out;
}

// Goes through a double, which is exact for whole numbers up to 2^53, far above row ids in
// practice and millisecond dates of about 1.7 * 10^12. A fraction would be cut off.
std::int64_t int_at(const system::SqliteStatement& s, int column) {
  return static_cast<std::int64_t>(s.column_double(column));
}

// Changes the cache only; telling the server is left to read_mail_message. SQLite compares whole
// and floating numbers by value, so 42.0 finds row 42. An id without a row changes nothing and
// still succeeds.
std::expected<void, std::string> mark_read_here(system::SqliteDb& db, std::int64_t id) {
  auto update = db.prepare("UPDATE messages SET unread = 0 WHERE id = ?1");
  if (!update) return std::unexpected(update.error());
  if (auto bound = update->bind_double(1, static_cast<double>(id)); !bound) return std::unexpected(bound.error());
  if (auto done = update->step(); !done) return std::unexpected(done.error());
  return {};
}

// The list's sender and search texts keep "%" and "_" as LIKE's wildcards.
std::string contains_pattern(std::string_view text) { return "%" + std::string(text) + "%"; }

}  // namespace

// The list form carries no bodies and only a yes or no for attachments; "date" is the date_ms
// column, in milliseconds.
void to_json(Json& j, const MailSummary& m) {
  j = Json{{"id", m.id},         {"accountId", m.account_id},   {"accountEmail", m.account_email},
           {"folder", m.folder}, {"role", m.role},              {"uid", m.uid},
           {"messageId", m.message_id}, {"subject", m.subject}, {"fromName", m.from_name},
           {"fromAddr", m.from_addr},   {"toAddrs", m.to_addrs}, {"date", m.date},
           {"snippet", m.snippet},      {"unread", m.unread},    {"starred", m.starred},
           {"hasAttachments", m.has_attachments}, {"syncedAt", m.synced_at}};
}

// The full form adds both bodies, Cc, the replied-to id and the attachment list itself in place of
// the flag.
void to_json(Json& j, const MailMessage& m) {
  j = Json{{"id", m.id},
           {"accountId", m.account_id},
           {"accountEmail", m.account_email},
           {"folder", m.folder},
           {"role", m.role},
           {"uid", m.uid},
           {"messageId", m.message_id},
           {"inReplyTo", m.in_reply_to},
           {"subject", m.subject},
           {"fromName", m.from_name},
           {"fromAddr", m.from_addr},
           {"toAddrs", m.to_addrs},
           {"ccAddrs", m.cc_addrs},
           {"date", m.date},
           {"snippet", m.snippet},
           {"bodyText", m.body_text},
           {"bodyHtml", m.body_html},
           {"attachments", m.attachments},
           {"unread", m.unread},
           {"starred", m.starred},
           {"syncedAt", m.synced_at}};
}

// Expects SQL that already has a WHERE condition to extend. Every "?" added needs its value pushed
// in the same order, since bind_sql_params matches them by position alone. Filter values travel as
// parameters and never become part of the SQL text.
void append_mail_filter(std::string& sql, std::vector<SqlParam>& params, const MailFilter& filter) {
  if (filter.account && !filter.account->empty() && *filter.account != "all") {
    sql += " AND account_id = ?";
    params.emplace_back(*filter.account);
  }
  // A missing folder and an empty one differ: without a value the inbox is listed, while "" means
  // the same as "all", which leaves out trash and spam.
  std::string folder = filter.folder.value_or("inbox");
  if (folder.empty() || folder == "all") {
    sql += " AND role != 'trash' AND role != 'spam'";
  } else if (folder == "starred") {
    sql += " AND starred = 1 AND role != 'trash'";
  } else if (std::ranges::find(kRoleWords, folder) != kRoleWords.end()) {
    sql += " AND role = ?";
    params.emplace_back(folder);
  } else {
    sql += " AND folder = ?";
    params.emplace_back(folder);
  }
  if (filter.unread_only) sql += " AND unread = 1";
  // The bound is exclusive: 40 lists ids from 41 up.
  if (filter.after_id) {
    sql += " AND id > ?";
    params.emplace_back(*filter.after_id);
  }
  // Text of spaces alone sets no filter. The pattern is pushed twice because each of the two
  // question marks takes its own value.
  if (filter.from) {
    std::string_view from = system::trim(*filter.from);
    if (!from.empty()) {
      sql += " AND (from_name LIKE ? COLLATE NOCASE OR from_addr LIKE ? COLLATE NOCASE)";
      params.insert(params.end(), 2, SqlParam(contains_pattern(from)));
    }
  }
  // The trimmed text is matched as one piece: "blue car" must occur like that within a single
  // column, not one word here and the other there. Six columns are compared, hence six copies of
  // the pattern.
  if (filter.search) {
    std::string_view search = system::trim(*filter.search);
    if (!search.empty()) {
      sql +=
          " AND (subject LIKE ? COLLATE NOCASE OR from_name LIKE ? COLLATE NOCASE\n"
          "                   OR from_addr LIKE ? COLLATE NOCASE OR to_addrs LIKE ? COLLATE NOCASE\n"
          "                   OR snippet LIKE ? COLLATE NOCASE OR body_text LIKE ? COLLATE NOCASE)";
      params.insert(params.end(), 6, SqlParam(contains_pattern(search)));
    }
  }
}

std::expected<void, std::string> bind_sql_params(system::SqliteStatement& query, const std::vector<SqlParam>& params) {
  // SQLite counts parameters from 1, and a plain "?" takes the next number, so the vector's order
  // is the order in the SQL.
  int index = 1;
  for (const SqlParam& p : params) {
    auto bound = std::holds_alternative<std::int64_t>(p) ? query.bind_int64(index, std::get<std::int64_t>(p))
                                                         : query.bind_text(index, std::get<std::string>(p));
    if (!bound) return bound;
    ++index;
  }
  return {};
}

// Gives three outcomes: an error, an empty optional after the last row, or a summary. The column
// numbers follow the SELECT in list_mail_messages; a column moved or added there must be moved or
// added in both arrays and in the reads below.
std::expected<std::optional<MailSummary>, std::string> next_mail_list_item(
    system::SqliteStatement& rows, const std::map<std::string, std::string>& account_emails) {
  auto row = rows.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<MailSummary>();
  static constexpr std::array<const char*, 16> kColumns = {
      "id",      "account_id", "folder", "role",    "uid",    "message_id",       "subject",  "from_name",
      "from_addr", "to_addrs", "date_ms", "snippet", "unread", "starred", "attachments_json", "synced_at"};
  static constexpr std::array<bool, 16> kInteger = {true,  false, false, false, true, false, false, false,
                                                    false, false, true,  false, true, true,  false, true};
  // A NULL or a value of another type fails with the row id and column name instead of being
  // turned into 0 or an empty text. The types are checked before the values are read, because
  // reading a column as another type can make SQLite convert it.
  for (int c = 0; c < 16; ++c) {
    auto want = kInteger[static_cast<std::size_t>(c)] ? system::SqliteStatement::Type::integer
                                                      : system::SqliteStatement::Type::text;
    if (rows.column_type(c) != want)
      return std::unexpected(fmt::format("mail row {}: {} is not {}", rows.column_int64(0),
                                         kColumns[static_cast<std::size_t>(c)],
                                         kInteger[static_cast<std::size_t>(c)] ? "an integer" : "a text"));
  }
  MailSummary m;
  m.id = rows.column_int64(0);
  m.account_id = rows.column_text(1);
  // An account missing from the map leaves the address empty; the mail is still listed.
  if (auto it = account_emails.find(m.account_id); it != account_emails.end()) m.account_email = it->second;
  m.folder = rows.column_text(2);
  m.role = rows.column_text(3);
  m.uid = server_uid(static_cast<double>(rows.column_int64(4)));
  m.message_id = rows.column_text(5);
  m.subject = rows.column_text(6);
  m.from_name = rows.column_text(7);
  m.from_addr = rows.column_text(8);
  m.to_addrs = rows.column_text(9);
  m.date = rows.column_int64(10);
  m.snippet = rows.column_text(11);
  m.unread = rows.column_int64(12) != 0;
  m.starred = rows.column_int64(13) != 0;
  // An empty list is stored as "[]", two characters, so a longer text means attachments. This
  // spares parsing JSON for each row.
  m.has_attachments = rows.column_text(14).size() > 2;
  m.synced_at = rows.column_int64(15);
  return m;
}

// Takes two shapes of item, also mixed:
// {"filename":"a.pdf","contentType":"application/pdf","size":1200} and
// ["a.pdf","application/pdf",1200]. It is all or nothing: one item of another shape empties the
// whole result, as does text that is not a JSON array.
std::vector<AttachmentInfo> parse_attachments_json(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<AttachmentInfo> out;
  for (const Json& item : *parsed) {
    AttachmentInfo a;
    if (item.is_object()) {
      auto name = item.find("filename");
      auto type = item.find("contentType");
      auto size = item.find("size");
      // Further keys are ignored, but these three must be there with the right type; a size of -1
      // or 1.5 is refused.
      if (name == item.end() || !name->is_string() || type == item.end() || !type->is_string() ||
          size == item.end() || !size->is_number_unsigned())
        return {};
      a = {name->get<std::string>(), type->get<std::string>(), size->get<std::uint64_t>()};
    } else if (item.is_array() && item.size() == 3 && item[0].is_string() && item[1].is_string() &&
               item[2].is_number_unsigned()) {
      a = {item[0].get<std::string>(), item[1].get<std::string>(), item[2].get<std::uint64_t>()};
    } else {
      return {};
    }
    out.push_back(std::move(a));
  }
  return out;
}

// LIKE treats % and _ as wildcards: escaped, a search for "50%" finds only "50%".
std::string like_pattern(std::string_view text) {
  // The backslash is escaped as well, or one in the text would swallow the meaning of the next
  // character. "50%" becomes "%50\%%". SQLite's LIKE has no escape character by default, so the
  // query must say ESCAPE '\'.
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

// Uses the error code form, so a missing or unreachable path answers false instead of throwing.
// Listing and counting ask this first and treat a folder without a database as one without mail.
bool mail_store_exists(const fs::path& folder) {
  std::error_code ec;
  fs::file_status status = fs::status(folder / "mail.sqlite", ec);
  return !ec && fs::exists(status);
}

std::expected<system::SqliteDb, std::string> open_mail_store(const fs::path& folder) {
  auto db = system::SqliteDb::open(folder / "mail.sqlite", system::SqliteDb::Mode::read_only);
  if (!db) return std::unexpected("Could not open mail database: " + db.error());
  // Waits up to five seconds for another connection's lock before a query fails as busy.
  db->set_busy_timeout(5000);
  system::open_sqlite_lean(*db);
  return std::move(*db);
}

std::expected<std::vector<MailSummary>, std::string> list_mail_messages(const fs::path& folder,
                                                                        const MailFilter& filter) {
  if (!mail_store_exists(folder)) return std::vector<MailSummary>{};
  // Loaded once for the whole list, so the accounts file is not read again for each row.
  auto emails = account_email_map(folder);
  auto db = open_mail_store(folder);
  if (!db) return std::unexpected(db.error());
  // The condition 1=1 is there so that each filter can simply append " AND ...", whether or not
  // others came before it.
  std::string sql =
      "SELECT id, account_id, folder, role, uid, message_id, subject, from_name, from_addr, to_addrs,\n"
      "date_ms, snippet, unread, starred, attachments_json, synced_at\nFROM messages WHERE 1=1";
  std::vector<SqlParam> params;
  append_mail_filter(sql, params, filter);
  // The id settles the order of mails with the same date; without it they could swap places
  // between pages and be shown twice or not at all.
  sql += " ORDER BY date_ms DESC, id DESC LIMIT ? OFFSET ?";
  // No limit gives 100, 0 gives 1 and 9999 gives 500; a negative offset counts as 0. Both are
  // pushed after the filter's values because their question marks come last.
  params.emplace_back(std::clamp<std::int64_t>(filter.limit.value_or(100), 1, 500));
  params.emplace_back(std::max<std::int64_t>(filter.offset.value_or(0), 0));
  auto query = db->prepare(sql);
  if (!query) return std::unexpected(query.error());
  if (auto bound = bind_sql_params(*query, params); !bound) return std::unexpected(bound.error());
  std::vector<MailSummary> out;
  for (;;) {
    auto item = next_mail_list_item(*query, emails);
    // One bad row fails the whole call; a shortened list is never returned as if complete.
    if (!item) return std::unexpected(item.error());
    if (!*item) break;
    out.push_back(std::move(**item));
  }
  return out;
}

std::expected<MailMessage, std::string> read_mail_message(const fs::path& folder, std::int64_t id, bool mark_read) {
  // Marking as read needs a connection that can write; plain reading makes do with the read-only
  // one.
  auto db = mark_read ? ensure_mail_schema(folder) : open_mail_store(folder);
  if (!db) return std::unexpected(db.error());
  MailMessage m;
  {
    // The block closes this statement before the same connection is used for the update and the
    // repair, so no open read stands in their way.
    auto query = db->prepare(
        "SELECT id, account_id, folder, role, uid, message_id, in_reply_to, subject, from_name, from_addr,\n"
        "to_addrs, cc_addrs, date_ms, snippet, body_text, body_html, attachments_json, unread, starred, synced_at\n"
        "FROM messages WHERE id = ?1");
    if (!query) return std::unexpected(query.error());
    if (auto bound = query->bind_double(1, static_cast<double>(id)); !bound) return std::unexpected(bound.error());
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected("Mail message not found.");
    m.id = int_at(*query, 0);
    m.account_id = query->column_text(1);
    m.folder = query->column_text(2);
    m.role = query->column_text(3);
    m.uid = server_uid(query->column_double(4));
    m.message_id = query->column_text(5);
    m.in_reply_to = query->column_text(6);
    m.subject = query->column_text(7);
    m.from_name = query->column_text(8);
    m.from_addr = query->column_text(9);
    m.to_addrs = query->column_text(10);
    m.cc_addrs = query->column_text(11);
    m.date = int_at(*query, 12);
    m.snippet = query->column_text(13);
    m.body_text = query->column_text(14);
    m.body_html = query->column_text(15);
    m.attachments = parse_attachments_json(query->column_text(16));
    m.unread = int_at(*query, 17) != 0;
    m.starred = int_at(*query, 18) != 0;
    m.synced_at = int_at(*query, 19);
  }
  auto accounts = load_mail_accounts(folder);
  // The cached message is enough for an answer: with no readable accounts file or no matching
  // account it is returned as it stands, before any marking or server work.
  if (!accounts) return m;
  auto account = std::ranges::find_if(*accounts, [&](const AccountFile& a) { return a.id == m.account_id; });
  if (account == accounts->end()) return m;
  m.account_email = account->email;

  // Tells the steps below that the server still has to hear of the change. It stays false for mail
  // that was already read and when the update fails, and m.unread changes only after the update,
  // so the result agrees with the cache.
  bool marked_here = false;
  if (mark_read && m.unread) {
    auto marked = mark_read_here(*db, m.id);
    if (marked) {
      m.unread = false;
      marked_here = true;
    } else {
      system::log_line("mail", fmt::format("mail message {} not marked read here: {}", m.id, marked.error()));
    }
  }

  std::size_t count = replacement_char_count(m.subject, m.from_name, m.body_text, m.body_html);
  // A repair needs a uid to fetch by, at least one replacement character, and no earlier attempt
  // on record, which keeps mail that cannot be mended from being fetched at every opening. The
  // database is asked last, only when the first two hold.
  bool repair_due = m.uid != 0 && count > 0 && !repair_attempted(*db, m.id);
  if (!repair_due) {
    // The usual way out: the read mark is queued for the background worker and the message
    // returned without waiting for the server.
    if (m.uid != 0 && marked_here)
      queue_mail_server_jobs({MailServerJob{folder, m.account_id, m.folder, {m.uid}, "", MailAction::Read}});
    return m;
  }
  // A repair signs in on the calling thread, so this path takes as long as the server does. If the
  // sign-in fails, the cached texts are returned.
  auto session = imap_connect(*account);
  if (!session) return m;
  // The session is open anyway, so the read mark goes out here instead of as a job. Its failure
  // does not stop the repair.
  if (marked_here) (void)imap_store_flags(*session, m.folder, {m.uid}, "\\Seen", true);
  // A read-only connection could not keep the repaired texts.
  std::optional<system::SqliteDb> writer;
  if (!mark_read) {
    if (auto opened = ensure_mail_schema(folder)) writer.emplace(std::move(*opened));
  }
  // Refers to writer when there is one, so writer has to stay alive until the repair is done.
  system::SqliteDb& repair_db = writer ? *writer : *db;
  // Only the texts, addresses and attachments are replaced; id, uid, date and marks keep their
  // cached values. Without a result the message stays as read from the cache.
  if (auto parsed = refetch_garbled_message(repair_db, *session, m.id, m.folder, m.uid, count)) {
    m.subject = parsed->subject;
    m.from_name = parsed->from_name;
    m.from_addr = parsed->from_addr;
    m.to_addrs = parsed->to_addrs;
    m.cc_addrs = parsed->cc_addrs;
    m.snippet = parsed->snippet;
    m.body_text = parsed->body_text;
    m.body_html = parsed->body_html;
    m.attachments = parsed->attachments;
  }
  imap_logout(std::move(*session));
  return m;
}

// No database, a failed open and a failed query all count as 0, so a caller cannot tell them from
// an inbox without unread mail.
std::int64_t count_unread_inbox_mail(const fs::path& folder) {
  if (!mail_store_exists(folder)) return 0;
  auto db = open_mail_store(folder);
  if (!db) return 0;
  auto query = db->prepare("SELECT COUNT(*) FROM messages WHERE role = 'inbox' AND unread = 1");
  if (!query || !query->step().value_or(false)) return 0;
  return static_cast<std::int64_t>(query->column_double(0));
}

}  // namespace bm::mail
