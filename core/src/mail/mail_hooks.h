// What the mail code asks of the areas above it (the CRM, the bots), set by them at
// start-up. An unset hook does nothing.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/headers.h"

namespace bm::mail {

// One mail told to the CRM: its contacts, "sent" or "received".
struct MailCrmNote {
  std::string kind;
  std::vector<MailAddress> contacts;
  std::string subject;
  std::string message_id;
  std::optional<std::int64_t> time_ms;  // none: now
  std::string actor;                    // empty: the user
  bool add_new_contacts = false;
};

using MailCrmLogHook = std::function<std::expected<void, std::string>(const std::filesystem::path& data_dir,
                                                                      const MailCrmNote& note)>;
void set_mail_crm_log_hook(MailCrmLogHook hook);
// The hook's answer; success when none is set.
std::expected<void, std::string> crm_log_mail(const std::filesystem::path& data_dir, const MailCrmNote& note);

}  // namespace bm::mail
