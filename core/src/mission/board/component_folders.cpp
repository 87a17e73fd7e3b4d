/*
 * Maps paths and check commands to component names by plain text matching, without looking at the
 * disk. Paths are first brought to one spelling and matched against known folders; a change is
 * then widened through a fixed table of affected components. Check commands are split into words,
 * and both package options and path-like words lead to the same component names, so the two sets
 * can be compared.
 */
#include "mission/board/component_folders.h"

#include <sstream>
#include <utility>

namespace bm::mission {

namespace {

// Backslashes are turned first, so that a leading ".\" is stripped as well: ".\desktop\core\a.cpp"
// becomes "desktop/core/a.cpp".
std::string normalized(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  while (out.starts_with("./")) out.erase(0, 2);
  return out;
}

// The slash after the folder name is required, which keeps "desktop/core-base/x" out of
// "desktop/core".
bool at_or_inside(std::string_view path, std::string_view folder) {
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// Rows are looked up once and not followed further: "desktop/core" lists kAppFolder but not
// "desktop/src", which stands in kAppFolder's own row. A component without a row, such as "root",
// affects nothing.
std::vector<std::string_view> affects_row(std::string_view component) {
  if (component == "desktop")
    return {"desktop",     "desktop/core-base", "desktop/core", "desktop/zor",
            "desktop/mcp", kAppFolder,          "desktop/src",  "desktop/webview-host"};
  if (component == "desktop/core" || component == "desktop/core-base")
    return {"desktop/core-base", "desktop/core", "desktop/mcp", kAppFolder};
  if (component == "desktop/zor") return {"desktop/zor", "desktop/mcp", kAppFolder};
  if (component == "desktop/mcp") return {"desktop/mcp", kAppFolder};
  if (component == kAppFolder) return {kAppFolder, "desktop/src"};
  if (component == "desktop/webview-host") return {"desktop/webview-host", kAppFolder};
  if (component == "desktop/src") return {"desktop/src"};
  return {};
}

std::string_view package_component(std::string_view package) {
  static constexpr std::pair<std::string_view, std::string_view> kPackages[] = {
      {"zor", "desktop/zor"},
      {"brindlemor-zor-core", "desktop/zor"},
      {"ze-rev", "desktop/mcp"},
      {"brindlemor-zor", "desktop/mcp"},
      {"bm-core", "desktop/core"},
      {"bm-core-base", "desktop/core-base"},
      {"brindlemor-desktop", kAppFolder},
  };
  for (const auto& [name, component] : kPackages)
    if (name == package) return component;
  return {};
}

}  // namespace

std::string component_of_path(std::string_view raw) {
  std::string path = normalized(raw);
  // core-base before core: "desktop/core-base" does not lie inside "desktop/core".
  for (std::string_view known :
       {std::string_view("desktop/core-base"), std::string_view("desktop/core"), std::string_view("desktop/mcp"),
        std::string_view("desktop/zor"), kAppFolder, std::string_view("desktop/webview-host")})
    if (at_or_inside(path, known)) return std::string(known);
  // The trailing slash matters: "desktop/src-other/x" falls through to "desktop".
  if (path == "desktop/src" || path.starts_with("desktop/src/") || path.starts_with("desktop/scripts/"))
    return "desktop/src";
  if (path.starts_with("desktop/")) return "desktop";
  std::size_t slash = path.find('/');
  // A file at the top, such as "README.md", counts as "root", while "docs/a.md" gives "docs".
  if (slash == std::string::npos) return "root";
  return path.substr(0, slash);
}

std::set<std::string> affected_components(const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const auto& path : paths)
    for (std::string_view component : affects_row(component_of_path(path))) out.emplace(component);
  return out;
}

std::set<std::string> components_named_by_check(std::string_view command) {
  std::vector<std::string> words;
  std::istringstream in{std::string(command)};
  for (std::string word; in >> word;) words.push_back(word);
  std::set<std::string> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // The package name is consumed here so that it is not looked at again as a path. Unknown
    // packages add nothing, and a trailing "-p" falls through to the test below, which drops it.
    if ((word == "-p" || word == "--package") && i + 1 < words.size()) {
      std::string_view component = package_component(words[++i]);
      if (!component.empty()) out.emplace(component);
      continue;
    }
    // Without a slash a word is taken for a program, option or plain argument; web addresses have
    // slashes but name no folder.
    if (word.find('/') == std::string::npos || word.starts_with('-') || word.starts_with("http://") ||
        word.starts_with("https://"))
      continue;
    std::string path = word;
    while (path.starts_with("./")) path.erase(0, 2);
    if (path.starts_with('/') || path.starts_with(".brindlemor/")) continue;
    out.insert(component_of_path(path));
  }
  return out;
}

}  // namespace bm::mission
