// Every connected account with the folders the mail cache knows and their unread and
// total counts; read from mail.sqlite alone, never from a server.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/mail_account.h"
#include "system/json.h"

namespace bm::mail {

struct FolderCount {
  std::string name;
  std::string role;
  std::int64_t unread = 0;
  std::int64_t total = 0;
};

struct FolderCounts {
  MailAccount account;  // user name and password left empty
  std::vector<FolderCount> folders;
  std::int64_t inbox_unread = 0;
};

// The window's account view: id, label, email, provider, imapHost, imapPort, smtpHost,
// smtpPort, lastSync, unread and folders (name, role, unread, total).
void to_json(Json& j, const FolderCounts& counts);

// In the order the accounts are kept; folders by role (inbox, sent, drafts, archive,
// trash, spam, the rest) and then by name.
std::expected<std::vector<FolderCounts>, std::string> mail_folder_counts(const std::filesystem::path& data_dir);

}  // namespace bm::mail
