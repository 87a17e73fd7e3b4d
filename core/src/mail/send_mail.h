// Sending one mail: checked, built, delivered over SMTP, kept in the cache's sent
// folder, filed in the server's sent folder and told to the CRM.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/headers.h"
#include "mail/mail_account.h"
#include "system/sqlite.h"

namespace bm::mail {

// One file to attach: its bytes in Base64, or a file to read.
struct OutgoingAttachment {
  std::string filename;
  std::string content_type;
  std::optional<std::string> path;
  std::optional<std::string> data_base64;
};

struct SendRequest {
  std::string account_id;
  std::string to_addrs;
  std::string cc_addrs;
  std::string subject;
  std::string body;
  std::string in_reply_to;
  std::optional<std::int64_t> draft_id;
  std::vector<OutgoingAttachment> attachments;
};

inline constexpr std::size_t kMaxAttachments = 20;
inline constexpr std::uint64_t kMaxAttachmentBytes = 26'214'400;

// The sent mail as the cache now holds it.
struct SentMail {
  std::int64_t id = 0;
  std::string account_id;
  std::string account_email;
  std::string folder;
  std::string role = "sent";
  std::string message_id;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string to_addrs;
  std::int64_t date_ms = 0;
  std::int64_t synced_at = 0;
  std::string snippet;
  bool has_attachments = false;
};

// The copy of a sent mail that goes into the cache.
struct SentCopy {
  std::string account_id;
  std::string folder;
  std::string message_id;
  std::string in_reply_to;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string to_addrs;
  std::string cc_addrs;
  std::int64_t sent_ms = 0;
  std::string snippet;
  std::string body;
  std::string attachments_json;
};

// The account's folder of role "sent" in the cache; "Sent" when it has none.
std::string cached_sent_folder(system::SqliteDb& db, std::string_view account_id);
// Files the copy in the cache's sent folder; the new row id.
[[nodiscard]] std::expected<std::int64_t, std::string> cache_sent_copy(system::SqliteDb& db, const SentCopy& copy);

// Sends with one of the given accounts (the caller loads them). The actor is who the
// CRM credits; empty for the user.
[[nodiscard]] std::expected<SentMail, std::string> send_mail_draft(const std::filesystem::path& data_dir,
                                                                   const std::vector<MailAccount>& accounts,
                                                                   SendRequest request, std::string_view actor);
// The (name, address) pairs of To and Cc that are not the user's own, in order.
std::vector<MailAddress> crm_contacts_from_addresses(std::string_view to, std::string_view cc,
                                                     const std::vector<std::string>& own);

}  // namespace bm::mail
