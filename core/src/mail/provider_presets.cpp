/*
 * Holds a fixed table of mail server settings and finds an entry by its id or by the domain of an
 * address. Both lookups go through the table in order and return a copy of the first match, or
 * nothing. The text in such a copy points to static storage, so it stays valid for the whole run.
 */
#include "mail/provider_presets.h"

#include <array>
#include <optional>
#include <string>

#include "system/text.h"

namespace bm::mail {
namespace {

// The presets hold spans over these arrays, so the arrays must keep static storage. Entries must
// be lower case, because the lookup lowers only the address.
constexpr std::array<std::string_view, 2> kGmail = {"gmail.com", "googlemail.com"};
constexpr std::array<std::string_view, 1> kNaver = {"naver.com"};
constexpr std::array<std::string_view, 3> kIcloud = {"icloud.com", "me.com", "mac.com"};
constexpr std::array<std::string_view, 4> kOutlook = {"outlook.com", "hotmail.com", "live.com", "msn.com"};
constexpr std::array<std::string_view, 3> kDaum = {"daum.net", "hanmail.net", "kakao.com"};
constexpr std::array<std::string_view, 2> kFastmail = {"fastmail.com", "fastmail.fm"};

// Fields are set by position: after the web address come the IMAP and SMTP ports, then the TLS
// modes in the same order. SMTP port 465 goes with implicit TLS and 587 with STARTTLS.
constexpr std::array<MailPreset, 6> kPresets = {{
    {"gmail", "Gmail", kGmail, "imap.gmail.com", "smtp.gmail.com", "https://mail.google.com/", 993, 465,
     MailTls::implicit, MailTls::implicit},
    {"naver", "Naver", kNaver, "imap.naver.com", "smtp.naver.com", "https://mail.naver.com/", 993, 465,
     MailTls::implicit, MailTls::implicit},
    {"icloud", "iCloud", kIcloud, "imap.mail.me.com", "smtp.mail.me.com", "https://www.icloud.com/mail/", 993, 587,
     MailTls::implicit, MailTls::start_tls},
    {"outlook", "Outlook", kOutlook, "outlook.office365.com", "smtp-mail.outlook.com", "https://outlook.live.com/mail/",
     993, 587, MailTls::implicit, MailTls::start_tls},
    {"daum", "Daum / Kakao", kDaum, "imap.daum.net", "smtp.daum.net", "https://mail.daum.net/", 993, 465,
     MailTls::implicit, MailTls::implicit},
    {"fastmail", "Fastmail", kFastmail, "imap.fastmail.com", "smtp.fastmail.com", "https://app.fastmail.com/", 993, 465,
     MailTls::implicit, MailTls::implicit},
}};

}  // namespace

std::span<const MailPreset> mail_presets() { return kPresets; }

std::optional<MailPreset> mail_preset_by_id(std::string_view id) {
  for (const MailPreset& preset : kPresets)
    if (preset.id == id) return preset;
  return std::nullopt;
}

std::optional<MailPreset> mail_preset_for_address(std::string_view address) {
  address = system::trim(address);
  std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string domain(address.substr(at + 1));
  for (char& c : domain)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Whole domains are compared, so a subdomain such as "mail.gmail.com" finds no preset.
  for (const MailPreset& preset : kPresets)
    for (std::string_view known : preset.domains)
      if (known == domain) return preset;
  return std::nullopt;
}

}  // namespace bm::mail
