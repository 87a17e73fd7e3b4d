#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_session.h"

namespace bm::mail {

// One mailbox and what it is for: "inbox", "sent", "drafts", "trash", "archive",
// "spam" or "other".
struct MailFolder {
  std::string name;
  std::string role;
  bool operator==(const MailFolder&) const = default;
};

// Every selectable mailbox in the server's order, one per name, an inbox always among them.
std::expected<std::vector<MailFolder>, std::string> imap_list_folders(ImapSession& session);
// The same from LIST reply lines.
std::vector<MailFolder> folders_from_list_lines(const std::vector<std::string>& lines);
// The role a mailbox's name suggests, English or Korean.
std::string role_from_name(std::string_view name);

}  // namespace bm::mail
