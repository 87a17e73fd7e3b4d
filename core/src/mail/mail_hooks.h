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

using MailCrmLogHook =
    std::function<std::expected<void, std::string>(const std::filesystem::path& data_dir, const MailCrmNote& note)>;
void set_mail_crm_log_hook(MailCrmLogHook hook);
// The hook's answer; success when none is set.
[[nodiscard]] std::expected<void, std::string> crm_log_mail(const std::filesystem::path& data_dir,
                                                            const MailCrmNote& note);
// The lower-cased mail addresses of the CRM's contacts; none while no hook is set.
using MailCrmContactsHook = std::function<std::vector<std::string>(const std::filesystem::path& data_dir)>;
void set_mail_crm_contacts_hook(MailCrmContactsHook hook);
std::vector<std::string> crm_contact_addresses(const std::filesystem::path& data_dir);

// One offer mail to keep as a CRM lead in the stage "lead".
struct OfferLead {
  std::string title;
  std::string company;
  std::string note;
  std::string subject;
  std::string source;  // "offer:" and the mail reference; one lead per source
  std::int64_t date_ms = 0;
  std::string kind;
  std::string contact;
  std::string sender;
};

struct MailOfferHooks {
  // True when added, false when a deal of the same source is there already.
  std::function<std::expected<bool, std::string>(const std::filesystem::path& data_dir, const OfferLead& lead)>
      add_offer_lead;
  // The organisation a mail domain stands for; nothing for personal-mail providers.
  std::function<std::optional<std::string>(std::string_view domain)> organisation_of_domain;
};
void set_mail_offer_hooks(MailOfferHooks hooks);
MailOfferHooks mail_offer_hooks();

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
