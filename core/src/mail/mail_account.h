#pragma once
#include <cstdint>
#include <string>

#include "mail/connection.h"
#include "system/json_extra_keys.h"

namespace bm::mail {

// One connected mail account, as the mail store keeps it.
struct MailAccount {
  std::string id;
  std::string label;
  std::string email;
  std::string provider;
  std::string imap_host;
  std::uint16_t imap_port = 993;
  MailTls imap_tls = MailTls::implicit;
  std::string smtp_host;
  std::uint16_t smtp_port = 465;
  MailTls smtp_tls = MailTls::implicit;
  std::string username;
  std::string password;
  std::int64_t last_sync_ms = 0;
  // Keys of the accounts file this version does not know, written back after lastSync.
  system::ExtraKeys extra;
};

// One entry of the accounts file.
using AccountFile = MailAccount;

}  // namespace bm::mail
