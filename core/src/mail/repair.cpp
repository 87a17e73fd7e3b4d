/*
 * Repairs cached messages that contain U+FFFD, the character that replaces undecodable bytes, by
 * fetching them again and parsing them anew. After a sync, repair_garbled_messages collects a few
 * candidates, and refetch_garbled_message overwrites a row only if the new parse has fewer such
 * characters. Two sets shared by the whole process remember which messages were tried and which
 * accounts need no further scan. They live in memory only, so a restart allows new attempts.
 */
#include "mail/repair.h"

#include <fmt/format.h>
#include <optional>
#include <sqlite3.h>

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "mail/imap_read.h"
#include "mail/mime_walk.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mail {
namespace {

// Limits for the two sets. A full set is emptied before the next insert, which bounds memory at
// the price of some repeated work.
constexpr std::size_t kAttemptedCap = 4096;
constexpr std::size_t kScannedCap = 256;
constexpr int kCandidatesPerSync = 20;

template <typename Key>
struct GuardedSet {
  std::mutex lock;
  std::set<Key> keys;  // guarded by lock
};

// The key pairs the database file with the row id, since ids from different databases can be
// equal.
GuardedSet<std::pair<std::string, std::int64_t>>& attempted() {
  static GuardedSet<std::pair<std::string, std::int64_t>> set;
  return set;
}

GuardedSet<std::pair<std::string, std::string>>& scanned() {
  static GuardedSet<std::pair<std::string, std::string>> set;
  return set;
}

// A missing name or one that is not valid UTF-8 gives an empty string; such databases share that
// one key.
std::string db_file(system::SqliteDb& db) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  if (!name) return {};
  std::string text(name);
  return system::is_valid_utf8(text) ? text : std::string();
}

std::size_t count_fffd(std::string_view text) {
  std::size_t n = 0;
  // The three bytes are U+FFFD in UTF-8. Going on 3 bytes after a hit counts neighbours one by
  // one, so two in a row count as 2.
  for (std::size_t at = text.find("\xEF\xBF\xBD"); at != std::string_view::npos; at = text.find("\xEF\xBF\xBD", at + 3))
    ++n;
  return n;
}

bool scanned_already(const std::string& file, std::string_view account_id) {
  auto& set = scanned();
  std::lock_guard guard(set.lock);
  return set.keys.contains({file, std::string(account_id)});
}

}  // namespace

// Old and new counts both come from here, over the same four fields, which makes them comparable.
std::size_t replacement_char_count(std::string_view subject, std::string_view from_name, std::string_view body_text,
                                   std::string_view body_html) {
  return count_fffd(subject) + count_fffd(from_name) + count_fffd(body_text) + count_fffd(body_html);
}

bool repair_attempted(system::SqliteDb& db, std::int64_t id) {
  auto& set = attempted();
  std::string file = db_file(db);
  std::lock_guard guard(set.lock);
  return set.keys.contains({file, id});
}

void mark_repair_scanned(system::SqliteDb& db, std::string_view account_id) {
  auto& set = scanned();
  std::string file = db_file(db);
  std::lock_guard guard(set.lock);
  if (set.keys.size() >= kScannedCap) set.keys.clear();
  set.keys.insert({file, std::string(account_id)});
}

