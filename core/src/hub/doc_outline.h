#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/doc_tree.h"

namespace bm::hub {

// The documents arranged by the tree file's parents, and the changes of the tree file
// that the window makes: moving, pinning and carrying entries over a rename.

struct DocOutlineItem {
  std::string name;
  std::uint64_t depth = 0;
  std::int64_t modified = 0;
  bool has_children = false;
  bool pinned = false;
  std::optional<std::int64_t> expires_at;
  bool operator==(const DocOutlineItem&) const = default;
};

// Tree order: every top document followed by its children (listing order) one level
// deeper; documents caught in a circle of parents still appear once.
std::vector<DocOutlineItem> list_docs(const std::filesystem::path& hub);

// Puts the document under `parent`, or at the top when it is none or blank.
[[nodiscard]] std::expected<void, std::string> move_doc(const std::filesystem::path& hub, std::string_view name,
                                                        const std::optional<std::string>& parent);

// The document's parent, child links, id, pin and expiry follow it to its new name.
void rename_doc_metadata(const std::filesystem::path& hub, std::string_view old_name, std::string_view new_name);

// Pinned: never expires. Unpinned: expires `now_ms` plus 14 days.
[[nodiscard]] std::expected<DocExpiry, std::string> set_doc_expiry(const std::filesystem::path& hub,
                                                                   std::string_view name, bool pinned,
                                                                   std::int64_t now_ms);

// Moves every unpinned document due at or before `now_ms` to the trash and drops its
// tree entries; answers the names trashed.
std::vector<std::string> delete_expired_docs(const std::filesystem::path& hub, std::int64_t now_ms);

struct SweptDoc {
  std::string hub;   // the hub folder's name
  std::string name;  // the document trashed
  bool operator==(const SweptDoc&) const = default;
};
// The expiry pass over every hub of the data folder, run hourly by the desktop's timer.
std::vector<SweptDoc> sweep_expired_docs(const std::filesystem::path& data, std::int64_t now_ms);

}  // namespace bm::hub
