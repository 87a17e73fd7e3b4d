/*
 * Recognises a test build by its executable's name and folder, and derives its log folder from
 * that path. test_logs_dir reads the running program's path once and applies test_logs_dir_for.
 */
#include "system/test_build.h"

#include <optional>
#include <system_error>

namespace bm::system {

std::optional<std::filesystem::path> test_logs_dir_for(const std::filesystem::path& executable) {
  std::string name = executable.filename().string();
  // 17 is the dash plus 16 digits; testing the size first keeps the index in range.
  if (name.size() < 17 || name[name.size() - 17] != '-') return std::nullopt;
  for (std::size_t i = name.size() - 16; i < name.size(); ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  std::filesystem::path folder = executable.parent_path();
  if (folder.filename() != "deps") return std::nullopt;
  // "/b/deps/app-0123456789abcdef" gives "/b/test-logs".
  return folder.parent_path() / "test-logs";
}

const std::optional<std::filesystem::path>& test_logs_dir() {
  static const std::optional<std::filesystem::path> dir = [] {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // A failed read is cached as none too.
    if (error) return std::optional<std::filesystem::path>();
    return test_logs_dir_for(exe);
  }();
  return dir;
}

}  // namespace bm::system
