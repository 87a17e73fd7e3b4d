#pragma once
#include <filesystem>
#include <string>

namespace bm::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace bm::testing
