#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::hub {

// One document of the hub's `docs` folder: a "<name>.md" file.
struct DocEntry {
  std::string name;           // the file name without ".md", in NFC
  std::int64_t modified = 0;  // milliseconds since the Unix epoch; 0 before it
  std::uint64_t bytes = 0;
  bool pinned = false;                     // kept from automatic deletion
  std::optional<std::int64_t> expires_at;  // when it is due to be deleted; none when pinned
  bool operator==(const DocEntry&) const = default;
};

// The documents, newest first, equal times by name in byte order; a missing or
// unreadable folder gives none.
std::vector<DocEntry> read_docs_folder(const std::filesystem::path& hub);

}  // namespace bm::hub
