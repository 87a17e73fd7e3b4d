/*
 * Describes one mapped part by its main language, its role and up to three files that stand for
 * it. The judgement rests on folder names, extensions and line counts, not on file text.
 * profile_part must work in order: the role depends on the language, and the ranking of the files
 * depends on whether the role is "test".
 */
#include "git/arch_map/profiles.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>

#include "git/arch_map/links.h"

namespace bm::git::arch_map {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Returns at least one piece even for an empty name, which lets role_of take the last one
// unchecked.
std::vector<std::string> components(const std::string& name) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    auto slash = name.find('/', start);
    pieces.push_back(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return pieces;
    start = slash + 1;
  }
}

bool any_of_names(const std::vector<std::string>& folders, std::initializer_list<std::string_view> names) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
    return std::find(names.begin(), names.end(), f) != names.end();
  });
}

bool one_of(const std::string& word, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// The first rule that matches decides, so their order is a ranking: "server/tests" is "test" and
// "api/ui" is "api". Moving a rule changes the role of parts that fit several.
std::string role_of(const std::string& name, const std::string& lang, const std::vector<const SourceFile*>& files) {
  auto lower = ascii_lower(name);
  auto folders = components(lower);
  const auto& last = folders.back();
  std::uint64_t tests = 0;
  for (const auto* f : files)
    if (is_test_path(f->path)) ++tests;
  // A part is also a test part when at least 70 percent of its files are tests: 7 of 10 passes (70
  // >= 70), 2 of 3 does not (20 >= 21). Without the check for an empty list, a part with no files
  // would pass as 0 >= 0.
  if (one_of(last, {"e2e", "test", "spec", "tests", "webtests", "__tests__"}) ||
      lower.find("webtests") != std::string::npos || (!files.empty() && tests * 10 >= files.size() * 7))
    return "test";
  if (any_of_names(folders, {"ios", "android", "mobile"}) || lang == "Kotlin" || lang == "Swift" ||
      lower.starts_with("sources/"))
    return "mobile";
  if (any_of_names(folders, {"mcp", "api", "rpc", "server", "routes", "gateway", "handlers", "commands",
                             backend_folder_name}))
    return "api";
  if (any_of_names(folders, {"ui", "web", "views", "pages", "client", "frontend", "components"}) ||
      std::any_of(files.begin(), files.end(), [](const SourceFile* f) { return f->ext == "tsx" || f->ext == "jsx"; }))
    return "ui";
  if (any_of_names(folders, {"cli", "bin", "zor", "bench", "tools", "scripts"})) return "tool";
  if (any_of_names(folders, {"db", "sql", "data", "sync", "store", "vault", "cache", "storage", "migrations"}))
    return "data";
  // Only the last folder counts here, unlike in the rules above, so being below "core" is not
  // enough: "core/net" can still end as "service".
  if (one_of(last, {"core", "lib", "base", "kernel", "system", "engine", "shared", "common"}) || name == "(root)")
    return "core";
  return "service";
}

std::string file_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string language_of_extension(std::string_view ext) {
  static const std::map<std::string_view, std::string_view> table = {
      {"c", "C"},          {"h", "C"},        {"cc", "C++"},        {"cpp", "C++"},       {"cs", "C#"},
      {"go", "Go"},        {"java", "Java"},  {"js", "JavaScript"}, {"jsx", "JavaScript"}, {"mjs", "JavaScript"},
      {"kt", "Kotlin"},    {"py", "Python"},  {"rb", "Ruby"},       {"rs", "Rust"},       {"swift", "Swift"},
      {"ts", "TypeScript"}, {"tsx", "TypeScript"}};
  auto it = table.find(ext);
  return std::string(it == table.end() ? std::string_view("Code") : it->second);
}

Node profile_part(const std::string& name, const PartTally& tally, const std::vector<const SourceFile*>& files) {
  Node node;
  node.id = name;
  auto last_slash = name.rfind('/');
  node.label = last_slash == std::string::npos ? name : name.substr(last_slash + 1);
  // The top folder: "core/src/git" gives "core", and a name without a slash is its own group.
  node.group = name.substr(0, name.find('/'));
  node.size = tally.lines;
  node.files = tally.files;

  std::map<std::string, std::uint64_t> weights;
  // A file with no lines still weighs one, so a part made of empty files gets a real language
  // instead of "Code".
  for (const auto* f : files) weights[language_of_extension(f->ext)] += std::max<std::uint64_t>(f->lines, 1);
  std::string lang = "Code";
  std::uint64_t best = 0;
  // The map is in name order, so a strictly greater weight is needed to displace an earlier name.
  for (const auto& [language, weight] : weights)
    if (weight > best) {
      best = weight;
      lang = language;
    }
  node.lang = lang;
  node.role = role_of(name, lang, files);

  std::vector<const SourceFile*> order(files.begin(), files.end());
  const bool test_part = *node.role == "test";
  std::stable_sort(order.begin(), order.end(), [&](const SourceFile* a, const SourceFile* b) {
    // Outside a test part, test files go last however long they are; inside one, length alone
    // ranks them.
    if (!test_part) {
      bool ta = is_test_path(a->path), tb = is_test_path(b->path);
      if (ta != tb) return !ta;
    }
    if (a->lines != b->lines) return a->lines > b->lines;
    // The path settles ties, so the highlights do not depend on the listing order.
    return a->path < b->path;
  });
  std::set<std::string> taken;
  for (const auto* f : order) {
    if (node.highlights.size() == 3) break;
    auto n = file_name(f->path);
    // A file name found in several folders is shown once, and its place goes to the next file in
    // rank.
    if (taken.insert(n).second) node.highlights.push_back(n);
  }
  return node;
}

}  // namespace bm::git::arch_map