std::optional<ParsedMail> refetch_garbled_message(system::SqliteDb& db, ImapSession& session, std::int64_t id,
                                                  std::string_view folder, std::uint32_t uid, std::size_t old_count) {
  // UID 0 names no message on a server, and a count of 0 leaves nothing to improve.
  if (uid == 0 || old_count == 0) return std::nullopt;
  {
    // Check and insert happen under one lock, so two threads cannot both take the same message.
    // The entry is made before the fetch, so a failed attempt is not repeated at each sync. The
    // block releases the lock before the slow network call.
    auto& set = attempted();
    std::string file = db_file(db);
    std::lock_guard guard(set.lock);
    if (set.keys.contains({file, id})) return std::nullopt;
    if (set.keys.size() >= kAttemptedCap) set.keys.clear();
    set.keys.insert({file, id});
  }
  auto raw = imap_fetch_message(session, folder, uid);
  if (!raw) {
    system::log_line("mail", fmt::format("could not re-fetch message {} (uid {} in {}) for encoding repair: {}", id,
                                         uid, folder, raw.error()));
    return std::nullopt;
  }
  // The fetch itself worked but brought no message, so the cached row stays.
  if (!*raw) return std::nullopt;
  ParsedMail parsed = parse_mail(**raw);
  std::size_t new_count = replacement_char_count(parsed.subject, parsed.from_name, parsed.body_text, parsed.body_html);
  // Only a real gain is stored: 5 -> 2 replaces the row, 5 -> 5 keeps it.
  if (new_count >= old_count) {
    system::log_line("mail", fmt::format("re-fetched message {} (uid {} in {}) but U+FFFD stayed {} -> {}", id, uid,
                                         folder, old_count, new_count));
    return std::nullopt;
  }
  if (auto update = db.prepare(
          "UPDATE messages SET subject = ?1, from_name = ?2, from_addr = ?3, to_addrs = ?4, cc_addrs = ?5, "
          "snippet = ?6, body_text = ?7, body_html = ?8, attachments_json = ?9, reply_to = ?10 WHERE id = ?11")) {
    std::string attachments = encode_attachment_list(parsed.attachments);
    // The chain stops at the first bind that fails, and the update then does not run.
    bool bound = update->bind_text(1, parsed.subject) && update->bind_text(2, parsed.from_name) &&
                 update->bind_text(3, parsed.from_addr) && update->bind_text(4, parsed.to_addrs) &&
                 update->bind_text(5, parsed.cc_addrs) && update->bind_text(6, parsed.snippet) &&
                 update->bind_text(7, parsed.body_text) && update->bind_text(8, parsed.body_html) &&
                 update->bind_text(9, attachments) && update->bind_text(10, parsed.reply_to) &&
                 update->bind_double(11, static_cast<double>(id));
    if (bound) (void)update->step();
  }
  system::log_line("mail", fmt::format("repaired cached message {} (uid {} in {}): U+FFFD {} -> {}", id, uid, folder,
                                       old_count, new_count));
  return parsed;
}

void repair_garbled_messages(system::SqliteDb& db, const MailAccount& account, ImapSession& session,
                             std::size_t stored_rows) {
  std::string file = db_file(db);
  // An account marked as scanned is skipped until a sync stores new rows, which may bring new
  // garbled text.
  if (stored_rows == 0 && scanned_already(file, account.id)) return;
  struct Candidate {
    std::int64_t id;
    std::string folder;
    std::uint32_t uid;
    std::size_t count;
  };
  // Candidates are copied out first, so the read statement is gone before the repairs write to the
  // same table.
  std::vector<Candidate> candidates;
  {
    // Newest messages come first, and the UID bounds keep the later cast to 32 bits in range.
    auto query = db.prepare(
        "SELECT id, folder, uid, subject, from_name, body_text, body_html FROM messages "
        "WHERE account_id = ?1 AND uid > 0 AND uid < 4294967296 AND (instr(subject, char(65533)) > 0 OR instr(from_name, char(65533)) > 0 "
        "OR instr(body_text, char(65533)) > 0 OR instr(body_html, char(65533)) > 0) "
        "ORDER BY date_ms DESC LIMIT ?2");
    if (!query || !query->bind_text(1, account.id) || !query->bind_double(2, kCandidatesPerSync)) {
      // A query that cannot be prepared or bound also marks the account, so it is not tried again
      // at each sync without new rows.
      mark_repair_scanned(db, account.id);
      return;
    }
    for (;;) {
      auto row = query->step();
      if (!row || !*row) break;
      candidates.push_back({static_cast<std::int64_t>(query->column_double(0)), query->column_text(1),
                            static_cast<std::uint32_t>(query->column_double(2)),
                            replacement_char_count(query->column_text(3), query->column_text(4),
                                                   query->column_text(5), query->column_text(6))});
    }
  }
  bool tried = false;
  std::size_t repaired = 0;
  for (const Candidate& c : candidates) {
    if (repair_attempted(db, c.id)) continue;
    tried = true;
    if (refetch_garbled_message(db, session, c.id, c.folder, c.uid, c.count)) ++repaired;
  }
  // The mark is set only when this pass had nothing to try. With 30 repairable messages, the first
  // sync mends 20, the second 10, and the third finds none and sets it.
  if (!tried) mark_repair_scanned(db, account.id);
  if (repaired > 0)
    system::log_line("mail", fmt::format("repaired {} cached garbled message(s) for {}", repaired, account.email));
}

}  // namespace bm::mail
