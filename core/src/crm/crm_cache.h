#pragma once
#include <filesystem>

#include "crm/crm_records.h"

namespace bm::crm {

// The full load of the folder's CRM, read again only when crm.json's identity, size or
// change time moved since the last read in this process.
CrmStore load_crm_cached(const std::filesystem::path& folder);

}  // namespace bm::crm
