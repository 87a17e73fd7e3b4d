// The mail sync run: every account (or one) is synced into the mail cache, then the
// follow-up scans look at what arrived.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/folder_sync.h"
#include "mail/mail_account.h"
#include "system/json.h"

namespace bm::mail {

struct MailSyncResult {
  std::size_t synced_accounts = 0;
  std::size_t added_messages = 0;
  std::vector<std::string> errors;  // "{email}: {error}", in account order
  std::optional<std::string> security_notice;
};
// syncedAccounts, addedMessages, errors and, when there is one, securityNotice.
void to_json(Json& j, const MailSyncResult& r);

struct AccountSync {
  std::size_t count = 0;
  std::vector<NewMailNote> new_mail;
};

// What one follow-up scan of a run is given.
struct SyncScanInput {
  const std::filesystem::path& data_dir;
  const std::vector<NewMailNote>& new_mail;
  const std::vector<std::string>& own_addresses;  // trimmed, lower case
  std::int64_t started_ms;
};
// A scan answers a sentence to tell the user, or nothing.
using SyncScan = std::function<std::optional<std::string>(const SyncScanInput&)>;

// Notes in the CRM the new mail of others (not the user's own addresses); whether the
// sender is a known contact is the CRM's to judge, as no new contacts are made.
void log_received_mail_in_crm(const std::filesystem::path& data_dir, const std::vector<NewMailNote>& new_mail,
                              const std::vector<std::string>& own_addresses);
// What every run looks at after its syncs, in order: CRM notes of received mail, mail to
// bots, offers, then account security mail (whose sentence becomes the run's notice).
std::vector<SyncScan> standard_sync_scans();

// Signs in, syncs the account's folders and signs out.
std::expected<AccountSync, std::string> sync_mail_account(const std::filesystem::path& folder,
                                                          const MailAccount& account);
// The scans run in order after the syncs; the last sentence one of them answers becomes
// the run's notice. The error is only for accounts that cannot be loaded or a cache
// that cannot be opened.
std::expected<MailSyncResult, std::string> sync_all_mail(const std::filesystem::path& folder,
                                                         const std::optional<std::string>& account_id,
                                                         const std::vector<SyncScan>& scans = {});

}  // namespace bm::mail
