/*
 * Changes mailboxes over an open IMAP session: flags, deletions, moves and the filing of a raw
 * message. The UID operations share one path: the UIDs become set strings, the folder is selected,
 * and the sets go out one command at a time until an error that has no fallback. Filing a message
 * works on the stream directly, because its bytes may follow only after the server's go-ahead in
 * the middle of the command.
 */
#include "mail/imap_change.h"

#include <chrono>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "system/uid_set.h"

namespace bm::mail {
namespace {

constexpr std::size_t kLineCap = 65536;
constexpr std::size_t kAppendMaxLines = 1024;
constexpr std::size_t kAppendBytes = 1048576;

// Reduces a command to success or its error, for callers that have no use for the reply lines.
std::expected<void, std::string> run(ImapSession& session, std::string_view command) {
  auto lines = imap_command(session, command);
  if (!lines) return std::unexpected(lines.error());
  return {};
}

}  // namespace

std::expected<void, std::string> imap_store_flags(ImapSession& session, std::string_view folder,
                                                  const std::vector<std::uint32_t>& uids, std::string_view flag,
                                                  bool add) {
  auto sets = system::uid_set_chunks(uids);
  if (sets.empty()) return {};
  // UID commands act on the selected mailbox, so the SELECT has to succeed before the first set is
  // sent.
  if (auto done = run(session, fmt::format("SELECT {}", imap_quote(folder))); !done) return done;
  // The .SILENT forms ask the server not to report the new flags, which run would throw away.
  for (const std::string& set : sets)
    if (auto done = run(session, fmt::format("UID STORE {} {} ({})", set, add ? "+FLAGS.SILENT" : "-FLAGS.SILENT", flag));
        !done)
      return done;
  return {};
}

std::expected<void, std::string> imap_delete_uids(ImapSession& session, std::string_view folder,
                                                  const std::vector<std::uint32_t>& uids) {
  auto sets = system::uid_set_chunks(uids);
  if (sets.empty()) return {};
  if (auto done = run(session, fmt::format("SELECT {}", imap_quote(folder))); !done) return done;
  for (const std::string& set : sets)
    if (auto done = run(session, fmt::format("UID STORE {} +FLAGS.SILENT (\\Deleted)", set)); !done) return done;
  // EXPUNGE takes no UIDs, so one after the last set is enough. A failed set returns earlier and
  // leaves its predecessors marked but not expunged.
  return run(session, "EXPUNGE");
}

std::expected<void, std::string> imap_move_uids(ImapSession& session, std::string_view folder,
                                                const std::vector<std::uint32_t>& uids, std::string_view target) {
  auto sets = system::uid_set_chunks(uids);
  if (sets.empty()) return {};
  if (auto done = run(session, fmt::format("SELECT {}", imap_quote(folder))); !done) return done;
  std::string quoted = imap_quote(target);
  bool copied = false;
  for (const std::string& set : sets) {
    // MOVE is tried anew for each set, so one call can end with some sets moved and others copied.
    if (run(session, fmt::format("UID MOVE {} {}", set, quoted))) continue;
    // A server without MOVE: copy, mark deleted, expunge once at the end.
    if (auto done = run(session, fmt::format("UID COPY {} {}", set, quoted)); !done) return done;
    // Marking waits for a successful COPY; otherwise the final EXPUNGE could remove messages that
    // never reached the target.
    if (auto done = run(session, fmt::format("UID STORE {} +FLAGS.SILENT (\\Deleted)", set)); !done) return done;
    copied = true;
  }
  // UID MOVE takes the messages out of the source itself, so this is needed only after a copy.
  if (copied) return run(session, "EXPUNGE");
  return {};
}

std::expected<void, std::string> imap_append(ImapSession& session, std::string_view folder, std::string_view message) {
  std::string tag = imap_next_tag(session);
  // The braces announce the literal's length in bytes: a message of 1234 bytes makes the line end
  // in {1234}.
  if (auto wrote = mail_write_all(session.stream(),
                                  fmt::format("{} APPEND {} (\\Seen) {{{}}}\r\n", tag, imap_quote(folder), message.size()));
      !wrote)
    return wrote;
  auto answer = mail_read_line(session.stream(), kLineCap);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->starts_with('+')) return std::unexpected(fmt::format("IMAP APPEND refused: {}", *answer));
  if (auto wrote = mail_write_all(session.stream(), message); !wrote) return wrote;
  // This line break ends the command after the literal and is not part of the announced size.
  if (auto wrote = mail_write_all(session.stream(), "\r\n"); !wrote) return wrote;
  MailReadBound bound(session.stream(), std::chrono::seconds(60), kAppendBytes,
                      "IMAP APPEND exceeded cumulative deadline",
                      fmt::format("IMAP APPEND exceeded {} bytes", kAppendBytes));
  std::size_t untagged = 0;
  for (;;) {
    auto line = mail_read_line(session.stream(), kLineCap);
    if (!line) return std::unexpected(line.error());
    if (line->starts_with(tag)) {
      std::string_view rest = imap_after_tag(*line, tag);
      if (imap_reply_ok(rest)) return {};
      return std::unexpected(fmt::format("IMAP APPEND failed: {}", rest));
    }
    // The tagged reply is tested first, so the 1024th untagged line is the one that fails.
    if (++untagged >= kAppendMaxLines) return std::unexpected(std::string("IMAP APPEND exceeded line limit"));
  }
}

}  // namespace bm::mail
