/*
 * Reads from mailboxes: folder state, UIDs that are not cached yet, whole messages and text
 * search. Small parsers pick numbers, flags and literal sizes out of reply lines, and the
 * functions taking a session combine them with commands. Plain commands go through imap_command,
 * while the message fetch and the text search run their own read loops, since one must take in a
 * literal by byte count and the other must answer a continuation request. Except for the STATUS
 * query, the session functions select the folder first and so change which mailbox the session is
 * on.
 */
#include "mail/imap_read.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bm::mail {
namespace {

constexpr std::size_t kLineCap = 65536;
constexpr std::size_t kMaxLines = 50000;
// The largest message accepted, in bytes; one of exactly this size still passes.
constexpr std::size_t kMaxLiteral = 26214400;
// A fetch may bring one whole message and its lines; a text search only numbers.
constexpr std::size_t kFetchBytes = kMaxLiteral + 1048576;
constexpr std::size_t kSearchBytes = 16777216;

// Replaces ASCII letters one for one, so a position found in the result is also valid in the
// original line.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The run of digits at the start of text as a 32-bit number; none when empty or too large.
std::optional<std::uint32_t> leading_u32(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  if (n == 0) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + n, value);
  // A number over 4294967295 lands here and gives none instead of a wrapped value.
  if (ec != std::errc() || end != text.data() + n) return std::nullopt;
  return value;
}

// A whole piece that is a decimal number, with an optional leading "+".
template <typename T>
std::optional<T> whole_number(std::string_view piece) {
  // from_chars accepts no plus sign, so it is taken off first.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  // One foreign character rejects the piece: "12a" gives none here, while leading_u32 would read
  // 12.
  for (char c : piece)
    if (!is_digit(c)) return std::nullopt;
  T value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

// Keeps the highest limit UIDs of a sorted list; floor as the pick reports it.
void keep_highest(UidPick& pick, std::vector<std::uint32_t> found, unsigned limit, std::uint32_t floor_when_all) {
  found = sorted_unique(std::move(found));
  if (found.size() > limit) {
    // With 3, 5, 8, 9 and a limit of 2, this leaves 8 and 9 and the floor becomes 8, because 3 and
    // 5 were found but not handed out. The size test above keeps end() - limit inside the list.
    found.erase(found.begin(), found.end() - limit);
    pick.floor = found.front();
  } else {
    pick.floor = floor_when_all;
  }
  pick.uids = std::move(found);
}

}  // namespace

std::expected<std::uint32_t, std::string> imap_select(ImapSession& session, std::string_view folder) {
  auto lines = imap_command(session, fmt::format("SELECT {}", imap_quote(folder)));
  if (!lines) return std::unexpected(lines.error());
  std::uint32_t uidvalidity = 0;
  for (const std::string& line : *lines) {
    std::string up = upper(line);
    std::size_t at = up.find("UIDVALIDITY ");
    if (at == std::string::npos) continue;
    // 12 is the length of the key with its blank. A later line with a readable number replaces an
    // earlier one; an unreadable number changes nothing.
    if (auto value = leading_u32(std::string_view(line).substr(at + 12))) uidvalidity = *value;
  }
  return uidvalidity;
}

std::optional<std::uint32_t> status_item_number(std::string_view line, std::string_view key) {
  std::string up = upper(line);
  std::string up_key = upper(key);
  // The last bracket opens the item list. Searching only from there keeps a mailbox name such as
  // "Old (UIDNEXT 3)" from supplying the number.
  std::size_t paren = up.rfind('(');
  if (paren == std::string::npos) return std::nullopt;
  std::size_t at = up.find(up_key, paren);
  if (at == std::string::npos) return std::nullopt;
  std::size_t pos = at + up_key.size();
  while (pos < up.size() && is_space(up[pos])) ++pos;
  return leading_u32(std::string_view(up).substr(pos));
}

// An error means the command failed; an empty optional inside a success means the server answered
// without both numbers. The two must not be treated alike.
std::expected<std::optional<std::pair<std::uint32_t, std::uint32_t>>, std::string> imap_status(
    ImapSession& session, std::string_view folder) {
  auto lines = imap_command(session, fmt::format("STATUS {} (UIDNEXT UIDVALIDITY)", imap_quote(folder)));
  if (!lines) return std::unexpected(lines.error());
  for (const std::string& line : *lines) {
    if (line.size() < 8 || upper(line.substr(0, 8)) != "* STATUS") continue;
    auto next = status_item_number(line, "UIDNEXT");
    auto validity = status_item_number(line, "UIDVALIDITY");
    if (next && validity) return std::optional(std::pair(*next, *validity));
  }
  return std::optional<std::pair<std::uint32_t, std::uint32_t>>();
}

