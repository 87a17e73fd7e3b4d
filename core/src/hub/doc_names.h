#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::hub {

// Names of a hub's documents: a document is "<stem>.md" in the hub's docs folder, and
// every comparison of names is made on their composed (NFC) form.

inline constexpr std::size_t kMaxDocStemBytes = 240;

// The text in Unicode composed form (unchanged when it is not valid UTF-8).
std::string nfc(std::string_view text);

// The name trimmed, less a trailing ".md", trimmed again, in composed form.
std::string doc_key(std::string_view name);

// The name made a file stem: trimmed; control characters and " * / : < > ? \ | as "-";
// leading dots and trailing blanks and dots dropped; reserved device names prefixed
// with "_"; cut to 240 bytes on a character boundary. Empty when nothing is left.
std::string short_title(std::string_view name);
// The same stem, and whether it had to be cut to fit.
struct ShortTitle {
  std::string stem;
  bool cut = false;
};
ShortTitle short_title_cut(std::string_view name);

// The file stem of a document name given by a caller (".md" dropped, composed form,
// short_title). A name holding a slash or a backslash, one that starts with a dot, or one
// holding "..", could name a file outside the document's own: it is refused with
// "The document needs a valid name.". Nothing left: "The document needs a name.".
[[nodiscard]] std::expected<std::string, std::string> doc_stem(std::string_view name);

// The document's file: docs/<stem>.md, or the folder's .md file whose stem is the same
// once composed when only that one exists.
[[nodiscard]] std::expected<std::filesystem::path, std::string> doc_path(const std::filesystem::path& hub,
                                                                         std::string_view name);

// The name less a trailing ".md" when it is at least 3 bytes long.
std::string_view without_md_suffix(std::string_view name);

}  // namespace bm::hub
