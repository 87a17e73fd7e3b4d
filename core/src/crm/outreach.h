// The one-time move of outreach/outreach.jsonl, the old log of sent outreach mails, into
// the CRM as "sent" activities; the mark outreach/.moved-to-crm says it is done.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "crm/crm_records.h"

namespace bm::crm {

std::filesystem::path outreach_log_file(const std::filesystem::path& folder);
std::filesystem::path outreach_mark_file(const std::filesystem::path& folder);

// "%Y-%m-%dT%H:%M:%S%:z" as Unix milliseconds; nothing for any other text.
std::optional<std::int64_t> parse_sent_at(std::string_view text);

// Records the log's sends in the store and writes the mark, unless the mark is there.
// The caller holds .crm.lock and saves the store afterwards.
void absorb_outreach(const std::filesystem::path& folder, CrmStore& store);

}  // namespace bm::crm
