#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::mcp {

// The companion's operations on a hub's documents (<hub>/docs/<stem>.md with the side
// files .tree.json and .comments.json). They hold nothing between calls: the desktop
// program changes the same files at any time.

inline constexpr std::size_t kMaxDocTextBytes = 1'000'000;

// The documents' names (composed form), newest modification first; equal times keep
// the folder's order. A folder that cannot be opened lists none.
std::vector<std::string> list_doc_files(const std::filesystem::path& hub);

// The tree file as an object with its names composed; missing or unreadable is {}.
Json load_doc_tree(const std::filesystem::path& hub);

// "doc:" and the document's id, giving it one first when it has none; nothing for a
// name that is no document or when the tree cannot be written.
std::optional<std::string> doc_reference(const std::filesystem::path& hub, std::string_view name);

// The ids of the listed documents, giving one to each that has none in one write of
// the tree; the tree's write error when that fails.
[[nodiscard]] std::expected<std::map<std::string, std::string>, std::string> assign_doc_ids(
    const std::filesystem::path& hub, const std::vector<std::string>& names);

// The name a "doc:<id>" reference stands for (logged), else the name as given.
std::string resolve_doc_ref(const std::filesystem::path& hub, std::string_view name);

struct DocPath {
  std::filesystem::path path;
  bool cut = false;  // the name was too long for a file name and was shortened
};

// The file that holds, or will hold, the document; older file names are still found.
[[nodiscard]] std::expected<DocPath, std::string> resolve_doc_path(const std::filesystem::path& hub,
                                                                   std::string_view name);

[[nodiscard]] std::expected<std::string, std::string> read_doc(const std::filesystem::path& hub,
                                                               std::string_view name);

// Creates the document or replaces its whole text through a temporary file and a rename.
[[nodiscard]] std::expected<DocPath, std::string> save_doc(const std::filesystem::path& hub, std::string_view name,
                                                           std::string_view text);

// Moves the document with every document under it, their tree entries, comments and
// mission links to the other hub; the moved names, the document first.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> move_doc_to_project(
    const std::filesystem::path& source, std::string_view name, const std::filesystem::path& target);

// The distinct documents a text links to with [[Name]] or [[Name|label]], in order.
std::vector<std::string> wiki_links(std::string_view text);

// "shop-1a2b3c4d" -> "shop": the last "-" and exactly eight characters after it go.
std::string strip_hash_suffix(std::string_view text);

// Whether the hub folder is the project a caller named (`wanted` trimmed and lower-cased).
bool project_name_matches(std::string_view hub_folder_name, std::string_view wanted);

struct JsonRecordCreated {
  std::string stem;
  double created = 0;
  bool operator==(const JsonRecordCreated&) const = default;
};
// For the JSON files among the entries, their stems and `created` numbers.
std::vector<JsonRecordCreated> list_json_records_created(const std::vector<std::filesystem::path>& entries);

// The comments file: document name -> its comment objects, names in byte order.
using DocCommentMap = std::map<std::string, std::vector<Json>>;
DocCommentMap read_doc_comments(const std::filesystem::path& hub);

// The open comments of a document as doc_read shows them; empty when there are none.
std::string open_comments_text(const std::filesystem::path& hub, std::string_view name);

inline constexpr std::size_t kMaxDocCommentChars = 4000;
inline constexpr std::size_t kMaxDocQuoteChars = 1000;

// Adds a reply to the document's comment and opens the comment again.
[[nodiscard]] std::expected<void, std::string> reply_to_doc_comment(const std::filesystem::path& hub,
                                                                    std::string_view name, std::string_view id,
                                                                    std::string_view author, std::string_view text);
// Marks the document's comment resolved.
[[nodiscard]] std::expected<void, std::string> resolve_doc_comment(const std::filesystem::path& hub,
                                                                   std::string_view name, std::string_view id);
// A new open comment on the exact words `quote` of the document; its id.
[[nodiscard]] std::expected<std::string, std::string> add_doc_comment(const std::filesystem::path& hub,
                                                                      std::string_view name, std::string_view quote,
                                                                      std::string_view author, std::string_view text);

// Gives the document a new name: its file, its own title line, the [[links]] in the
// other documents, its place in the tree, its comments and mission links follow, and
// doc-moves.jsonl tells the desktop program. The document's path afterwards.
[[nodiscard]] std::expected<std::filesystem::path, std::string> rename_document(const std::filesystem::path& hub,
                                                                                std::string_view old_name,
                                                                                std::string_view new_name);
// Appends [old, new] to the hub's doc-moves.jsonl; a failure is only logged.
void leave_doc_move(const std::filesystem::path& hub, std::string_view old_key, std::string_view new_key);

// Every document under `key`, at any depth, by the tree's parent links.
std::set<std::string> doc_descendants(const std::filesystem::path& hub, std::string_view key);

}  // namespace bm::mcp
