/*
 * Syncs the chosen mail accounts into the cache, normally on one thread each when there are
 * several, then gathers their results and runs the follow-up scans. Each account's result goes
 * into its own slot, read only after the threads are joined, so the slots need no lock. A failed
 * account becomes one line in the errors and leaves the others' results intact. The notes of new
 * mail pass from the accounts to the scans, which run one after another on the calling thread.
 */
#include "mail/sync_run.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <optional>
#include <set>

#include "mail/accounts.h"
#include "mail/imap_folders.h"
#include "mail/mail_hooks.h"
#include "mail/mail_to_bot.h"
#include "mail/offers.h"
#include "mail/security.h"
#include "mail/mail_db.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "system/text.h"
#include "system/threads.h"
#include "system/time.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

using Outcome = std::expected<AccountSync, std::string>;

// Turns a standard exception into an ordinary error for this account, so that it cannot leave a
// sync thread or cut short the run for the other accounts.
Outcome guarded_sync(const fs::path& folder, const MailAccount& account) {
  try {
    return sync_mail_account(folder, account);
  } catch (const std::exception&) {
    return std::unexpected("Mail sync stopped unexpectedly.");
  }
}

}  // namespace

void to_json(Json& j, const MailSyncResult& r) {
  j = Json{{"syncedAccounts", r.synced_accounts}, {"addedMessages", r.added_messages}, {"errors", r.errors}};
  if (r.security_notice) j["securityNotice"] = *r.security_notice;
}

// Senders pass two filters: the user's own addresses go first, so a run with no outside mail
// returns before the CRM is read. The kept entries are pointers into new_mail, which must stay
// unchanged until the loop ends.
void log_received_mail_in_crm(const fs::path& data_dir, const std::vector<NewMailNote>& new_mail,
                              const std::vector<std::string>& own_addresses) {
  const std::set<std::string> own(own_addresses.begin(), own_addresses.end());
  std::vector<const NewMailNote*> others;
  for (const NewMailNote& mail : new_mail)
    if (!own.contains(system::to_lower(mail.from_addr))) others.push_back(&mail);
  if (others.empty()) return;
  // Only mail from people the CRM knows is noted; the CRM is read once per run.
  std::vector<std::string> listed = crm_contact_addresses(data_dir);
  const std::set<std::string> contacts(listed.begin(), listed.end());
  for (const NewMailNote* kept : others) {
    const NewMailNote& mail = *kept;
    // The sender is lowered before the lookup, so only a listed address in lower case can match.
    if (!contacts.contains(system::to_lower(mail.from_addr))) continue;
    MailCrmNote note;
    note.kind = "received";
    note.contacts = {MailAddress{mail.from_name, mail.from_addr}};
    note.subject = mail.subject;
    note.message_id = mail.message_id;
    note.time_ms = mail.date_ms;
    if (auto logged = crm_log_mail(data_dir, note); !logged)
      system::log_line("mail", fmt::format("received mail not logged in the CRM: {}", logged.error()));
  }
}

// The first three scans answer nothing, whatever comes of their work, so the security scan alone
// can set the notice.
std::vector<SyncScan> standard_sync_scans() {
  return {
      [](const SyncScanInput& in) -> std::optional<std::string> {
        log_received_mail_in_crm(in.data_dir, in.new_mail, in.own_addresses);
        return std::nullopt;
      },
      [](const SyncScanInput& in) -> std::optional<std::string> {
        (void)mail_to_bot(in.data_dir, in.own_addresses);
        return std::nullopt;
      },
      [](const SyncScanInput& in) -> std::optional<std::string> {
        (void)scan_offer_mail(in.data_dir, in.started_ms);
        return std::nullopt;
      },
      [](const SyncScanInput& in) { return check_account_security_mail(in.data_dir, in.started_ms); },
  };
}

