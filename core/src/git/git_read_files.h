#pragma once
// Small file tests the in-process reader's modules share. Every test turns a failure
// into its conservative answer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::git::read {

// Something is there, links followed.
bool exists_followed(const std::string& path);
// Something is there, a final link not followed.
bool exists_here(const std::string& path);
bool is_regular_followed(const std::string& path);
bool is_folder_followed(const std::string& path);
bool is_folder_here(const std::string& path);

// base + "/" + rest, without doubling a slash.
std::string join(std::string_view base, std::string_view rest);

// 40 lower-case hexadecimal characters.
bool is_object_id(std::string_view text);
// Only A-Z and "_", at least four characters, ending in HEAD.
bool is_pseudo_ref(std::string_view name);

// The entry names of a folder, or nothing when it cannot be listed. `unreadable_entry`
// is set when an entry could not be read; `missing` when the folder is not there.
struct FolderListing {
  std::vector<std::string> names;
  bool unreadable_entry = false;
};
std::optional<FolderListing> list_folder(const std::string& path, bool* missing = nullptr);

// The text trimmed of spaces, tabs, line feeds, form feeds and carriage returns.
std::string_view trim_blanks(std::string_view text);

}  // namespace bm::git::read

namespace bm::git {
// "{size}:{seconds}.{nanoseconds}:{inode}" of the file (links followed), "-" when it
// cannot be looked at.
std::string file_stamp(const std::string& path);
}  // namespace bm::git
