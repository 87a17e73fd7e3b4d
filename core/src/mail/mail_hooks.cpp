/*
 * Holds callbacks that other parts of the program register, so mail code can reach them without
 * depending on them directly. One mutex guards all four globals. Setters replace the stored hook,
 * and readers work on a copy taken under the lock.
 */
#include "mail/mail_hooks.h"

#include <mutex>

namespace bm::mail {
namespace {

std::mutex g_hooks_mutex;
MailCrmLogHook g_crm_log;
MailCrmContactsHook g_crm_contacts;
MailBotHooks g_bots;
MailOfferHooks g_offers;

}  // namespace

void set_mail_crm_log_hook(MailCrmLogHook hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_crm_log = std::move(hook);
}

std::expected<void, std::string> crm_log_mail(const std::filesystem::path& data_dir, const MailCrmNote& note) {
  MailCrmLogHook hook;
  {
    std::lock_guard lock(g_hooks_mutex);
    // Copied so the call runs outside the lock; a hook that sets a hook itself would otherwise
    // deadlock.
    hook = g_crm_log;
  }
  // No hook counts as success.
  if (!hook) return {};
  return hook(data_dir, note);
}

void set_mail_crm_contacts_hook(MailCrmContactsHook hook) {
  std::lock_guard lock(g_hooks_mutex);
  g_crm_contacts = std::move(hook);
}

std::vector<std::string> crm_contact_addresses(const std::filesystem::path& data_dir) {
  MailCrmContactsHook hook;
  {
    std::lock_guard lock(g_hooks_mutex);
    hook = g_crm_contacts;
  }
  if (!hook) return {};
  return hook(data_dir);
}

void set_mail_offer_hooks(MailOfferHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  g_offers = std::move(hooks);
}

MailOfferHooks mail_offer_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_offers;
}

void set_mail_bot_hooks(MailBotHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  g_bots = std::move(hooks);
}

MailBotHooks mail_bot_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_bots;
}

}  // namespace bm::mail
