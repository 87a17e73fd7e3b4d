#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::hub {

// Reading, writing and renaming one document of a hub. Writes go through a hidden
// temporary file renamed over the document, so a reader never sees half a document.

inline constexpr std::size_t kMaxDocBytes = 1'000'000;

// The document's text, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::expected<std::string, std::string> read_doc(const std::filesystem::path& hub, std::string_view name);

// Replaces the document whole (creating the docs folder); logs the save and records the
// app event "doc.written". `author` may be empty.
[[nodiscard]] std::expected<void, std::string> write_doc(const std::filesystem::path& hub, std::string_view name,
                                                         std::string_view text, std::string_view author);

// Renames the document and carries its tree entries over; answers the cleaned new name.
[[nodiscard]] std::expected<std::string, std::string> rename_hub_doc(const std::filesystem::path& hub,
                                                                     std::string_view name, std::string_view to);

// "doc:" and the document's id from the tree file, else "doc:" and the composed name.
std::string doc_reference(const std::filesystem::path& hub, std::string_view name);

}  // namespace bm::hub
