#include "git/path_forms.h"

#include <vector>

#include "git/output.h"

namespace bm::git {

std::string lexical_path_text(std::string_view text) {
  std::string s(text);
  bool network = false;
  for (std::string_view prefix : {"\\\\?\\UNC\\", "//?/UNC/"}) {
    if (s.starts_with(prefix)) {
      s = s.substr(prefix.size());
      network = true;
      break;
    }
  }
  if (!network)
    for (std::string_view prefix : {"\\\\?\\", "//?/"})
      if (s.starts_with(prefix)) {
        s = s.substr(prefix.size());
        break;
      }
  for (auto& c : s)
    if (c == '\\') c = '/';
  std::vector<std::string> kept;
  size_t start = 0;
  bool first = true;
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(start, end - start);
    if (part.empty()) {
      if (first) kept.push_back(part);  // the leading one marks an absolute path
    } else if (part == ".") {
    } else if (part == ".." && kept.size() >= 2) {
      kept.pop_back();
    } else {
      kept.push_back(part);
    }
    first = false;
    start = end + 1;
  }
  std::string joined = join_texts(kept, "/");
  if (network) {
    size_t i = 0;
    while (i < joined.size() && joined[i] == '/') ++i;
    return "//" + joined.substr(i);
  }
  if (joined.empty()) return "/";
  return joined;
}

std::string canonical_parent_text(const std::filesystem::path& path) {
  std::error_code ec;
  auto parent = path.parent_path();
  if (parent.empty()) parent = ".";
  auto real = std::filesystem::canonical(parent, ec);
  if (ec) return path.string();
  return (real / path.filename()).string();
}

}  // namespace bm::git
