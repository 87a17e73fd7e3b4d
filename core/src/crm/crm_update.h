#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "crm/crm_records.h"

namespace bm::crm {

// The one way to change the CRM, from either program: under .crm.lock, read crm.json,
// merge the table's contacts, apply `change`, hand the contacts to the table, write
// crm.json whole. Writers are serialized by the lock, so no change is lost between a
// read and a write. `compares_accounts` is for changes that can rename accounts: the
// table's organization names are then rewritten when an account's (id, name) changed.
//
// A failure of `change` writes nothing and is given back as it is. A crm.json that does
// not read whole (it fails to parse, or holds records that do not decode) is not written
// over; the update fails with "Could not read the CRM." and every file stays as it was.
using CrmChange = std::function<std::expected<void, std::string>(CrmStore&)>;
[[nodiscard]] std::expected<void, std::string> update_crm(const std::filesystem::path& folder, bool compares_accounts,
                                            const CrmChange& change);

inline constexpr const char* kCrmUnreadable = "Could not read the CRM.";

}  // namespace bm::crm
