#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "crm/crm_records.h"

namespace bm::crm {

// The CRM folder's files.
std::filesystem::path crm_file(const std::filesystem::path& folder);       // crm.json
std::filesystem::path crm_lock_file(const std::filesystem::path& folder);  // .crm.lock

// What a tolerant read found besides the store: whether the file failed to parse, and
// how many records were left out as unreadable.
struct CrmFileRead {
  CrmStore store;
  bool unparsable = false;
  std::size_t skipped = 0;
};

// Reads crm.json record by record. A missing, unopenable or empty file is the empty
// store, silently; a file that does not parse is the empty store with a log line; a
// record that does not decode is left out with a log line. Without `activities` that
// list is skipped and dropped.
CrmFileRead read_crm_file(const std::filesystem::path& path, bool activities);
CrmStore read_crm_store(const std::filesystem::path& path, bool activities);

// Writes the whole store through a temporary sibling renamed over the file, so readers
// see the old or the new file. The error is the system's text; the file is then as it was.
[[nodiscard]] std::expected<void, std::string> serialize_crm_store(const CrmStore& store, const std::filesystem::path& path);

// Only the `contacts` list, read strictly: one contact that does not decode, or a file
// that does not parse, gives an empty list and a log line.
std::vector<Contact> read_crm_contacts_only(const std::filesystem::path& path);

}  // namespace bm::crm
