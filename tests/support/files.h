#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);
// Writes the bytes as the whole file, making its folders first; throws when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace bm::testing
