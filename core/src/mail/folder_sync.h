// Brings one account's server folders into the mail cache: every listed folder gets its
// row, the five main folders take in their new mail (the 60 newest on a first sync), and
// each folder keeps its UIDVALIDITY, its highest UID taken in and the lowest it reaches.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mail/imap_folders.h"
#include "mail/imap_session.h"
#include "mail/mail_account.h"
#include "system/sqlite.h"

namespace bm::mail {

// One message the sync stored in an inbox.
struct NewMailNote {
  std::string from_addr;
  std::string from_name;
  std::string subject;
  std::string message_id;
  std::int64_t date_ms = 0;
};

struct FetchedMessage {
  std::string raw;
  std::uint32_t uid = 0;
  bool seen = false;
  bool flagged = false;
};

struct FolderState {
  std::uint32_t uidvalidity = 0;
  std::uint32_t last_uid = 0;
  std::uint32_t floor_uid = 0;
};

struct FetchOutcome {
  std::size_t stored = 0;
  std::uint32_t highest = 0;
  std::optional<std::uint32_t> lowest_failed;
  std::optional<std::string> error;  // a batch stopped; what came before it stays stored
};

inline constexpr std::size_t kFirstSyncMessages = 60;

// The number of message rows stored; never fails (problems are logged, the folder stays).
std::size_t sync_account_folders(system::SqliteDb& db, const MailAccount& account, ImapSession& session,
                                 std::vector<MailFolder> folders, std::vector<NewMailNote>& new_mail);
FolderState read_folder_state(system::SqliteDb& db, std::string_view account_id, std::string_view folder);
std::expected<bool, std::string> store_fetched_message(system::SqliteDb& db, const MailAccount& account,
                                                       std::string_view folder, std::string_view role,
                                                       const FetchedMessage& message, std::int64_t synced_at,
                                                       std::vector<NewMailNote>* new_mail);
// Fetches in batches of 20, lowest first, starting the highest handled at `start_highest`.
FetchOutcome fetch_and_store_uids(ImapSession& session, system::SqliteDb& db, const MailAccount& account,
                                  std::string_view folder, std::string_view role,
                                  const std::vector<std::uint32_t>& uids, std::int64_t synced_at,
                                  std::vector<NewMailNote>* new_mail, std::uint32_t start_highest = 0);
std::vector<std::string> join_uids(const std::vector<std::uint32_t>& uids);

}  // namespace bm::mail
