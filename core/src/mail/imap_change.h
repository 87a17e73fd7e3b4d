#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_session.h"

namespace bm::mail {

// Each takes UIDs in any order (zeros and repeats dropped) and does nothing, not even a
// SELECT, when none is left. Sets changed before a failure stay changed.

// Adds or clears one flag (\Seen, \Flagged ...).
std::expected<void, std::string> imap_store_flags(ImapSession& session, std::string_view folder,
                                                  const std::vector<std::uint32_t>& uids, std::string_view flag,
                                                  bool add);
// Marks the messages \Deleted and expunges the folder.
std::expected<void, std::string> imap_delete_uids(ImapSession& session, std::string_view folder,
                                                  const std::vector<std::uint32_t>& uids);
// UID MOVE, or COPY, \Deleted and one EXPUNGE where the server refuses MOVE.
std::expected<void, std::string> imap_move_uids(ImapSession& session, std::string_view folder,
                                                const std::vector<std::uint32_t>& uids, std::string_view target);
// Files a complete raw message in the folder, marked \Seen.
std::expected<void, std::string> imap_append(ImapSession& session, std::string_view folder, std::string_view message);

}  // namespace bm::mail
