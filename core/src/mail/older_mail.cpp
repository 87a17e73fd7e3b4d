/*
 * Fills the mail cache on request, either with the next older messages of a folder or with what a
 * server search finds for a text. Both entry points hand a step to run_over_accounts, which opens
 * one IMAP session per chosen account and calls the step for each wanted role that has a folder.
 * The step picks UIDs that are not cached, has them stored and adds to an outcome it shares with
 * the loop by reference. Trouble in one account becomes an entry in that outcome, and the other
 * accounts still run. The older mail path also keeps a floor UID per folder, from which a later
 * run continues downward.
 */
#include "mail/older_mail.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "mail/accounts.h"
#include "mail/folder_sync.h"
#include "mail/imap_read.h"
#include "mail/imap_session.h"
#include "mail/mail_db.h"
#include "system/log.h"
#include "system/text.h"
#include "system/text_scan.h"
#include "system/time.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

// The most advanced synced folder of the role; none when the account has no such folder.
std::expected<std::optional<std::string>, std::string> role_folder(system::SqliteDb& db, std::string_view account_id,
                                                                    std::string_view role) {
  // Several folders can carry the same role. The highest last_uid wins, and the name breaks a tie
  // so that repeated runs choose the same folder.
  auto query =
      db.prepare("SELECT name FROM folders WHERE account_id = ?1 AND role = ?2 ORDER BY last_uid DESC, name LIMIT 1");
  if (!query) return std::unexpected(query.error());
  if (auto b = query->bind_text(1, account_id); !b) return std::unexpected(b.error());
  if (auto b = query->bind_text(2, role); !b) return std::unexpected(b.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  // An empty optional inside a good result means no such folder, which the caller skips; only a
  // database error abandons the account.
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(query->column_text(0));
}

// Counts code points, not bytes, for the log label: a text of two Hangul syllables has six bytes
// but counts as 2.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = system::code_point_at(text, i);
    // A length of 0 marks a byte that does not decode. It counts as one character, and stepping
    // over it keeps the loop from standing still.
    i += len == 0 ? 1 : len;
    ++n;
  }
  return n;
}

// What one folder of one account does in a run; an error abandons the account.
using FolderStep = std::function<std::expected<void, std::string>(ImapSession&, system::SqliteDb&, const MailAccount&,
                                                                  const std::string& folder, const std::string& role)>;

// Returns an error only when the account list or the database cannot be opened. Later failures are
// collected in outcome.errors, so a result without an error can still report failed accounts. The
// step must write to the same outcome object that is passed here, because that object is logged
// and returned at the end.
std::expected<OlderMailOutcome, std::string> run_over_accounts(const fs::path& data_dir,
                                                               const std::optional<std::string>& account_id,
                                                               std::string_view role_text, const std::string& label,
                                                               OlderMailOutcome& outcome, const FolderStep& step) {
  auto started = std::chrono::steady_clock::now();
  auto accounts = load_mail_accounts(data_dir);
  if (!accounts) return std::unexpected(accounts.error());
  if (accounts->empty()) return outcome;
  auto db = ensure_mail_schema(data_dir);
  if (!db) return std::unexpected(db.error());
  std::vector<std::string> roles = search_roles(role_text);
  for (const MailAccount& account : *accounts) {
    // Without an account id every account runs. An id that matches none leaves the outcome as it
    // came in.
    if (account_id && account.id != *account_id) continue;
    // Logs the failure and records it for the caller. Each path that calls it leaves the account
    // right after, which keeps the list at one entry per failed account.
    auto fail = [&](const std::string& error) {
      system::log_line("mail", fmt::format("{} failed for {}: {}", label, account.email, error));
      outcome.errors.push_back(fmt::format("{}: {}", account.email, error));
    };
    auto session = imap_connect(account);
    if (!session) {
      fail(session.error());
      continue;
    }
    bool failed = false;
    for (const std::string& role : roles) {
      auto folder = role_folder(*db, account.id, role);
      if (!folder) {
        fail(folder.error());
        failed = true;
        break;
      }
      // An account without a folder for this role is no failure; the next role is tried.
      if (!*folder) continue;
      // The first failed step ends this account, since the remaining roles would use the same
      // session. What earlier steps added to the outcome stays.
      if (auto done = step(*session, *db, account, **folder, role); !done) {
        fail(done.error());
        failed = true;
        break;
      }
    }
    // A broken connection is dropped without LOGOUT.
    if (!failed) imap_logout(std::move(*session));
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  system::log_line("mail", fmt::format("{} in {}: {} message(s) kept, {}, {} error(s), {} ms", label, role_text,
                                       outcome.kept, outcome.nothing_older_left ? "nothing older left" : "more left",
                                       outcome.errors.size(), took.count()));
  return outcome;
}

}  // namespace

