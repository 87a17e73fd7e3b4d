/*
 * Resolves a path that may not exist yet by walking up until an ancestor can be made canonical.
 */
#include "mission/adversary/adversary_scratch.h"

#include <system_error>
#include <vector>

#include "system/paths.h"

namespace bm::mission {

namespace fs = std::filesystem;

fs::path canonicalize_existing_prefix(const fs::path& path) {
  fs::path current = system::strip_verbatim_prefix(path);
  std::vector<fs::path> missing;
  while (true) {
    std::error_code ec;
    fs::path resolved = fs::canonical(current, ec);
    if (!ec) {
      fs::path out = system::strip_verbatim_prefix(resolved);
      // Names were collected from the leaf up, so they go back in reverse: for `/a/b/c` with only
      // `/a` present, `c`, `b` become `b/c`.
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
      return out;
    }
    fs::path name = current.filename();
    if (name.empty() || name == "." || name == ".." || !current.has_parent_path() || current.parent_path() == current)
      break;
    missing.push_back(name);
    current = current.parent_path();
  }
  return system::strip_verbatim_prefix(path);
}

}  // namespace bm::mission
