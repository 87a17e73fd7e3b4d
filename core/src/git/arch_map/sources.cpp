/*
 * Finds the source files git tracks, counts their lines and groups them into parts named after
 * their folders. Listing filters by folder and extension and keeps the text of small files.
 * Dividing then tallies lines per part and repeatedly marks the largest oversized part for
 * splitting, which makes the path-to-part mapping go one folder deeper there. Names of parts
 * depend on that split set, so callers must pass the finished set to get the same names.
 */
#include "git/arch_map/sources.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "git/runner.h"

namespace bm::git::arch_map {
namespace {

namespace fs = std::filesystem;

// Compared with whole folder names and case-sensitively: "build" is skipped, "builder" and "Build"
// are not.
constexpr std::array<std::string_view, 14> skipped_folders = {
    "gen", "dist", "Pods", ".git", "venv", "build", ".venv", "target", ".build", "vendor",
    "third_party", "__pycache__", "DerivedData", "node_modules"};

constexpr std::array<std::string_view, 17> source_extensions = {
    "c", "h", "rs", "ts", "js", "py", "go", "kt", "cc", "cs", "rb", "tsx", "jsx", "mjs", "cpp", "java", "swift"};

// The result has at least one piece, even for an empty path, and part_of_path relies on this when
// it subtracts one. "a/b.c" gives "a" and "b.c".
std::vector<std::string_view> split_slash(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(path.substr(start));
      return pieces;
    }
    pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// The last piece is the file name and is not tested, so ".setup.py" stays while ".ci/setup.py" is
// skipped.
bool skipped_by_folders(std::string_view path) {
  auto pieces = split_slash(path);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto folder = pieces[i];
    if (!folder.empty() && folder.front() == '.') return true;
    if (std::find(skipped_folders.begin(), skipped_folders.end(), folder) != skipped_folders.end()) return true;
  }
  return false;
}

}  // namespace

// Decodes each sequence to its code point, then checks the value. E2 82 AC starts with 2, becomes
// 0x82 and then 0x20AC, which is accepted. C0 80 decodes to 0, too small for two bytes, and is
// refused.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the text is invalid.
      if (i + k >= s.size()) return false;
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += n + 1;
  }
  return true;
}

namespace {

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Counts the pieces of a path, so "src/git" gives 2. For a file path the name is one of them, and
// callers subtract it.
std::size_t folder_count(std::string_view name) {
  return static_cast<std::size_t>(std::count(name.begin(), name.end(), '/')) + 1;
}

std::map<std::string, PartTally> tally(const std::vector<SourceFile>& files, const SplitSet& split) {
  std::map<std::string, PartTally> tallies;
  for (const auto& file : files) {
    auto& t = tallies[part_of_path(file.path, &split)];
    t.lines += file.lines;
    t.files += 1;
  }
  return tallies;
}

// A part worth splitting holds over 18% of all lines and has files in deeper folders.
bool part_needs_split(const std::string& name, const PartTally& t, std::uint64_t total,
                      const std::vector<SourceFile>& files) {
  // The caller passes a total of at least 1, so this never divides by zero. The limit itself does
  // not qualify: of 1000 lines, 180 are too few and 181 enough.
  if (static_cast<double>(t.lines) / static_cast<double>(total) <= 0.18) return false;
  // The closing slash keeps "src/app" from matching files under "src/apple".
  auto prefix = name + "/";
  auto components = folder_count(name);
  return std::any_of(files.begin(), files.end(), [&](const SourceFile& f) {
    return f.path.starts_with(prefix) && folder_count(f.path) - 1 > components;
  });
}

}  // namespace

std::uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? feeds : feeds + 1;
}

