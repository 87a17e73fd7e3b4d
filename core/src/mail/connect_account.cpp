/*
 * Turns what the user typed into a saved, working mail account and answers its folder summary.
 * settle_account_input only fills in and checks values; add_mail_account passes its result through
 * a trial sign-in, the account file, a first sync and the folder counts, in that order. Errors up
 * to the save end the run, while a failed sync is just logged. The id chosen during the save links
 * the later steps.
 */
#include "mail/connect_account.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "mail/accounts.h"
#include "mail/imap_session.h"
#include "mail/provider_presets.h"
#include "mail/sync_run.h"
#include "system/atomic_file.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mail {
namespace fs = std::filesystem;
namespace {

std::string says(std::string_view english, std::string_view korean) {
  return std::string(system::ui_is_korean() ? korean : english);
}

}  // namespace

// Checks run in a fixed order, so the user gets one sentence for the first thing missing: address,
// password, IMAP host, then SMTP host.
std::expected<MailAccount, std::string> settle_account_input(const AccountInput& input) {
  MailAccount a;
  a.email = std::string(system::trim(input.email));
  const auto at = a.email.find('@');
  if (at == std::string::npos || at == 0 || system::has_unicode_space(a.email))
    return std::unexpected(says("Enter a valid email address.", "올바른 이메일 주소를 입력하세요."));
  if (input.password.empty())
    return std::unexpected(says("Enter your password or app password.", "비밀번호 또는 앱 비밀번호를 입력하세요."));

  const std::string provider(system::trim(input.provider));
  std::optional<MailPreset> preset;
  // A named provider is looked up by id alone; an unknown id gives no preset and the address is
  // not tried, so both hosts must then have been typed.
  if (!provider.empty() && provider != "custom") preset = mail_preset_by_id(provider);
  if (!preset && (provider.empty() || provider == "custom")) preset = mail_preset_for_address(a.email);

  // A preset found by address lends its id just to an empty provider; "custom" stays "custom" even
  // when that preset fills its blanks.
  a.provider = provider.empty() && preset ? std::string(preset->id) : provider;
  a.imap_host = std::string(system::trim(input.imap_host));
  if (a.imap_host.empty() && preset) a.imap_host = preset->imap_host;
  if (a.imap_host.empty()) return std::unexpected(says("Enter the IMAP server host.", "IMAP 서버 호스트를 입력하세요."));
  a.smtp_host = std::string(system::trim(input.smtp_host));
  if (a.smtp_host.empty() && preset) a.smtp_host = preset->smtp_host;
  if (a.smtp_host.empty()) return std::unexpected(says("Enter the SMTP server host.", "SMTP 서버 호스트를 입력하세요."));

  // Each setting falls back by itself: typed value, preset, then default. A typed host with port 0
  // still takes the preset's port if there is one, else 993.
  a.imap_port = input.imap_port != 0 ? input.imap_port : preset ? preset->imap_port : std::uint16_t{993};
  a.smtp_port = input.smtp_port != 0 ? input.smtp_port : preset ? preset->smtp_port : std::uint16_t{465};
  a.imap_tls = input.imap_tls ? *input.imap_tls : preset ? preset->imap_tls : MailTls::implicit;
  a.smtp_tls = input.smtp_tls ? *input.smtp_tls : preset ? preset->smtp_tls : MailTls::implicit;
  a.username = std::string(system::trim(input.username));
  if (a.username.empty()) a.username = a.email;
  a.label = std::string(system::trim(input.label));
  if (a.label.empty()) a.label = a.email.substr(0, at);
  // Taken as typed, unlike the trimmed fields, since blanks can be part of a password.
  a.password = input.password;
  return a;
}

std::expected<FolderCounts, std::string> add_mail_account(const fs::path& data_dir, const AccountInput& input) {
  auto settled = settle_account_input(input);
  if (!settled) return std::unexpected(settled.error());
  MailAccount account = std::move(*settled);

  // The sign-in is proved before anything is saved, so a wrong password leaves the file as it was.
  auto session = imap_connect(account);
  if (!session) return std::unexpected(session.error());
  imap_logout(std::move(*session));

  const std::string wanted = system::to_lower_ascii(account.email);
  std::string id;
  auto saved = update_mail_accounts(data_dir, [&](std::vector<AccountFile>& accounts) {
    auto same = std::ranges::find_if(
        accounts, [&](const AccountFile& a) { return system::to_lower_ascii(system::trim(a.email)) == wanted; });
    if (same != accounts.end()) {
      // The id, sync time and extra data come from the stored entry before it is overwritten;
      // everything else takes the new input.
      account.id = same->id;
      account.last_sync_ms = same->last_sync_ms;
      account.extra = same->extra;
      *same = account;
    } else {
      account.id = system::temp_name_token();
      accounts.push_back(account);
    }
    // Carried out of the callback because the sync and the search in the counts below need it.
    id = account.id;
  });
  if (!saved) return std::unexpected(saved.error());
  system::log_line("mail", fmt::format("mail account added: {} ({})", account.email, id));

  // A failed first sync leaves the account connected; the next sync tries again.
  if (auto synced = sync_all_mail(data_dir, id, standard_sync_scans()); !synced)
    system::log_line("mail", fmt::format("first sync of {} failed: {}", account.email, synced.error()));

  auto counts = mail_folder_counts(data_dir);
  if (!counts) return std::unexpected(counts.error());
  for (FolderCounts& c : *counts)
    if (c.account.id == id) return std::move(c);
  return std::unexpected(says("The mail account was not saved.", "메일 계정이 저장되지 않았습니다."));
}

}  // namespace bm::mail
