/*
 * Resolves a path on disk as far as it exists and adds the rest by name.
 */
#include "system/lenient_path.h"

#include <vector>

namespace bm::system {
namespace fs = std::filesystem;

fs::path canonicalize_lenient(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path normal = absolute.lexically_normal();
  // A trailing separator leaves an empty last component; it names the same folder.
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();

  fs::path existing = normal;
  std::vector<fs::path> missing;
  // If only /a exists and links to /x, /a/b/c collects c, then b, and the reverse walk gives
  // /x/b/c. Each round drops one component, so the loop ends at the root.
  while (true) {
    fs::path resolved = fs::canonical(existing, ec);
    if (!ec) {
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
      return resolved;
    }
    if (!existing.has_relative_path()) break;
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  return normal;
}

}  // namespace bm::system
