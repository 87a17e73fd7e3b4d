/*
 * Brings an account's mail folders from an IMAP server into the local database. For each folder
 * the sync compares the stored state with the server, searches for new UIDs, fetches them in
 * batches and then moves the folder's stored position forward. The fetch reads raw messages,
 * parses them and stores each batch in one transaction, reporting the highest UID read and the
 * lowest one that could not be stored. The position is written last and stays below a failed UID,
 * so a later sync asks for that message again.
 */
#include "mail/folder_sync.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "mail/imap_read.h"
#include "mail/message_parser.h"
#include "mail/mime_walk.h"
#include "mail/repair.h"
#include "mail/store.h"
#include "system/log.h"
#include "system/sqlite.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::mail {
namespace {

constexpr std::size_t kBatch = 20;
constexpr std::size_t kFetchLineCap = 65536;
constexpr std::size_t kFetchLineLimit = 50000;
// 25 MiB, the largest single message that is accepted.
constexpr std::size_t kMaxLiteral = 26214400;
constexpr auto kBatchDeadline = std::chrono::seconds(120);
constexpr std::uint32_t kMaxUid = std::numeric_limits<std::uint32_t>::max();

// Sets the sync order of the folders. Rank 10 also marks a role that is not synced, and spam falls
// under it.
int role_rank(std::string_view role) {
  if (role == "inbox") return 0;
  if (role == "sent") return 1;
  if (role == "drafts") return 2;
  if (role == "archive") return 3;
  if (role == "trash") return 4;
  return 10;
}

// SQLite numbers arrive as doubles. The negated test also turns NaN into 0, and values above the
// 32-bit range stop at the maximum, so the cast is always in range.
std::uint32_t clamp_u32(double value) {
  if (!(value > 0)) return 0;
  if (value > kMaxUid) return kMaxUid;
  return static_cast<std::uint32_t>(value);
}

// Stays at the highest UID instead of wrapping to 0, which would make a search start from the
// beginning.
std::uint32_t plus_one(std::uint32_t value) { return value == kMaxUid ? kMaxUid : value + 1; }

// For writes whose failure must not stop a sync. Numbers take the first parameter places and texts
// the ones after them, so the SQL must number its parameters in that order.
void run_ignored(system::SqliteDb& db, const char* sql, std::initializer_list<std::string_view> texts,
                 std::initializer_list<double> numbers = {}) {
  auto statement = db.prepare(sql);
  if (!statement) return;
  int index = 1;
  for (double n : numbers)
    if (!statement->bind_double(index++, n)) return;
  for (std::string_view t : texts)
    if (!statement->bind_text(index++, t)) return;
  (void)statement->step();
}

}  // namespace

// Gives one decimal string per UID; the caller adds the commas.
std::vector<std::string> join_uids(const std::vector<std::uint32_t>& uids) {
  std::vector<std::string> out;
  out.reserve(uids.size());
  for (std::uint32_t uid : uids) out.push_back(std::to_string(uid));
  return out;
}

// A folder without a row, or a failed query, gives all zeros. A uidvalidity of 0 is then read as
// "never synced".
FolderState read_folder_state(system::SqliteDb& db, std::string_view account_id, std::string_view folder) {
  auto query = db.prepare("SELECT uidvalidity, last_uid, floor_uid FROM folders WHERE account_id = ?1 AND name = ?2");
  if (!query || !query->bind_text(1, account_id) || !query->bind_text(2, folder)) return {};
  auto row = query->step();
  if (!row || !*row) return {};
  return {clamp_u32(query->column_double(0)), clamp_u32(query->column_double(1)), clamp_u32(query->column_double(2))};
}

