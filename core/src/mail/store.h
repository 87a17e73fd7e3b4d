// The read side of the mail cache mail.sqlite: lists of messages under a filter, one
// message with its bodies (a read can mark it read here and on the server), and the
// filter's SQL conditions that marking shares.
#pragma once
#include <variant>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mail/mime_walk.h"
#include "system/json.h"
#include "system/sqlite.h"

namespace bm::mail {

struct MailSummary {
  std::int64_t id = 0;
  std::string account_id;
  std::string account_email;
  std::string folder;
  std::string role;
  std::uint32_t uid = 0;
  std::string message_id;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string to_addrs;
  std::int64_t date = 0;
  std::string snippet;
  bool unread = false;
  bool starred = false;
  bool has_attachments = false;
  std::int64_t synced_at = 0;
};
// The keys the window reads: id, accountId, accountEmail, ...
void to_json(Json& j, const MailSummary& m);

struct MailMessage {
  std::int64_t id = 0;
  std::string account_id;
  std::string account_email;
  std::string folder;
  std::string role;
  std::uint32_t uid = 0;
  std::string message_id;
  std::string in_reply_to;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string to_addrs;
  std::string cc_addrs;
  std::int64_t date = 0;
  std::string snippet;
  std::string body_text;
  std::string body_html;
  std::vector<AttachmentInfo> attachments;
  bool unread = false;
  bool starred = false;
  std::int64_t synced_at = 0;
};
void to_json(Json& j, const MailMessage& m);

struct MailFilter {
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> after_id;
  std::optional<std::string> account;  // none, "" or "all": every account
  std::optional<std::string> folder;   // none: the inbox; "", "all", "starred", a role word or a folder name
  std::optional<std::string> from;
  std::optional<std::string> search;
  bool unread_only = false;
};

// One value bound to a "?" of a query, in order: an integer or a text.
using SqlParam = std::variant<std::int64_t, std::string>;
// The filter's conditions after "WHERE 1=1", each value a bound parameter. "%" and "_" in
// the sender and search texts keep their LIKE meaning.
void append_mail_filter(std::string& sql, std::vector<SqlParam>& params, const MailFilter& filter);
// Binds the parameters to "?1", "?2", ... in order.
std::expected<void, std::string> bind_sql_params(system::SqliteStatement& query, const std::vector<SqlParam>& params);
// The next row of the listing query (id, account_id, folder, role, uid, message_id, subject,
// from_name, from_addr, to_addrs, date_ms, snippet, unread, starred, attachments_json,
// synced_at); none at the end. A column of the wrong type makes the row an error.
std::expected<std::optional<MailSummary>, std::string> next_mail_list_item(
    system::SqliteStatement& rows, const std::map<std::string, std::string>& account_emails);
// The attachment list of attachments_json; empty when it is not of that shape.
std::vector<AttachmentInfo> parse_attachments_json(std::string_view text);

// A message moved to another folder here has no known UID there until a sync: its row
// takes this base plus its id, which no server UID reaches and no two rows share.
inline constexpr std::int64_t kMovedUidBase = 4294967296;
// The server UID of a uid column, 0 for none (a moved message's placeholder included).
inline std::uint32_t server_uid(double column) {
  return column > 0 && column < static_cast<double>(kMovedUidBase) ? static_cast<std::uint32_t>(column) : 0;
}

// Whether mail.sqlite is there (its metadata can be read).
bool mail_store_exists(const std::filesystem::path& folder);
// A LIKE pattern (with ESCAPE '\\') that finds the text as written anywhere: % and _ escaped.
std::string like_pattern(std::string_view text);
// Read-only, never creating the file.
std::expected<system::SqliteDb, std::string> open_mail_store(const std::filesystem::path& folder);
std::expected<std::vector<MailSummary>, std::string> list_mail_messages(const std::filesystem::path& folder,
                                                                        const MailFilter& filter);
// Unread mail of inbox role over every account; 0 without a cache or when it cannot be read.
std::int64_t count_unread_inbox_mail(const std::filesystem::path& folder);
std::expected<MailMessage, std::string> read_mail_message(const std::filesystem::path& folder, std::int64_t id,
                                                          bool mark_read);

}  // namespace bm::mail
