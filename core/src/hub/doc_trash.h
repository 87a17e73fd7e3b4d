#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::hub {

// The documents' own trash: docs/.trash, one file per trashed document named
// "<seconds since 1970>-<file name>". Only the text moves; the tree entries stay, so a
// document restored under its old name gets its parent and pin back.

struct TrashedDoc {
  std::string file;             // the trash file's name: the handle to restore or purge it
  std::string name;             // the document's name before trashing
  std::int64_t deleted_at = 0;  // milliseconds since 1970 (whole seconds)
  std::uint64_t bytes = 0;
  bool operator==(const TrashedDoc&) const = default;
};

[[nodiscard]] std::expected<void, std::string> trash_doc(const std::filesystem::path& hub, std::string_view name);

// Newest first, equal times by name in byte order; a missing trash gives none.
std::vector<TrashedDoc> list_trashed_docs(const std::filesystem::path& hub);

// Moves the trash file back under its name, or "<name> (2)", "(3)", ... when taken;
// answers the name used.
[[nodiscard]] std::expected<std::string, std::string> restore_trashed_doc(const std::filesystem::path& hub,
                                                                          std::string_view file);

// Deletes one trash file (0 when it is not there) or, without a name, every one;
// answers the count.
[[nodiscard]] std::expected<std::uint64_t, std::string> purge_trashed_docs(const std::filesystem::path& hub,
                                                                           const std::optional<std::string>& file);

}  // namespace bm::hub
