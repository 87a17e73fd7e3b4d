#pragma once
#include <filesystem>

namespace bm::system {

// A hidden temporary path beside `path` for a write that ends with a rename over it:
// ".<file name>.<pid>.<n>.tmp", where n counts the calls of this process, so two
// calls never give the same path. Creates nothing and cannot fail.
std::filesystem::path temp_path_beside(const std::filesystem::path& path);

}  // namespace bm::system
