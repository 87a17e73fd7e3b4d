#pragma once
// Helpers the workflow tests share: fixture files from the source tree, whole-file
// reads and writes, and the app log.
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::workflow::test {

// A file under core/tests/workflow/fixtures in the source tree (BM_SOURCE_DIR).
std::filesystem::path fixture(std::string_view name);
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);
// The app log so far.
std::string app_log();
// How often `needle` occurs in `text`.
std::size_t count_of(std::string_view text, std::string_view needle);

}  // namespace bm::workflow::test
