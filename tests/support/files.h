#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace bm::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);
// The whole file as bytes; throws when it cannot be read, so that a missing file fails
// the test instead of reading as empty.
std::string read_existing(const std::filesystem::path& path);
// Writes the bytes as the whole file, making its folders first; throws when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Writes the file as write_file does and makes it executable (0755).
void write_executable(const std::filesystem::path& path, std::string_view bytes);
// Every entry below the root by its relative path: a file's bytes, a link's "-> target",
// a folder's "<dir>"; empty when the root is not there. Two snapshots compared show that
// a refusal left everything as it was.
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root);
// A path in the source tree, from the folder ctest names in BM_SOURCE_DIR; throws when
// it is not set.
std::filesystem::path source_path(std::string_view relative);

}  // namespace bm::testing
