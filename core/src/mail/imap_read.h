#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap_session.h"

namespace bm::mail {

// What a pick of not yet cached UIDs found.
struct UidPick {
  std::vector<std::uint32_t> uids;  // ascending, at most the limit
  unsigned searches = 0;
  std::uint32_t uidvalidity = 0;
  std::uint32_t floor = 0;  // examined down to this UID; 1 = down to the first message
};

// SELECTs the folder; its UIDVALIDITY, 0 when the server gave none.
std::expected<std::uint32_t, std::string> imap_select(ImapSession& session, std::string_view folder);
// (uidnext, uidvalidity) without selecting; none when no STATUS line carried both.
std::expected<std::optional<std::pair<std::uint32_t, std::uint32_t>>, std::string> imap_status(
    ImapSession& session, std::string_view folder);
std::optional<std::uint32_t> status_item_number(std::string_view line, std::string_view key);
// The numbers of every SEARCH line, in order, duplicates kept.
std::vector<std::uint32_t> parse_search_uids(const std::vector<std::string>& lines);
std::optional<std::uint32_t> fetch_line_uid(std::string_view line);
std::optional<std::string> fetch_line_flags(std::string_view line);
std::optional<std::size_t> literal_size(std::string_view line);
// Up to limit UIDs not in cached: the newest of the mailbox, or below upper.
std::expected<UidPick, std::string> imap_uncached_uids(ImapSession& session, std::string_view folder, bool below,
                                                       std::uint32_t upper, const std::set<std::uint32_t>& cached,
                                                       unsigned limit);
// The whole raw message, read without setting \Seen; none when the UID is not there.
std::expected<std::optional<std::string>, std::string> imap_fetch_message(ImapSession& session,
                                                                          std::string_view folder, std::uint32_t uid);
// UIDs whose text holds the given text, ascending.
std::expected<std::vector<std::uint32_t>, std::string> imap_search_text(ImapSession& session, std::string_view folder,
                                                                        std::string_view text);

}  // namespace bm::mail
