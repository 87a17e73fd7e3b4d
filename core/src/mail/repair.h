// Cached messages whose text could not be decoded (U+FFFD in it) are fetched again and
// parsed anew, at most once per message while the program runs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/imap_session.h"
#include "mail/mail_account.h"
#include "mail/message_parser.h"
#include "system/sqlite.h"

namespace bm::mail {

std::size_t replacement_char_count(std::string_view subject, std::string_view from_name, std::string_view body_text,
                                   std::string_view body_html);
// Whether this message of this database file was fetched for repair already.
bool repair_attempted(system::SqliteDb& db, std::int64_t id);
// Fetches the message again; when the new parse holds fewer U+FFFD the row is rewritten
// and the parse given back.
std::optional<ParsedMail> refetch_garbled_message(system::SqliteDb& db, ImapSession& session, std::int64_t id,
                                                  std::string_view folder, std::uint32_t uid, std::size_t old_count);
void mark_repair_scanned(system::SqliteDb& db, std::string_view account_id);
// The account's newest garbled messages (20 at most per call), each tried once.
void repair_garbled_messages(system::SqliteDb& db, const MailAccount& account, ImapSession& session,
                             std::size_t stored_rows);

}  // namespace bm::mail
