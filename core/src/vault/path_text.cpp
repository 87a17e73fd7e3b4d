/*
 * Splits a path into an optional prefix and its parts, resolves "." and "..", and joins the parts
 * with single slashes, so that different spellings compare equal.
 */
#include "vault/path_text.h"

#include <vector>

#include "system/text.h"

namespace bm::vault {

std::string project_path_text(std::string_view path) {
  std::string text(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string prefix;
  std::string_view rest = text;
  // "\\?\C:\x" becomes "C:/x", and "\\?\UNC\srv\s" becomes "//srv/s".
  if (rest.starts_with("//?/")) {
    rest.remove_prefix(4);
    if (rest.size() >= 4 && system::to_lower_ascii(rest.substr(0, 4)) == "unc/") {
      prefix = "//";
      rest.remove_prefix(4);
    }
  } else if (rest.size() >= 3 && rest.starts_with("//") && rest[2] != '/') {
    prefix = "//";
    rest.remove_prefix(2);
  } else if (rest.starts_with('/')) {
    prefix = "/";
    rest.remove_prefix(1);
  }
  std::vector<std::string_view> kept;
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      // At the top there is nothing to drop, so both "/../a" and "/a" give "/a", and "../a" gives
      // "a".
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out = prefix;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

bool same_project_path(std::string_view a, std::string_view b) { return project_path_text(a) == project_path_text(b); }

}  // namespace bm::vault