void to_json(Json& j, const OlderMailOutcome& outcome) {
  j = Json{{"added", outcome.kept}, {"reachedStart", outcome.nothing_older_left}, {"errors", outcome.errors}};
}

std::vector<std::string> search_roles(std::string_view role) {
  // The match is exact and case-sensitive, so "Inbox" falls through to the three default roles.
  for (std::string_view one : {"inbox", "sent", "drafts", "trash", "archive"})
    if (role == one) return {std::string(one)};
  return {"inbox", "sent", "archive"};
}

// The set is ordered, and fetch_older_mail relies on that when it reads the highest cached UID
// from its end. Rows with a UID of 0 or less are left out.
std::expected<std::set<std::uint32_t>, std::string> cached_uids(system::SqliteDb& db, std::string_view account_id,
                                                                std::string_view folder) {
  auto query = db.prepare("SELECT uid FROM messages WHERE account_id = ?1 AND folder = ?2 AND uid > 0");
  if (!query) return std::unexpected(query.error());
  if (auto b = query->bind_text(1, account_id); !b) return std::unexpected(b.error());
  if (auto b = query->bind_text(2, folder); !b) return std::unexpected(b.error());
  std::set<std::uint32_t> out;
  while (true) {
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // The value arrives as a double, which holds each 32-bit integer exactly. Clamping comes
    // before the cast because converting a double outside the target range is undefined in C++.
    double uid = std::clamp(query->column_double(0), 0.0, 4294967295.0);
    out.insert(static_cast<std::uint32_t>(uid));
  }
  return out;
}