namespace {

// The two statements that store a fetched message, prepared once for a run of messages.
struct StoreStatements {
  // Either both are set or neither is, since they are filled only after both have been prepared.
  std::optional<system::SqliteStatement> claim, insert;
  std::string error;  // why one could not be prepared
};

// Matches only rows whose UID lies at or above the placeholder base, so a row that already has a
// server UID is not touched. The limit takes one row at a time: two moved copies of the same mail
// are claimed by two fetched messages.
constexpr const char* kClaimSql =
    "UPDATE messages SET uid = ?1, synced_at = ?2 WHERE id = (SELECT id FROM messages WHERE account_id = ?3 "
    "AND folder = ?4 AND message_id = ?5 AND uid >= ?6 ORDER BY id LIMIT 1)";
// When the UID is already stored, only the unread and starred marks are refreshed; the stored text
// and headers stay. This lets a sync ask for the same message again without making a second row.
constexpr const char* kInsertSql =
    "INSERT INTO messages (account_id, folder, role, uid, message_id, in_reply_to, subject, from_name, from_addr, "
    "to_addrs, cc_addrs, date_ms, snippet, body_text, body_html, attachments_json, unread, starred, synced_at, "
    "reply_to, auth_verified) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
    "?18, ?19, ?20, ?21)\nON CONFLICT(account_id, folder, uid) DO UPDATE SET\n"
    "unread = excluded.unread, starred = excluded.starred";

StoreStatements prepare_store(system::SqliteDb& db) {
  StoreStatements st;
  auto claim = db.prepare(kClaimSql);
  if (!claim) {
    st.error = claim.error();
    return st;
  }
  auto insert = db.prepare(kInsertSql);
  if (!insert) {
    st.error = insert.error();
    return st;
  }
  st.claim = std::move(*claim);
  st.insert = std::move(*insert);
  return st;
}

// Returns true when the insert changed a row, false when a moved row took the UID, and an error
// when the message could not be kept. The caller uses the error to hold back the folder's
// position.
std::expected<bool, std::string> store_parsed_message(system::SqliteDb& db, StoreStatements& st,
                                                      const MailAccount& account, std::string_view folder,
                                                      std::string_view role, const FetchedMessage& message,
                                                      const ParsedMail& parsed, std::int64_t synced_at,
                                                      std::vector<NewMailNote>* new_mail) {
  std::string attachments = encode_attachment_list(parsed.attachments);
  auto fail = [&](const std::string& error) -> std::expected<bool, std::string> {
    system::log_line("mail", fmt::format("message uid {} in {} not kept: {}", message.uid, folder, error));
    return std::unexpected(error);
  };
  // A message this cache moved here waits under a placeholder UID: its row takes the
  // server's UID instead of a second row for the same mail.
  if (!st.claim || !st.insert) return fail(st.error);
  // Without a message id there is nothing to match on, and unrelated mails that lack one would
  // claim each other's rows.
  if (!parsed.message_id.empty()) {
    system::SqliteStatement* claim = &*st.claim;
    // SQLite refuses new bindings on a statement that has been stepped and not reset, and the
    // previous message left it that way.
    claim->reset();
    std::expected<void, std::string> bound = claim->bind_double(1, message.uid);
    if (bound) bound = claim->bind_double(2, static_cast<double>(synced_at));
    if (bound) bound = claim->bind_text(3, account.id);
    if (bound) bound = claim->bind_text(4, folder);
    if (bound) bound = claim->bind_text(5, parsed.message_id);
    if (bound) bound = claim->bind_double(6, static_cast<double>(kMovedUidBase));
    if (!bound) return fail(bound.error());
    if (auto done = claim->step(); !done) return fail(done.error());
    // The change count belongs to the latest write on this connection, so it must be read before
    // anything else is written. A claimed row is mail the cache already had: it is neither counted
    // nor noted as new.
    if (sqlite3_changes(db.handle()) > 0) return false;
  }
  system::SqliteStatement* insert = &*st.insert;
  insert->reset();
  std::expected<void, std::string> bound = insert->bind_text(1, account.id);
  if (bound) bound = insert->bind_text(2, folder);
  if (bound) bound = insert->bind_text(3, role);
  if (bound) bound = insert->bind_double(4, message.uid);
  if (bound) bound = insert->bind_text(5, parsed.message_id);
  if (bound) bound = insert->bind_text(6, parsed.in_reply_to);
  if (bound) bound = insert->bind_text(7, parsed.subject);
  if (bound) bound = insert->bind_text(8, parsed.from_name);
  if (bound) bound = insert->bind_text(9, parsed.from_addr);
  if (bound) bound = insert->bind_text(10, parsed.to_addrs);
  if (bound) bound = insert->bind_text(11, parsed.cc_addrs);
  if (bound) bound = insert->bind_double(12, static_cast<double>(parsed.date_ms));
  if (bound) bound = insert->bind_text(13, parsed.snippet);
  if (bound) bound = insert->bind_text(14, parsed.body_text);
  if (bound) bound = insert->bind_text(15, parsed.body_html);
  if (bound) bound = insert->bind_text(16, attachments);
  if (bound) bound = insert->bind_double(17, message.seen ? 0 : 1);
  if (bound) bound = insert->bind_double(18, message.flagged ? 1 : 0);
  if (bound) bound = insert->bind_double(19, static_cast<double>(synced_at));
  if (bound) bound = insert->bind_text(20, parsed.reply_to);
  if (bound) bound = insert->bind_double(21, parsed.auth_verified ? 1 : 0);
  if (!bound) return fail(bound.error());
  if (auto done = insert->step(); !done) return fail(done.error());
  bool stored = sqlite3_changes(db.handle()) > 0;
  if (stored && new_mail && role == "inbox")
    new_mail->push_back({parsed.from_addr, parsed.from_name, parsed.subject, parsed.message_id, parsed.date_ms});
  return stored;
}

}  // namespace

