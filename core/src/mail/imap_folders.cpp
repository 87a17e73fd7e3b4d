/*
 * Turns the server's LIST reply into a list of mailboxes with roles. Each line is cut into
 * attributes, delimiter and name; lines that don't fit this shape are skipped rather than
 * reported. The role comes from the attributes first and from words in the name second, and an
 * inbox entry is added when no mailbox got that role. The parsing needs no session, so it can be
 * run on plain lines.
 */
#include "mail/imap_folders.h"

#include <algorithm>

namespace bm::mail {
namespace {

// Changes ASCII letters only, so the bytes of Korean names in UTF-8 pass through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_start(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !is_space(text[end])) ++end;
    if (end > pos) parts.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return parts;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a result is not replaced again: four
  // backslashes become two, not one.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The first attribute with a known meaning decides; an empty result tells the caller to fall back
// on the name.
std::string role_from_attribute(const std::vector<std::string>& attributes) {
  for (const std::string& attribute : attributes) {
    std::string a = lower(attribute);
    if (a == "\\all" || a == "\\archive") return "archive";
    if (a == "\\sent") return "sent";
    if (a == "\\junk") return "spam";
    if (a == "\\trash") return "trash";
    if (a == "\\drafts") return "drafts";
  }
  return "";
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// The order of the tests settles names that fit several roles: "Sent archive" is "sent", since
// that test comes first. The inbox must match as a whole name, while the other roles need only a
// part of it.
std::string role_from_name(std::string_view name) {
  std::string l = lower(name);
  if (l == "inbox" || name == "받은편지함") return "inbox";
  if (contains(l, "sent") || contains(name, "보낸")) return "sent";
  if (contains(l, "draft") || contains(name, "임시")) return "drafts";
  if (contains(l, "trash") || contains(l, "deleted") || contains(l, "bin") || contains(name, "휴지통")) return "trash";
  if (contains(l, "archive") || contains(l, "all mail") || contains(name, "보관")) return "archive";
  if (contains(l, "spam") || contains(l, "junk") || contains(name, "스팸")) return "spam";
  return "other";
}

std::vector<MailFolder> folders_from_list_lines(const std::vector<std::string>& lines) {
  std::vector<MailFolder> folders;
  for (const std::string& line : lines) {
    if (line.size() < 7 || lower(line.substr(0, 7)) != "* list ") continue;
    std::string_view rest = std::string_view(line).substr(7);
    std::size_t open = rest.find('(');
    if (open == std::string_view::npos) continue;
    std::size_t close = rest.find(')', open);
    if (close == std::string_view::npos) continue;
    // For * LIST (\HasNoChildren \Sent) "/" "Sent Items" this gives two attributes, and the text
    // left after the bracket is "/" "Sent Items" with its quotes.
    std::vector<std::string> attributes = split_blanks(rest.substr(open + 1, close - open - 1));
    std::string_view after = trim_start(rest.substr(close + 1));
    std::string_view name;
    if (after.starts_with('"')) {
      // The delimiter as a quoted string; a backslash escapes the next character.
      std::size_t pos = 1;
      while (pos < after.size() && after[pos] != '"') pos += after[pos] == '\\' ? 2 : 1;
      // No closing quote was found, or an escape ran past the end, so there is no name to take.
      if (pos >= after.size()) continue;
      name = trim_start(after.substr(pos + 1));
    } else {
      // An unquoted delimiter such as NIL ends at the first blank: NIL INBOX gives INBOX.
      std::size_t blank = after.find(' ');
      if (blank == std::string_view::npos) continue;
      name = after.substr(blank + 1);
    }
    std::string mailbox;
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (name.size() > 1 && name.front() == '"' && name.back() == '"') {
      mailbox = replace_all(std::string(name.substr(1, name.size() - 2)), "\\\"", "\"");
      mailbox = replace_all(std::move(mailbox), "\\\\", "\\");
    } else {
      mailbox = std::string(name);
    }
    if (mailbox.empty()) continue;
    // Such an entry cannot be selected, so it is dropped before it can claim a role or a name.
    if (std::any_of(attributes.begin(), attributes.end(), [](const std::string& a) { return lower(a) == "\\noselect"; }))
      continue;
    std::string role = role_from_attribute(attributes);
    if (role.empty()) role = role_from_name(mailbox);
    // The first entry of a name wins, with its role; names are compared by exact case.
    if (std::any_of(folders.begin(), folders.end(), [&](const MailFolder& f) { return f.name == mailbox; })) continue;
    folders.push_back({std::move(mailbox), std::move(role)});
  }
  // Callers can count on an inbox even when the reply was empty or held no usable line.
  if (std::none_of(folders.begin(), folders.end(), [](const MailFolder& f) { return f.role == "inbox"; }))
    folders.insert(folders.begin(), MailFolder{"INBOX", "inbox"});
  return folders;
}

std::expected<std::vector<MailFolder>, std::string> imap_list_folders(ImapSession& session) {
  auto lines = imap_command(session, "LIST \"\" \"*\"");
  if (!lines) return std::unexpected(lines.error());
  return folders_from_list_lines(*lines);
}

}  // namespace bm::mail