// Walks each folder downward in portions of at least one message. floor_uid is the memory between
// runs: 0 means no floor is known yet, 1 means the bottom was reached, and with a higher value the
// next search starts just below it.
std::expected<OlderMailOutcome, std::string> fetch_older_mail(const fs::path& data_dir,
                                                              const std::optional<std::string>& account_id,
                                                              std::string_view role, unsigned per_folder) {
  std::string label = fmt::format("older mail, {} per folder", per_folder);
  per_folder = std::max(per_folder, 1u);
  OlderMailOutcome outcome;
  const std::int64_t synced_at = system::unix_time_ms();
  return run_over_accounts(
      data_dir, account_id, role, label, outcome,
      [&](ImapSession& session, system::SqliteDb& db, const MailAccount& account, const std::string& folder,
          const std::string& folder_role) -> std::expected<void, std::string> {
        FolderState state = read_folder_state(db, account.id, folder);
        // No UID is lower than 1, so there is nothing left to ask for. Returning here leaves
        // nothing_older_left as the other folders set it.
        if (state.floor_uid == 1) {
          system::log_line("mail",
                           fmt::format("older mail in {}: the floor is UID 1, the server is not asked", folder));
          return {};
        }
        auto cached = cached_uids(db, account.id, folder);
        if (!cached) return std::unexpected(cached.error());
        // With a floor of 500 the search starts at 499. Without one it starts at the higher of the
        // last synced UID and the highest cached UID, so 900 and 950 give 950.
        std::uint32_t bound = 0;
        if (state.floor_uid != 0)
          bound = state.floor_uid - 1;
        else
          bound = std::max(state.last_uid, cached->empty() ? 0u : *cached->rbegin());
        // False only when neither a floor nor a synced or cached UID is known; the search then
        // starts from the top of the folder instead of at a bound of 0.
        const bool below = state.floor_uid != 0 || bound != 0;
        auto pick = imap_uncached_uids(session, folder, below, bound, *cached, per_folder);
        if (!pick) return std::unexpected(pick.error());
        // A changed UIDVALIDITY means the server has renumbered the folder, so old and new UIDs
        // cannot be compared. A 0 on either side counts as unknown, not as a change: 7 against 9
        // is one, 0 against 9 is not.
        const bool validity_changed =
            state.uidvalidity != 0 && pick->uidvalidity != 0 && state.uidvalidity != pick->uidvalidity;
        system::log_line("mail", fmt::format("older mail in {}: {} search(es) at or below {}, {} to fetch, floor {} -> {}",
                                             folder, pick->searches, below ? std::to_string(bound) : "the top",
                                             pick->uids.size(), state.floor_uid,
                                             validity_changed ? state.floor_uid : pick->floor));
        // The flag starts out true and one folder with more mail below clears it for the whole
        // run; nothing sets it back.
        if (pick->floor != 1) outcome.nothing_older_left = false;
        FetchOutcome fetched =
            fetch_and_store_uids(session, db, account, folder, folder_role, pick->uids, synced_at, nullptr);
        if (fetched.error) return std::unexpected(*fetched.error);
        // The floor moves only after the messages are stored. If lowest_failed is set it stays
        // where it was, so the next run covers the same range again, with the messages cached by
        // then left out. After a UIDVALIDITY change the new floor belongs to another numbering and
        // is not written.
        if (!fetched.lowest_failed && !validity_changed) {
          auto update = db.prepare("UPDATE folders SET floor_uid = ?1 WHERE account_id = ?2 AND name = ?3");
          if (!update) return std::unexpected(update.error());
          if (auto b = update->bind_double(1, pick->floor); !b) return std::unexpected(b.error());
          if (auto b = update->bind_text(2, account.id); !b) return std::unexpected(b.error());
          if (auto b = update->bind_text(3, folder); !b) return std::unexpected(b.error());
          if (auto done = update->step(); !done) return std::unexpected(done.error());
        }
        outcome.kept += fetched.stored;
        return {};
      });
}

std::expected<OlderMailOutcome, std::string> search_mail_on_server(const fs::path& data_dir,
                                                                   const std::optional<std::string>& account_id,
                                                                   std::string_view role, std::string_view query,
                                                                   unsigned limit) {
  std::string_view words = system::trim(query);
  // A blank query ends here, before any account is loaded or server contacted, with no errors,
  // nothing kept and nothing_older_left false.
  if (words.empty()) return OlderMailOutcome{{}, 0, false};
  // The label goes to the log, so it carries the length of the search text and not the text
  // itself.
  std::string label = fmt::format("server search for {} character(s)", char_count(words));
  OlderMailOutcome outcome;
  const std::int64_t synced_at = system::unix_time_ms();
  return run_over_accounts(
      data_dir, account_id, role, label, outcome,
      [&](ImapSession& session, system::SqliteDb& db, const MailAccount& account, const std::string& folder,
          const std::string& folder_role) -> std::expected<void, std::string> {
        auto cached = cached_uids(db, account.id, folder);
        if (!cached) return std::unexpected(cached.error());
        auto hits = imap_search_text(session, folder, words);
        if (!hits) return std::unexpected(hits.error());
        std::vector<std::uint32_t> fresh;
        for (std::uint32_t uid : *hits)
          if (!cached->contains(uid)) fresh.push_back(uid);
        // Keeps the last limit entries: with 120 new hits and a limit of 50, the first 70 are
        // dropped. When the hits come in ascending UID order, those kept are the newest. Cached
        // hits were removed before, so they do not use up the limit.
        if (fresh.size() > limit) fresh.erase(fresh.begin(), fresh.end() - limit);
        FetchOutcome fetched =
            fetch_and_store_uids(session, db, account, folder, folder_role, fresh, synced_at, nullptr);
        if (fetched.error) return std::unexpected(*fetched.error);
        outcome.kept += fetched.stored;
        return {};
      });
}

}  // namespace bm::mail
