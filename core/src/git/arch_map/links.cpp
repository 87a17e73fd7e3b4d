/*
 * Finds references between the parts of a repository by plain text search, without parsing, so a
 * match inside a comment or string counts too. link_parts first builds lookup tables from file
 * paths, folder names, Rust modules and Cargo packages to parts. It then scans each file's text by
 * the habits of its language and asks the tables which part a found word or path means. The hits
 * are summed for each ordered pair of parts and become the edges, cut to a fixed number.
 */
#include "git/arch_map/links.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "git/runner.h"

namespace bm::git::arch_map {
namespace {

namespace fs = std::filesystem;

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string last_component(const std::string& name) {
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string join(const std::string& dir, std::string_view rest) {
  return dir.empty() ? std::string(rest) : dir + "/" + std::string(rest);
}

// A name seen for two parts is ambiguous and answers nothing.
class UniqueMap {
 public:
  void add(const std::string& key, const std::string& part) {
    auto [it, fresh] = m_map.try_emplace(key, part);
    // An ambiguous key stays in the map with an empty value, so a later add cannot revive it. With
    // "a/core" and then "b/core" added under "core", the value is emptied, and adding "a/core"
    // again changes nothing.
    if (!fresh && it->second && *it->second != part) it->second.reset();
  }
  const std::string* find(const std::string& key) const {
    auto it = m_map.find(key);
    return it == m_map.end() || !it->second ? nullptr : &*it->second;
  }

 private:
  std::unordered_map<std::string, std::optional<std::string>> m_map;
};

// The name other Rust code uses for the file: "src/git/runner.rs" gives "runner", while
// "src/git/mod.rs" takes its folder's name, "git". A "main.rs" at the top gives an empty name,
// which is never looked up because words_after returns no empty words.
std::string rust_module_name(const std::string& path) {
  auto name = last_component(path);
  auto dot = name.rfind('.');
  auto stem = dot == 0 || dot == std::string::npos ? name : name.substr(0, dot);
  if (stem == "main" || stem == "mod" || stem == "lib") return last_component(folder_of(path));
  return stem;
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::string strip_quotes(std::string s, char q) {
  if (s.size() >= 2 && s.front() == q && s.back() == q) return s.substr(1, s.size() - 2);
  return s;
}

// Reads the manifest line by line and takes the name only inside the [package] section, since
// other sections such as [[bin]] hold a "name" of their own. An empty value is passed over and the
// search goes on.
std::optional<std::string> cargo_package_name(std::string_view text) {
  bool in_package = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    auto line = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // One past the end stops the loop; a start equal to the size still stands for a last, empty
    // line.
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.starts_with("[")) {
      in_package = line == "[package]";
      continue;
    }
    if (!in_package || !line.starts_with("name")) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto value = strip_quotes(strip_quotes(trim(std::string_view(line).substr(eq + 1)), '"'), '\'');
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts matches that do not overlap. The needle must not be empty, as the search would then never
// move forward.
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The specifiers of web imports that start with ".", for one quote form of a pattern.
void relative_specifiers(std::string_view text, std::string_view pattern, char quote, std::vector<std::string>& out) {
  std::size_t from = 0;
  while (true) {
    auto at = text.find(pattern, from);
    if (at == std::string_view::npos) return;
    auto begin = at + pattern.size();
    auto close = text.find(quote, begin);
    if (close == std::string_view::npos) return;
    auto spec = text.substr(begin, close - begin);
    // Only "./x" and "../x" forms can be resolved against the importing file's folder; a bare
    // package name such as "react" is dropped.
    if (!spec.empty() && spec.front() == '.') out.emplace_back(spec);
    // Going on after the closing quote keeps the specifier's own text from being searched.
    from = close + 1;
  }
}

}  // namespace

std::vector<std::string> words_after(std::string_view text, std::string_view pattern) {
  std::vector<std::string> words;
  // An empty pattern matches everywhere without moving the search on, so the loop below would not
  // end.
  if (pattern.empty()) return words;
  std::size_t from = 0;
  while (true) {
    auto at = text.find(pattern, from);
    if (at == std::string_view::npos) return words;
    auto begin = at + pattern.size();
    auto end = begin;
    while (end < text.size() && word_char(text[end])) ++end;
    if (end > begin) words.emplace_back(text.substr(begin, end - begin));
    // The search resumes after the word, so only the first segment of a path is taken:
    // "crate::git::runner" with the pattern "crate::" yields "git".
    from = end;
  }
}

std::string resolve_joined(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    start = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A ".." with nothing before it is dropped, so the result never climbs above the repository
      // root: "a/../../b" becomes "b".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(piece);
  }
  std::string out;
  for (auto piece : kept) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

std::vector<Edge> link_parts(const fs::path& repo, const std::vector<SourceFile>& files, const SplitSet& split,
                             const std::vector<MappedPart>& mapped) {
  std::set<std::string> mapped_names;
  for (const auto& m : mapped) mapped_names.insert(m.name);

  std::unordered_map<std::string, std::string> path_map;
  for (const auto& f : files) path_map.emplace(f.path, part_of_path(f.path, &split));

  UniqueMap name_map;
  // Parts are found by their last folder, so "core/src/git" answers to "git" unless another mapped
  // part ends the same way.
  for (const auto& name : mapped_names) name_map.add(last_component(name), name);

  UniqueMap module_map;
  for (const auto& f : files)
    if (f.path.ends_with(".rs")) module_map.add(rust_module_name(f.path), path_map[f.path]);

  std::vector<std::pair<std::string, std::string>> packages;  // name with "_", its part
  // In a git pathspec "*" also matches slashes, so manifests at any depth are listed. With -z the
  // names come unquoted and end in a NUL. If git fails, the package list stays empty and the other
  // links are still found.
  auto cargo = run_git({"ls-files", "-z", "*Cargo.toml", "Cargo.toml"}, repo);
  if (cargo.ok) {
    std::string_view out = cargo.stdout_text;
    std::size_t start = 0;
    while (start < out.size()) {
      auto nul = out.find('\0', start);
      auto piece = std::string(out.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
      start = nul == std::string_view::npos ? out.size() : nul + 1;
      if (!piece.ends_with("Cargo.toml")) continue;
      auto text = read_text(repo / piece);
      if (!text) continue;
      auto name = cargo_package_name(*text);
      if (!name) continue;
      // Rust code writes a package called "my-crate" as my_crate.
      std::replace(name->begin(), name->end(), '-', '_');
      // The package belongs to the part its src/lib.rs would fall in; whether that file exists is
      // not checked. "crates/net/Cargo.toml" asks for the part of "crates/net/src/lib.rs".
      auto root = join(folder_of(piece), "src/lib.rs");
      auto part = part_of_path(root, &split);
      if (!mapped_names.contains(part)) continue;
      if (std::none_of(packages.begin(), packages.end(), [&](const auto& p) { return p.first == *name; }))
        packages.emplace_back(*name, part);
    }
  }

  std::optional<std::string> backend;
  // The set is in name order, so with several matching folders the same one is chosen on each run.
  for (const auto& name : mapped_names)
    if (name == backend_folder_name || name.ends_with("/" + std::string(backend_folder_name))) {
      backend = name;
      break;
    }

  // Ordered by source and then target part, which gives the edges below their order without a
  // sort.
  std::map<std::pair<std::string, std::string>, std::uint64_t> weights;
  for (const auto& f : files) {
    if (!f.text) continue;
    const auto& own = path_map[f.path];
    if (!mapped_names.contains(own)) continue;
    const std::string_view text = *f.text;
    const auto dir = folder_of(f.path);
    // The single gate for hits: references within the file's own part and to parts that are not on
    // the map are dropped here.
    auto add = [&](const std::string& part, std::uint64_t n = 1) {
      if (part != own && mapped_names.contains(part)) weights[{own, part}] += n;
    };
    auto add_path = [&](const std::string& path) {
      if (auto it = path_map.find(path); it != path_map.end()) add(it->second);
    };
    const auto& ext = f.ext;
    if (ext == "rs") {
      for (auto pattern : {"crate::", "super::", "bm_core::", "bm_core_base::"})
        for (const auto& word : words_after(text, pattern))
          if (const auto* part = module_map.find(word)) add(*part);
      for (const auto& [name, part] : packages)
        if (auto n = count_of(text, name + "::"); n > 0) add(part, n);
    } else if (ext == "py") {
      // "from .util import x" in "app/main.py" asks for "app/util.py". The path must be that of a
      // listed file to count.
      for (const auto& word : words_after(text, "from ."))
        add_path(resolve_joined(join(dir, word + ".py")));
      // Absolute imports have only their first word matched against part folders, so "from core.db
      // import x" asks for "core" and for "x".
      for (auto pattern : {"from ", "import "})
        for (const auto& word : words_after(text, pattern))
          if (const auto* part = name_map.find(word)) add(*part);
    } else if (ext == "go" || ext == "kt" || ext == "java" || ext == "swift") {
      for (const auto& word : words_after(text, "import "))
        if (const auto* part = name_map.find(word)) add(*part);
    } else if (ext == "ts" || ext == "tsx" || ext == "js" || ext == "jsx" || ext == "mjs") {
      std::vector<std::string> specs;
      relative_specifiers(text, "from \"", '"', specs);
      relative_specifiers(text, "from '", '\'', specs);
      relative_specifiers(text, "import(\"", '"', specs);
      relative_specifiers(text, "import('", '\'', specs);
      relative_specifiers(text, "require(\"", '"', specs);
      relative_specifiers(text, "require('", '\'', specs);
      for (const auto& spec : specs) {
        auto base = resolve_joined(join(dir, spec));
        // The specifier as written is tried first, then with each ending; the first listed file
        // wins, so one import adds at most one hit. "./view" in "ui/app.ts" becomes "ui/view" and
        // is tried as "ui/view", "ui/view.ts" and so on.
        for (auto suffix : {"", ".ts", ".tsx", ".js", ".jsx", ".mjs", "/index.ts", "/index.tsx", "/index.js"}) {
          if (auto it = path_map.find(base + suffix); it != path_map.end()) {
            add(it->second);
            break;
          }
        }
      }
      // Front-end code names no back-end file when it calls a command, so the calls and mentions
      // of the bridge package are counted instead. Tests are left out.
      if (backend && own != *backend && !is_test_path(f.path)) {
        auto calls = count_of(text, "invoke(") + count_of(text, "invoke<") + count_of(text, frontend_bridge_prefix);
        if (calls > 0) add(*backend, calls);
      }
    } else if (ext == "c" || ext == "h" || ext == "cc" || ext == "cpp") {
      std::size_t start = 0;
      while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        // Includes in angle brackets are not followed. The offset 10 below is the length of this
        // prefix, opening quote included.
        if (!line.starts_with("#include \"")) continue;
        auto rest = line.substr(10);
        auto close = rest.find('"');
        if (close == std::string_view::npos) continue;
        // The path is taken from the including file's folder alone: "a/b.h" in "src/x.cpp" counts
        // only if "src/a/b.h" is listed.
        add_path(resolve_joined(join(dir, rest.substr(0, close))));
      }
    }
  }

  std::vector<Edge> edges;
  for (const auto& [key, weight] : weights) edges.push_back({key.first, key.second, weight});
  if (edges.size() > max_links) {
    // The stable sort keeps name order among equal weights, so which links survive the cut does
    // not vary between runs.
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.weight > b.weight; });
    edges.resize(max_links);
    // Name order is restored because edge lists are compared element by element when a new scan is
    // checked against the stored map.
    std::sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return std::tie(a.from, a.to) < std::tie(b.from, b.to); });
  }
  return edges;
}

}  // namespace bm::git::arch_map
