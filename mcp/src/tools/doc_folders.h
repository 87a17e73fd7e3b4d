#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mcp {

// Document name -> the document it sits under, for existing documents only.
std::map<std::string, std::string> read_doc_parents(const std::filesystem::path& hub);

// Files the document under the parent, or at the top without one.
[[nodiscard]] std::expected<void, std::string> set_doc_parent(const std::filesystem::path& hub, std::string_view name,
                                                              const std::optional<std::string>& parent);

// A top-level document with documents under it, which a new document could go under.
struct FolderCandidate {
  std::string name;
  std::string text;
  std::vector<std::string> children;  // byte order
};
std::vector<FolderCandidate> doc_folder_candidates(const std::filesystem::path& hub, std::string_view name);

// The folder a name fits: one clearly best, one or two about as good, or none.
struct FolderChoice {
  enum class Kind { one, several, none } kind = Kind::none;
  std::vector<std::string> names;  // best first
};
FolderChoice pick_folder(std::string_view name, const std::vector<FolderCandidate>& candidates);

// Files a new top-level document under the folder it fits and links it there; the
// note for the agent's reply (empty when there are no folders).
[[nodiscard]] std::expected<std::string, std::string> file_new_doc(const std::filesystem::path& hub,
                                                                   std::string_view name);
// For a renamed document at the top: the folder it would fit, as a note; nothing moves.
std::string offer_folder_for_renamed(const std::filesystem::path& hub, std::string_view name);

}  // namespace bm::mcp
