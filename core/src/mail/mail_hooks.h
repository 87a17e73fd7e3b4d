// What the mail code asks of the areas above it (the CRM, the bots), set by them at
// start-up. An unset hook does nothing.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// A bot that a mail's subject names, and what the subject asks of it.
struct MailBotMention {
  std::string name;
  std::string request;
};

// One request by mail for a bot: the prompt, "mail:<row id>" and who is shown asking.
struct MailBotRequest {
  std::string bot_name;
  std::string prompt;
  std::string reference;
  std::string requester;
};

struct MailBotAnswer {
  // taken or declined: a bot of that name was found with a hub and asked; woken: no
  // such bot, but the name woke one in some hub; unreached: neither.
  enum class Outcome { taken, declined, woken, unreached };
  Outcome outcome = Outcome::unreached;
  std::string hub_name;      // taken
  std::int64_t mission = 0;  // taken
  std::string reason;        // declined
};

struct MailBotHooks {
  std::function<std::vector<MailBotMention>(std::string_view text)> mentions;
  std::function<MailBotAnswer(const std::filesystem::path& data_dir, const MailBotRequest& request)> reach;
};
void set_mail_bot_hooks(MailBotHooks hooks);
MailBotHooks mail_bot_hooks();

}  // namespace bm::mail
