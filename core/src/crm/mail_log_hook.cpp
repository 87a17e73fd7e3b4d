/*
 * Connects the mail code to the CRM with two callbacks: one logs a mail on its contacts, the other
 * lists the contacts' addresses.
 */
#include "crm/mail_log_hook.h"

#include <vector>

#include "crm/contacts_db.h"
#include "crm/mail_activity.h"
#include "mail/mail_hooks.h"
#include "system/text.h"

namespace bm::crm {

void install_mail_crm_log() {
  mail::set_mail_crm_log_hook(
      [](const std::filesystem::path& data_dir, const mail::MailCrmNote& note) -> std::expected<void, std::string> {
        std::vector<MailAddressPair> addresses;
        addresses.reserve(note.contacts.size());
        for (const mail::MailAddress& contact : note.contacts) addresses.emplace_back(contact.address, contact.name);
        // The Message-ID names the mail, so a mail noted twice stays one activity per contact.
        std::string source = note.message_id.empty() ? std::string() : "message:" + note.message_id;
        auto logged = log_mail_in_crm(data_dir, note.kind, addresses, note.subject, source, note.time_ms, note.actor,
                                      note.add_new_contacts);
        // The hook reports only success or the error sentence, so the list of recorded activities
        // is dropped.
        if (!logged) return std::unexpected(logged.error());
        return {};
      });
  mail::set_mail_crm_contacts_hook([](const std::filesystem::path& data_dir) {
    std::vector<std::string> addresses;
    // Lower-cased, so a caller must compare with lower-case addresses. A contact without an
    // address adds an empty string, and duplicates are kept.
    for (const Contact& contact : load_crm(data_dir).contacts) addresses.push_back(system::to_lower(contact.email));
    return addresses;
  });
}

}  // namespace bm::crm