std::vector<std::uint32_t> parse_search_uids(const std::vector<std::string>& lines) {
  std::vector<std::uint32_t> uids;
  for (const std::string& line : lines) {
    if (line.size() < 8 || upper(line.substr(0, 8)) != "* SEARCH") continue;
    std::string_view rest = std::string_view(line).substr(8);
    std::size_t pos = 0;
    while (pos < rest.size()) {
      while (pos < rest.size() && is_space(rest[pos])) ++pos;
      std::size_t end = pos;
      while (end < rest.size() && !is_space(rest[end])) ++end;
      // Pieces that are not plain numbers are passed over: "* SEARCH 2 5 (MODSEQ 917)" gives 2 and
      // 5, since "917)" still carries its bracket.
      if (end > pos)
        if (auto uid = whole_number<std::uint32_t>(rest.substr(pos, end - pos))) uids.push_back(*uid);
      pos = end;
    }
  }
  return uids;
}

// Reads the number behind the first "UID ": "* 12 FETCH (UID 345 FLAGS ())" gives 345, not the
// sequence number 12.
std::optional<std::uint32_t> fetch_line_uid(std::string_view line) {
  std::size_t at = upper(line).find("UID ");
  if (at == std::string::npos) return std::nullopt;
  return leading_u32(line.substr(at + 4));
}

// An empty list "FLAGS ()" gives an empty string, which differs from none, the answer when the
// line has no complete flag list.
std::optional<std::string> fetch_line_flags(std::string_view line) {
  std::size_t at = upper(line).find("FLAGS (");
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = at + 7;
  std::size_t end = line.find(')', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(start, end - start));
}

// Recognizes a line that announces a literal by its end: "BODY[] {1234}" gives 1234. Braces
// elsewhere in the line don't count, and "{}" gives none.
std::optional<std::size_t> literal_size(std::string_view line) {
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  if (!line.ends_with('}')) return std::nullopt;
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  return whole_number<std::size_t>(line.substr(open + 1, line.size() - open - 2));
}

std::expected<UidPick, std::string> imap_uncached_uids(ImapSession& session, std::string_view folder, bool below,
                                                       std::uint32_t upper_uid, const std::set<std::uint32_t>& cached,
                                                       unsigned limit) {
  // A limit of 0 would keep nothing, so it is treated as 1.
  if (limit == 0) limit = 1;
  auto uidvalidity = imap_select(session, folder);
  if (!uidvalidity) return std::unexpected(uidvalidity.error());
  UidPick pick;
  pick.uidvalidity = *uidvalidity;
  if (!below) {
    // The newest mail is picked from one search over the whole mailbox, so when everything
    // uncached fits the limit the floor is 1.
    auto lines = imap_command(session, "UID SEARCH UID 1:*");
    if (!lines) return std::unexpected(lines.error());
    pick.searches = 1;
    std::vector<std::uint32_t> found;
    for (std::uint32_t uid : parse_search_uids(*lines))
      if (!cached.contains(uid)) found.push_back(uid);
    keep_highest(pick, std::move(found), limit, 1);
    return pick;
  }
  // No UID is 0, so there is nothing left to search and the floor already stands at the first
  // message.
  if (upper_uid == 0) {
    pick.floor = 1;
    return pick;
  }
  // Small windows first, growing fourfold, so recent mail costs one search and a sparse
  // old range still ends after a few.
  std::uint64_t window = std::max<std::uint64_t>(2ull * limit, 64);
  // The search range includes upper_uid itself.
  std::uint32_t hi = upper_uid;
  std::uint32_t lo = 1;
  std::vector<std::uint32_t> found;
  for (;;) {
    // The test against hi comes before the subtraction, which would otherwise drop below zero. A
    // window equal to hi also gives 1.
    lo = window > hi ? 1 : static_cast<std::uint32_t>(hi - window + 1);
    auto lines = imap_command(session, fmt::format("UID SEARCH UID {}:{}", lo, hi));
    if (!lines) return std::unexpected(lines.error());
    ++pick.searches;
    std::vector<std::uint32_t> window_uids;
    // UIDs outside the window are ignored, so they can neither fill the limit nor appear twice
    // through the next window.
    for (std::uint32_t uid : parse_search_uids(*lines))
      if (uid >= lo && uid <= hi && !cached.contains(uid)) window_uids.push_back(uid);
    window_uids = sorted_unique(std::move(window_uids));
    found.insert(found.end(), window_uids.begin(), window_uids.end());
    // Reaching 1 ends the loop before hi could become 0.
    if (found.size() >= limit || lo == 1) break;
    hi = lo - 1;
    window = std::min<std::uint64_t>(window * 4, 4294967295ull);
  }
  // Later windows hold lower UIDs and were appended behind higher ones, so the list is sorted
  // again here. When nothing has to be cut, the floor is the bottom of the last window searched.
  keep_highest(pick, std::move(found), limit, lo);
  return pick;
}

