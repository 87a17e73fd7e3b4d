// Mail the user sends or receives, logged as activities on the contacts of its
// addresses, so the CRM shows who was last in touch with whom.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crm/crm_records.h"

namespace bm::crm {

// (address, display name)
using MailAddressPair = std::pair<std::string, std::string>;

inline constexpr std::size_t kActivitiesKept = 2000;

// A domain of a large free mail provider: its addresses name people, not companies.
bool is_personal_mail_domain(std::string_view domain);
// The company a mail domain names ("mail.acme.co.uk" gives "Acme"); none for a
// personal-mail domain or one without a dot.
std::optional<std::string> company_from_mail_domain(std::string_view domain);

// The deals in an open stage whose contact is the contact, respectively whose account is
// the contact's account, in store order.
std::vector<const Deal*> open_deals_of_contact(const std::vector<Deal>& deals, const Contact& contact);
std::vector<const Deal*> open_deals_of_account(const std::vector<Deal>& deals, const Contact& contact);

// One mail on one address, in a store the caller holds under .crm.lock: the activity
// added, or nothing (no usable address, no contact and none to be made, logged before
// under this source), or the sentence that refuses it. `made` counts contacts made.
[[nodiscard]] std::expected<std::optional<Activity>, std::string> record_mail_activity(
    CrmStore& store, std::string_view kind, const MailAddressPair& address, std::string_view subject, double at,
    std::string_view source, std::string_view author, bool make_contacts, std::size_t& made);

// Logs one mail ("sent" or "received") on its addresses under .crm.lock; nothing is
// written when one address is refused. The activities recorded, or one sentence.
[[nodiscard]] std::expected<std::vector<Activity>, std::string> log_mail_in_crm(
    const std::filesystem::path& folder, std::string_view kind, const std::vector<MailAddressPair>& addresses,
    std::string_view subject, std::string_view source, std::optional<std::int64_t> time_ms, std::string_view author,
    bool make_contacts);

// Keeps the newest `kActivitiesKept` activities; equal times keep their order.
void keep_newest_activities(CrmStore& store);

}  // namespace bm::crm
