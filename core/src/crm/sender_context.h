#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crm/crm_records.h"

namespace bm::crm {

// Up to five "{title} (stage: {stage}[, amount: {n}])" texts for the deals that name the
// contact, or the contact's account, in store order.
std::vector<std::string> related_deal_lines(const CrmStore& store, const Contact& contact);

// What the folder's CRM knows of a mail's sender, as background lines for an agent:
// "Contact: …", "Contact note: …" and "Related deals: …" where each has content; none
// when the address is blank or names no contact.
std::optional<std::string> sender_crm_context(const std::filesystem::path& folder, std::string_view address);

}  // namespace bm::crm