// Sends the fetch itself and reads the reply in step with the server: a line, then the announced
// number of bytes, then the line that closes the item. The message is handed out only once the
// tagged reply says OK, and an OK without a matching message gives none.
std::expected<std::optional<std::string>, std::string> imap_fetch_message(ImapSession& session,
                                                                          std::string_view folder, std::uint32_t uid) {
  if (auto selected = imap_select(session, folder); !selected) return std::unexpected(selected.error());
  std::string tag = imap_next_tag(session);
  // PEEK is what keeps the server from setting \Seen.
  if (auto wrote = mail_write_all(session.stream(), fmt::format("{} UID FETCH {} (UID FLAGS BODY.PEEK[])\r\n", tag, uid));
      !wrote)
    return std::unexpected(wrote.error());
  MailReadBound bound(session.stream(), std::chrono::seconds(120), kFetchBytes,
                      "IMAP UID FETCH exceeded cumulative deadline",
                      fmt::format("IMAP UID FETCH exceeded {} bytes", kFetchBytes));
  std::size_t counted = 0;
  std::optional<std::string> kept;
  for (;;) {
    if (counted >= kMaxLines) return std::unexpected(std::string("IMAP UID FETCH exceeded line limit"));
    auto line = mail_read_line(session.stream(), kLineCap);
    if (!line) return std::unexpected(line.error());
    if (line->starts_with(tag)) {
      std::string_view rest = imap_after_tag(*line, tag);
      if (imap_reply_ok(rest)) return kept;
      return std::unexpected(fmt::format("IMAP UID FETCH failed: {}", rest));
    }
    ++counted;
    if (!line->starts_with('*') || upper(*line).find("FETCH") == std::string::npos) continue;
    auto line_uid = fetch_line_uid(*line);
    auto size = literal_size(*line);
    // A FETCH line without a literal, such as a flag update, has no message bytes behind it.
    if (!size) continue;
    // The size is tested before the bytes are read, so an oversized message is never taken into
    // memory.
    if (*size > kMaxLiteral) return std::unexpected(fmt::format("Message literal too large ({} bytes)", *size));
    // The literal is read even if its UID turns out to be another one; left in the stream, its
    // content would be taken for reply lines.
    auto bytes = mail_read_exact(session.stream(), *size);
    if (!bytes) return std::unexpected(bytes.error());
    auto closing = mail_read_line(session.stream(), kLineCap);
    if (!closing) return std::unexpected(closing.error());
    // The server may put the UID behind the body, in which case it stands on the closing line.
    if (!line_uid) line_uid = fetch_line_uid(*closing);
    std::uint32_t got = line_uid.value_or(0);
    // The first non-empty body with the requested UID is kept; later ones are read and dropped.
    if (got != 0 && !bytes->empty() && got == uid && !kept) kept = std::move(*bytes);
  }
}

std::expected<std::vector<std::uint32_t>, std::string> imap_search_text(ImapSession& session, std::string_view folder,
                                                                        std::string_view text_view) {
  if (auto selected = imap_select(session, folder); !selected) return std::unexpected(selected.error());
  std::string text(text_view);
  // The text must stay on one line. Replacing byte for byte leaves its length as it was.
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::string tag = imap_next_tag(session);
  // The literal's size counts UTF-8 bytes, not characters: "메일" is announced as {6}.
  if (auto wrote = mail_write_all(session.stream(),
                                  fmt::format("{} UID SEARCH CHARSET UTF-8 TEXT {{{}}}\r\n", tag, text.size()));
      !wrote)
    return std::unexpected(wrote.error());
  MailReadBound bound(session.stream(), std::chrono::seconds(60), kSearchBytes,
                      "IMAP UID SEARCH exceeded cumulative deadline",
                      fmt::format("IMAP UID SEARCH exceeded {} bytes", kSearchBytes));
  bool sent = false;
  std::size_t read = 0;
  std::vector<std::string> kept;
  for (;;) {
    if (read >= kMaxLines) return std::unexpected(std::string("IMAP UID SEARCH exceeded line limit"));
    auto line = mail_read_line(session.stream(), kLineCap);
    if (!line) return std::unexpected(line.error());
    if (line->starts_with(tag)) {
      std::string_view rest = imap_after_tag(*line, tag);
      // A server that refuses the search before asking for the text ends up here too, with its
      // reason in the error.
      if (!imap_reply_ok(rest)) return std::unexpected(fmt::format("IMAP UID SEARCH failed: {}", rest));
      return sorted_unique(parse_search_uids(kept));
    }
    ++read;
    // Only the first continuation line is answered; sending the text again would reach the server
    // as a new command.
    if (!sent && line->starts_with('+')) {
      if (auto wrote = mail_write_all(session.stream(), text + "\r\n"); !wrote) return std::unexpected(wrote.error());
      sent = true;
      continue;
    }
    kept.push_back(std::move(*line));
  }
}

}  // namespace bm::mail
