#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace bm::hub {

// docs/.tree.json: what the document files do not carry. Names are in composed form
// once read; maps and the pin set are ordered by the bytes of the names.
struct DocTreeFile {
  std::map<std::string, std::string> parents;             // document -> parent
  std::optional<std::map<std::string, std::string>> ids;  // absent is not empty
  std::set<std::string> pinned;
  std::map<std::string, std::int64_t> expires_at;  // milliseconds since 1970
  bool operator==(const DocTreeFile&) const = default;
};

inline constexpr std::int64_t kDocLifetimeMs = 1'209'600'000;  // 14 days

// The tree file of the hub; unreadable or malformed reads as the empty record.
DocTreeFile read_doc_tree(const std::filesystem::path& hub);
// Replaces the tree file whole; the system's error text on failure.
[[nodiscard]] std::expected<void, std::string> save_doc_tree(const std::filesystem::path& hub, const DocTreeFile& tree);

using DocParents = std::unordered_map<std::string, std::string>;
// The parent links whose both names are listed documents and differ.
DocParents effective_doc_parents(const DocTreeFile& tree, const std::unordered_set<std::string>& names);
// Every name below `key` (children, their children, ...).
std::unordered_set<std::string> doc_descendants(const DocParents& parents, const std::string& key);

struct DocExpiry {
  bool pinned = false;
  std::optional<std::int64_t> expires_at;  // absent exactly when pinned
  bool operator==(const DocExpiry&) const = default;
};
DocExpiry doc_expiry_state(std::string_view name, std::int64_t modified, const std::set<std::string>& pinned,
                           const std::map<std::string, std::int64_t>& expires_at);

// a + b held at the largest signed 64-bit value.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
// Milliseconds since 1970; 0 when the clock reads earlier.
std::int64_t now_millis();

}  // namespace bm::hub