// Stores a single message and prepares the statements for it alone. It opens no transaction of its
// own.
std::expected<bool, std::string> store_fetched_message(system::SqliteDb& db, const MailAccount& account,
                                                       std::string_view folder, std::string_view role,
                                                       const FetchedMessage& message, std::int64_t synced_at,
                                                       std::vector<NewMailNote>* new_mail) {
  StoreStatements st = prepare_store(db);
  return store_parsed_message(db, st, account, folder, role, message, parse_mail(message.raw), synced_at, new_mail);
}

// Messages read before an error are still stored, and the error comes back beside the counts. The
// highest UID starts at the given value, so it never falls below what the caller already had.
FetchOutcome fetch_and_store_uids(ImapSession& session, system::SqliteDb& db, const MailAccount& account,
                                  std::string_view folder, std::string_view role,
                                  const std::vector<std::uint32_t>& uids, std::int64_t synced_at,
                                  std::vector<NewMailNote>* new_mail, std::uint32_t start_highest) {
  FetchOutcome out;
  out.highest = start_highest;
  StoreStatements statements = prepare_store(db);
  // A batch's messages are stored together in one transaction once the batch has been
  // read (or has stopped): a crash loses at most that batch, whose UIDs the next sync
  // asks for again, and the write lock is never held while the server is read.
  std::vector<FetchedMessage> fetched;
  auto store_batch = [&] {
    if (fetched.empty()) return;
    std::vector<ParsedMail> parsed;
    parsed.reserve(fetched.size());
    // Parsing comes before the transaction begins, so the write lock is held only for the inserts.
    for (const auto& message : fetched) parsed.push_back(parse_mail(message.raw));
    auto transaction = system::SqliteTransaction::begin_immediate(db);
    if (!transaction)
      system::log_line("mail", fmt::format("batch in {} stored message by message: {}", folder, transaction.error()));
    // Counts and notes grow while the rows are still uncommitted. These marks allow them to be set
    // back if the commit fails.
    std::size_t stored_before = out.stored;
    std::size_t notes_before = new_mail ? new_mail->size() : 0;
    for (std::size_t i = 0; i < fetched.size(); ++i) {
      auto stored = store_parsed_message(db, statements, account, folder, role, fetched[i], parsed[i], synced_at, new_mail);
      if (!stored) {
        if (!out.lowest_failed || fetched[i].uid < *out.lowest_failed) out.lowest_failed = fetched[i].uid;
      } else if (*stored) {
        ++out.stored;
      }
    }
    // A failed commit means none of the batch was kept, so its messages all count as failed,
    // including those whose insert had succeeded. Without this the folder's position would pass
    // them.
    if (transaction) {
      if (auto committed = transaction->commit(); !committed) {
        system::log_line("mail", fmt::format("batch of {} message(s) in {} not kept: {}", fetched.size(), folder,
                                             committed.error()));
        out.stored = stored_before;
        if (new_mail) new_mail->resize(notes_before);
        for (const auto& message : fetched)
          if (!out.lowest_failed || message.uid < *out.lowest_failed) out.lowest_failed = message.uid;
      }
    }
    fetched.clear();
  };
  auto stop = [&](std::string error) {
    store_batch();
    out.error = std::move(error);
    return out;
  };
  // The last batch may be short: with 45 UIDs, start 40 gives the last 5.
  auto batch_at = [&](std::size_t start) {
    return std::vector<std::uint32_t>(uids.begin() + static_cast<std::ptrdiff_t>(start),
                                      uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), start + kBatch)));
  };
  // Only sends the command and returns its tag; the answer is read later. PEEK keeps the server
  // from marking the messages as seen.
  auto send_fetch = [&](const std::vector<std::uint32_t>& batch) -> std::expected<std::string, std::string> {
    std::string tag = imap_next_tag(session);
    if (auto wrote = mail_write_all(session.stream(), fmt::format("{} UID FETCH {} (UID FLAGS BODY.PEEK[])\r\n", tag,
                                                                  fmt::join(join_uids(batch), ",")));
        !wrote)
      return std::unexpected(wrote.error());
    return tag;
  };
  // The store's page cache is kept small between syncs; a batch's rows need more, and
  // under the lean heap limit its pages would be dropped and read back many times over.
  struct CacheWhileStoring {
    system::SqliteDb& db;
    // A negative cache size is in KiB, so this allows 8 MiB, and a limit of 0 switches the soft
    // heap limit off.
    explicit CacheWhileStoring(system::SqliteDb& d) : db(d) {
      (void)db.exec("PRAGMA cache_size = -8192; PRAGMA soft_heap_limit = 0");
    }
    // Runs on every way out of the function, so an error also restores the lean settings.
    ~CacheWhileStoring() { system::open_sqlite_lean(db); }
  } cache_while_storing(db);
  // The next batch is asked for as soon as one is asked for, so the server never waits
  // for this one to be read, parsed and stored; a refused batch has the next one's answer
  // read and set aside, so no command is left unanswered.
  std::optional<std::string> sent_tag;
  // Reads on to the pending command's tagged line and discards what comes before it. Literals are
  // skipped by their exact size, because a line inside a mail could otherwise look like that
  // tagged line.
  auto drain_next = [&] {
    if (!sent_tag) return;
    std::string pending = std::move(*sent_tag);
    sent_tag.reset();
    // Sized for a full batch, as the pending one has at most that many messages: 20 * (26214400 +
    // 65536) + 65536 = 525664256 bytes.
    const std::size_t budget = kBatch * (kMaxLiteral + kFetchLineCap) + kFetchLineCap;
    MailReadBound bound(session.stream(), kBatchDeadline, budget, "IMAP UID FETCH exceeded cumulative deadline",
                        fmt::format("IMAP UID FETCH exceeded {} bytes", budget));
    for (std::size_t lines = 0; lines < kFetchLineLimit; ++lines) {
      auto line = mail_read_line(session.stream(), kFetchLineCap);
      if (!line || line->starts_with(pending)) return;
      auto size = literal_size(*line);
      if (size && (*size > kMaxLiteral || !mail_read_exact(session.stream(), *size))) return;
    }
  };
  // With 45 UIDs, the first round sends batches 0 and 20 and reads the first. The second round
  // reads batch 20 after sending batch 40, and the third only reads. At most two commands are open
  // at a time.
  for (std::size_t start = 0; start < uids.size(); start += kBatch) {
    std::vector<std::uint32_t> batch = batch_at(start);
    std::string tag;
    if (sent_tag) {
      tag = std::move(*sent_tag);
      sent_tag.reset();
    } else {
      auto sent = send_fetch(batch);
      if (!sent) return stop(sent.error());
      tag = std::move(*sent);
    }
    if (start + kBatch < uids.size()) {
      auto sent = send_fetch(batch_at(start + kBatch));
      if (!sent) return stop(sent.error());
      sent_tag = std::move(*sent);
    }
    // Each asked message may come whole, with room for its lines; nothing more.
    const std::size_t budget = batch.size() * (kMaxLiteral + kFetchLineCap) + kFetchLineCap;
    MailReadBound bound(session.stream(), kBatchDeadline, budget, "IMAP UID FETCH exceeded cumulative deadline",
                        fmt::format("IMAP UID FETCH exceeded {} bytes", budget));
    std::size_t untagged = 0;
    for (;;) {
      if (untagged >= kFetchLineLimit) return stop("IMAP UID FETCH exceeded line limit");
      auto line = mail_read_line(session.stream(), kFetchLineCap);
      if (!line) return stop(line.error());
      // The tagged line ends the answer to this batch. Anything but OK fails the whole fetch,
      // though what was read from the batch is still stored.
      if (line->starts_with(tag)) {
        std::string rest(system::trim(std::string_view(*line).substr(tag.size())));
        if (rest.starts_with("OK")) {
          store_batch();
          break;
        }
        drain_next();
        return stop("IMAP UID FETCH failed: " + rest);
      }
      ++untagged;
      // A server may send other untagged lines in between, such as a new message count; they count
      // towards the line limit and are skipped.
      if (!line->starts_with('*') || system::to_lower_ascii(*line).find("fetch") == std::string::npos) continue;
      std::uint32_t uid = fetch_line_uid(*line).value_or(0);
      std::string flags = fetch_line_flags(*line).value_or("");
      auto size = literal_size(*line);
      // A FETCH line without a literal carries no message body, for example a mere change of
      // flags.
      if (!size) continue;
      // Checked before the read, so a huge announced size is never taken into memory.
      if (*size > kMaxLiteral) return stop(fmt::format("Message literal too large ({} bytes)", *size));
      auto raw = mail_read_exact(session.stream(), *size);
      if (!raw) return stop(raw.error());
      // The rest of the FETCH answer follows the literal and must be read to reach the next line.
      // Servers may put the UID or flags after the body, so whatever the first line lacked is
      // looked for here.
      auto after = mail_read_line(session.stream(), kFetchLineCap);
      if (!after) return stop(after.error());
      if (uid == 0) uid = fetch_line_uid(*after).value_or(0);
      if (flags.empty()) flags = fetch_line_flags(*after).value_or("");
      if (uid == 0 || raw->empty()) continue;
      std::string lowered = system::to_lower_ascii(flags);
      FetchedMessage message{std::move(*raw), uid, lowered.find("\\seen") != std::string::npos,
                             lowered.find("\\flagged") != std::string::npos};
      // Raised when a message is read, before it is stored. The lowest failed UID is what tells
      // the caller how far this value can be relied on.
      out.highest = std::max(out.highest, uid);
      fetched.push_back(std::move(message));
    }
  }
  return out;
}

