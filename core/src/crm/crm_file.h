#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crm/crm_records.h"
#include "system/json_reader.h"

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

// The members of the store object at the reader (braces included), records read as
// generic values first; a record that does not decode is left out with a log line and
// counted in `skipped`. Without `with_activities` that list is skipped unbuilt.
[[nodiscard]] system::JsonReader::Result<CrmStore> read_crm_object(system::JsonReader& reader, bool with_activities,
                                                                   std::size_t* skipped = nullptr);

// Only the `contacts` lists, each contact read strictly from the text and handed to `take`
// as soon as it is read. The first error stops the reading with a log line; the contacts
// handed over before it stay with the caller.
void stream_crm_contacts(const std::filesystem::path& path, const std::function<void(Contact)>& take);
// Every contact of the file, or none when the stream stopped at an error: for a caller that
// must not act on part of the list.
std::optional<std::vector<Contact>> read_crm_contacts_whole(const std::filesystem::path& path);

}  // namespace bm::crm