std::expected<AccountSync, std::string> sync_mail_account(const fs::path& folder, const MailAccount& account) {
  auto started = std::chrono::steady_clock::now();
  auto session = imap_connect(account);
  if (!session) {
    system::log_line("mail", fmt::format("connect failed for {}: {}", account.email, session.error()));
    return std::unexpected(session.error());
  }
  auto db = ensure_mail_schema(folder);
  if (!db) {
    // The server session is already open here, so this early exit signs out too.
    imap_logout(std::move(*session));
    return std::unexpected(db.error());
  }
  auto folders = imap_list_folders(*session);
  // A failed folder list is not fatal: the sync goes on with an empty list.
  if (!folders) system::log_line("mail", fmt::format("folder list failed for {}: {}", account.email, folders.error()));
  AccountSync out;
  out.count = sync_account_folders(*db, account, *session, folders ? std::move(*folders) : std::vector<MailFolder>{},
                                   out.new_mail);
  imap_logout(std::move(*session));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  system::log_line("mail", fmt::format("synced {} in {} ms: {} new", account.email, took.count(), out.count));
  return out;
}

std::expected<MailSyncResult, std::string> sync_all_mail(const fs::path& folder,
                                                         const std::optional<std::string>& account_id,
                                                         const std::vector<SyncScan>& scans) {
  auto accounts = load_mail_accounts(folder);
  if (!accounts) return std::unexpected(accounts.error());
  MailSyncResult result;
  if (accounts->empty()) return result;
  // Taken before the syncs, so the saved sync time does not cover mail that arrives while the run
  // goes on.
  std::int64_t started = system::unix_time_ms();

  std::vector<const MailAccount*> selected;
  // An id that matches no account selects nothing: the run then reports zero accounts and still
  // goes through the scans.
  for (const MailAccount& a : *accounts)
    if (!account_id || a.id == *account_id) selected.push_back(&a);

  // A default Outcome would count as a success with no mail; starting each slot as an error keeps
  // an unwritten one from passing for that.
  std::vector<Outcome> outcomes(selected.size(), std::unexpected(std::string("Mail sync stopped unexpectedly.")));
  if (selected.size() == 1) {
    outcomes[0] = guarded_sync(folder, *selected[0]);
  } else {
    // The schema is made once before parallel writers start.
    if (auto db = ensure_mail_schema(folder); !db) return std::unexpected(db.error());
    std::vector<system::JoinableThread> threads;
    for (std::size_t i = 0; i < selected.size(); ++i) {
      // The index is captured by value because the loop changes it; the rest may be captured by
      // reference since the threads are joined before those locals go.
      auto thread = system::spawn_joinable("mail-sync", 0, [&, i] { outcomes[i] = guarded_sync(folder, *selected[i]); });
      if (thread)
        threads.push_back(std::move(*thread));
      else
        outcomes[i] = guarded_sync(folder, *selected[i]);
    }
    for (auto& thread : threads) thread.join();
  }

  std::vector<NewMailNote> new_mail;
  std::set<std::string> synced_ids;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (!outcomes[i]) {
      result.errors.push_back(fmt::format("{}: {}", selected[i]->email, outcomes[i].error()));
      continue;
    }
    ++result.synced_accounts;
    result.added_messages += outcomes[i]->count;
    synced_ids.insert(selected[i]->id);
    for (NewMailNote& note : outcomes[i]->new_mail) new_mail.push_back(std::move(note));
  }
  // The last sync times go into the file as it is now, so accounts added, changed or
  // removed while the run went on stay as they were made.
  (void)update_mail_accounts(folder, [&](std::vector<AccountFile>& now) {
    for (AccountFile& a : now)
      if (synced_ids.contains(a.id)) a.last_sync_ms = started;
  });

  // All loaded accounts count here, not just the selected ones, so mail between two of the user's
  // accounts is known as own even in a run for one.
  std::vector<std::string> own = account_emails(*accounts);
  SyncScanInput input{folder, new_mail, own, started};
  for (const SyncScan& scan : scans) {
    if (!scan) continue;
    if (auto notice = scan(input)) result.security_notice = std::move(*notice);
  }
  system::release_memory_soon();
  system::log_line("mail", fmt::format("mail sync finished: {} account(s), {} new message(s)", result.synced_accounts,
                                       result.added_messages));
  return result;
}

}  // namespace bm::mail
