// Connecting a mail account from what the user typed: blanks filled from the provider
// presets, the sign-in proved, the account saved (an address already connected is
// updated under its id), its mail fetched a first time and its folder summary answered.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "mail/connection.h"
#include "mail/folder_counts.h"

namespace bm::mail {

struct AccountInput {
  std::string label;
  std::string email;
  std::string provider;
  std::string imap_host;
  std::uint16_t imap_port = 0;  // 0: not given
  std::optional<MailTls> imap_tls;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::optional<MailTls> smtp_tls;
  std::string username;
  std::string password;
};

// The account as settled from the input and the presets (id, last sync and password
// excepted), or the sentence that tells what is missing.
std::expected<MailAccount, std::string> settle_account_input(const AccountInput& input);
std::expected<FolderCounts, std::string> add_mail_account(const std::filesystem::path& data_dir,
                                                          const AccountInput& input);

}  // namespace bm::mail