// Returns the number of stored messages over all folders. A folder that fails is logged or passed
// over, and the next one still gets its turn.
std::size_t sync_account_folders(system::SqliteDb& db, const MailAccount& account, ImapSession& session,
                                 std::vector<MailFolder> folders, std::vector<NewMailNote>& new_mail) {
  std::int64_t synced_at = system::unix_time_ms();
  // The sort is stable, so among folders of the same role the one listed first stays first and is
  // the one that gets synced.
  std::ranges::stable_sort(folders, {}, [](const MailFolder& f) { return role_rank(f.role); });
  std::size_t total = 0;
  std::size_t unchanged = 0;
  std::set<std::string> roles_done;
  for (const MailFolder& folder : folders) {
    // Done for folders that are not synced too, so they are known by name and role. It also makes
    // sure that the update at the end of the round finds a row.
    run_ignored(db,
                "INSERT INTO folders (account_id, name, role) VALUES (?1, ?2, ?3)\n"
                "ON CONFLICT(account_id, name) DO UPDATE SET role = excluded.role",
                {account.id, folder.name, folder.role});
    if (role_rank(folder.role) == 10 || !roles_done.insert(folder.role).second) continue;

    FolderState state = read_folder_state(db, account.id, folder.name);
    if (state.uidvalidity != 0) {
      auto status = imap_status(session, folder.name);
      if (status && *status) {
        auto [uidnext, uidvalidity] = **status;
        // With last UID 41 stored, a next UID of 42 means nothing has arrived since, and the
        // folder need not be selected. A changed uidvalidity rules this shortcut out, because UIDs
        // can then no longer be compared.
        if (uidvalidity == state.uidvalidity && uidnext <= plus_one(state.last_uid)) {
          ++unchanged;
          continue;
        }
      }
    }
    auto selected = imap_select(session, folder.name);
    if (!selected) continue;
    std::uint32_t server_validity = *selected;

    std::uint32_t effective_last = 0;
    std::string search = "UID SEARCH ALL";
    bool full = true;
    // A new uidvalidity means the server's UIDs no longer refer to the same messages. The cached
    // rows are dropped and the folder is read as if for the first time.
    if (state.uidvalidity != 0 && server_validity != 0 && state.uidvalidity != server_validity) {
      run_ignored(db, "DELETE FROM messages WHERE account_id = ?1 AND folder = ?2", {account.id, folder.name});
    } else if (state.last_uid != 0) {
      search = fmt::format("UID SEARCH UID {}:*", plus_one(state.last_uid));
      effective_last = state.last_uid;
      full = false;
    }
    auto found = imap_command(session, search);
    if (!found) {
      system::log_line("mail", fmt::format("fetch failed in {} for {}: {}", folder.name, account.email, found.error()));
      continue;
    }
    std::vector<std::uint32_t> uids = parse_search_uids(*found);
    // In IMAP, a range such as 42:* always includes the newest message, even when its UID is 41.
    // Without this filter that message would be fetched again on each sync.
    std::erase_if(uids, [&](std::uint32_t uid) { return uid <= effective_last; });
    std::ranges::sort(uids);
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    bool truncated = uids.size() > kFirstSyncMessages;
    // The list is sorted by now, so cutting from the front keeps the newest messages. This applies
    // to a later sync with many new messages as well as to the first.
    if (truncated) uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(kFirstSyncMessages));

    std::uint32_t highest = effective_last;
    std::optional<std::uint32_t> lowest_failed;
    if (!uids.empty()) {
      FetchOutcome fetched = fetch_and_store_uids(session, db, account, folder.name, folder.role, uids, synced_at,
                                                  &new_mail, effective_last);
      total += fetched.stored;
      if (fetched.error) {
        system::log_line("mail",
                         fmt::format("fetch failed in {} for {}: {}", folder.name, account.email, *fetched.error));
        // The folder's state stays as it was, so the next sync searches from the same position;
        // messages stored before the error then meet their existing rows.
        continue;
      }
      highest = fetched.highest;
      lowest_failed = fetched.lowest_failed;
    }
    std::uint32_t new_last = highest;
    // With a last UID of 100, a highest of 130 and a failure at 115, the new position is 114 and
    // the next sync starts at 115. The zero test prevents an unsigned wrap, and the outer maximum
    // keeps the position from moving backwards.
    if (lowest_failed) new_last = std::max(std::min(highest, *lowest_failed == 0 ? 0 : *lowest_failed - 1), effective_last);
    // The lowest UID the cache reaches down to: the oldest one kept after a cut, 1 after a
    // complete read, otherwise unchanged.
    std::uint32_t floor = truncated ? uids.front() : full ? 1 : state.floor_uid;
    if (floor != state.floor_uid)
      system::log_line("mail", fmt::format("{} floor {} -> {} after a sync to UID {}", folder.name, state.floor_uid,
                                           floor, new_last));
    // Written only after the messages are stored. If the program ends before this, the old
    // position remains and the messages are asked for again.
    run_ignored(db,
                "UPDATE folders SET uidvalidity = ?1, last_uid = ?2, floor_uid = ?3 WHERE account_id = ?4 AND name = ?5",
                {account.id, folder.name}, {double(server_validity), double(new_last), double(floor)});
  }
  if (unchanged > 0)
    system::log_line("mail", fmt::format("{} folder(s) unchanged by STATUS for {}", unchanged, account.email));
  repair_garbled_messages(db, account, session, total);
  return total;
}

}  // namespace bm::mail
