#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mail/connection.h"

namespace bm::mail {

// The server settings of a common mail provider, fixed at build time.
struct MailPreset {
  std::string_view id;
  std::string_view label;
  std::span<const std::string_view> domains;  // lower case
  std::string_view imap_host;
  std::string_view smtp_host;
  std::string_view web_mail;
  std::uint16_t imap_port;
  std::uint16_t smtp_port;
  MailTls imap_tls;
  MailTls smtp_tls;
};

// Gmail, Naver, iCloud, Outlook, Daum / Kakao, Fastmail, in this order.
std::span<const MailPreset> mail_presets();
// The preset with exactly this id (letter case counts).
std::optional<MailPreset> mail_preset_by_id(std::string_view id);
// The preset whose domains hold the address's domain exactly.
std::optional<MailPreset> mail_preset_for_address(std::string_view address);

}  // namespace bm::mail
