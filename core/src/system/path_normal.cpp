#include "system/path_normal.h"

#include <filesystem>

namespace bm::system {

std::string normalize_path(std::string_view path) {
  if (path.empty()) return {};
  std::string out = std::filesystem::path(path).lexically_normal().string();
  // lexically_normal keeps a trailing separator ("a/b/" stays "a/b/"); a folder is the
  // same folder without it.
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace bm::system