std::vector<SourceFile> list_source_files(const fs::path& repo) {
  std::vector<SourceFile> files;
  // With -z the names come unquoted and end in NUL, so spaces, line feeds and non-ASCII bytes
  // arrive as they are.
  auto listed = run_git({"ls-files", "-z"}, repo);
  if (!listed.ok) return files;
  std::string_view out = listed.stdout_text;
  std::size_t start = 0;
  while (start <= out.size()) {
    auto nul = out.find('\0', start);
    auto piece = out.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
    // Going past the end stops the loop. After a final NUL, start equals the size and one empty
    // piece follows, which is skipped.
    start = nul == std::string_view::npos ? out.size() + 1 : nul + 1;
    if (piece.empty()) continue;
    if (skipped_by_folders(piece)) continue;
    // The last dot may sit in a folder name: "v1.2/Makefile" yields "2/Makefile", which matches no
    // extension and drops out.
    auto dot = piece.rfind('.');
    if (dot == std::string_view::npos) continue;
    auto ext = piece.substr(dot + 1);
    if (std::find(source_extensions.begin(), source_extensions.end(), ext) == source_extensions.end()) continue;
    std::error_code ec;
    auto full = repo / fs::path(std::string(piece));
    // Tracked files deleted from the work tree fail here, as do submodule entries, which are
    // folders.
    if (!fs::is_regular_file(full, ec)) continue;  // follows links
    auto size = fs::file_size(full, ec);
    if (ec) continue;
    SourceFile file{std::string(piece), std::string(ext), std::nullopt, 0};
    // A small file that cannot be read or is not UTF-8 stays in the list, with no text and 0
    // lines.
    if (size <= max_read_bytes) {
      auto bytes = read_whole(full);
      if (bytes && valid_utf8(*bytes)) {
        file.lines = count_lines(*bytes);
        file.text = std::move(*bytes);
      }
    } else {
      // A file of 1,000,000 bytes is taken as 25,000 lines.
      file.lines = size / 40;
    }
    files.push_back(std::move(file));
  }
  return files;
}

// Names a part after at most two leading folders, going deeper only while the name so far is in
// the split set. "src/git/x/y.c" belongs to "src/git", and to "src/git/x" once "src/git" is split.
// Files without a folder share "(root)".
std::string part_of_path(std::string_view path, const SplitSet* split) {
  auto pieces = split_slash(path);
  auto folders = pieces.size() - 1;
  if (folders == 0) return "(root)";
  auto join = [&](std::size_t d) {
    std::string name(pieces[0]);
    for (std::size_t i = 1; i < d; ++i) {
      name += '/';
      name += pieces[i];
    }
    return name;
  };
  std::size_t depth = std::min<std::size_t>(folders, 2);
  if (folders > 2 && split) {
    while (depth < folders && split->contains(join(depth))) ++depth;
  }
  return join(depth);
}

PartDivision divide_into_parts(const std::vector<SourceFile>& files) {
  std::uint64_t total_lines = 0;
  for (const auto& f : files) total_lines += f.lines;
  // Keeps the share computed in part_needs_split defined when no file has lines.
  auto total = std::max<std::uint64_t>(total_lines, 1);
  PartDivision division;
  int additions = 0;
  for (int pass = 0; pass < 16; ++pass) {
    division.tallies = tally(files, division.split);
    // Points at a key of the current tallies, so it has to be used before the next pass replaces
    // them; insert copies the name.
    const std::string* chosen = nullptr;
    std::uint64_t chosen_lines = 0;
    for (const auto& [name, t] : division.tallies) {
      if (!part_needs_split(name, t, total, files)) continue;
      // The strict comparison leaves a tie with the first name in map order, which keeps the
      // division the same from run to run.
      if (!chosen || t.lines > chosen_lines) {
        chosen = &name;
        chosen_lines = t.lines;
      }
    }
    if (!chosen) break;
    division.split.insert(*chosen);
    if (++additions == 16) {
      // The last insertion came after this pass's tally, so the tallies are taken again to match
      // the final split set.
      division.tallies = tally(files, division.split);
      break;
    }
  }
  for (const auto& [name, t] : division.tallies) division.mapped.push_back({name, t});
  std::sort(division.mapped.begin(), division.mapped.end(), [](const MappedPart& a, const MappedPart& b) {
    if (a.tally.lines != b.tally.lines) return a.tally.lines > b.tally.lines;
    return a.name < b.name;
  });
  // Sorting first means the parts with the fewest lines are cut. They stay in tallies, which holds
  // the full division.
  if (division.mapped.size() > max_mapped_parts) division.mapped.resize(max_mapped_parts);
  return division;
}

// Lowercases ASCII letters only, so "Login.Test.ts" matches ".test." whatever the locale. The
// first list may match anywhere in the path, the second only at its end.
bool is_test_path(std::string_view path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
  std::string_view p = lower;
  for (auto piece : {".test.", ".spec.", "tests.swift", "/tests/", "/__tests__/"})
    if (p.find(piece) != std::string_view::npos) return true;
  for (auto end : {"_test.rs", "_tests.rs", "_test.go", "_test.py"})
    if (p.ends_with(end)) return true;
  return false;
}

}  // namespace bm::git::arch_map
