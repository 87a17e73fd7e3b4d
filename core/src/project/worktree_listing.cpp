/*
 * Turns one worktree folder into a sorted tree, a list of names to search, a label and the diff of
 * a single file. For the names and the diff git is asked first and the file system stands in: a
 * walk when the listing fails, the file's own text as added lines when no diff says anything. The
 * helpers bound that work by depth, by count or by bytes. Nothing is kept between calls, so an
 * answer holds only for the moment it was made.
 */
#include "project/worktree_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>
#include <set>

#include "git/runner.h"
#include "project/tree_listing.h"
#include "system/log.h"
#include "system/text.h"
#include "system/posix.h"

namespace bm::project {

namespace fs = std::filesystem;

namespace {

// Empty pieces are dropped and a last piece without its NUL is kept: "a\0\0b" gives "a" and "b".
std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) names.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool skipped_in_walk(const std::string& name) {
  return name.starts_with('.') || name == "dist" || name == "build" || name == "target" || name == "node_modules";
}

// Regular files (and, when asked, folders with a "/") below the folder, 8 levels deep.
void walk(const fs::path& root, const fs::path& folder, const std::string& prefix, int depth, bool folders,
          std::size_t limit, std::vector<std::string>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // An error ends the loop and keeps what was gathered, so an unreadable folder counts as empty.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (out.size() >= limit) return;
    std::string name = entry.path().filename().string();
    if (skipped_in_walk(name)) continue;
    // The status is the link's own, so a symbolic link is neither file nor folder here; it is left
    // out and cannot lead the walk in a circle.
    auto status = entry.symlink_status(ec);
    if (ec) continue;
    if (fs::is_regular_file(status)) {
      out.push_back(prefix + name);
    } else if (fs::is_directory(status) && depth < 8) {
      if (folders) out.push_back(prefix + name + "/");
      walk(root, entry.path(), prefix + name + "/", depth + 1, folders, limit, out);
    }
  }
}

std::string cut_to_limit(std::string text) {
  constexpr size_t kLimit = 65'536;
  if (text.size() <= kLimit) return text;
  // The marker comes on top of the limit, so a cut text can be slightly longer than 65,536 bytes.
  std::string cut(system::utf8_prefix(text, kLimit));
  cut += "\n... (truncated)\n";
  return cut;
}

std::string read_prefix(const fs::path& file, size_t max) {
  std::string bytes;
  auto fd = system::posix::open(file, O_RDONLY);
  if (!fd) return bytes;
  bytes.resize(max);
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the buffer is full, the file
  // ends or an error stops it; what was read by then is returned.
  while (got < max) {
    ssize_t n = ::read(fd->get(), bytes.data() + got, max - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::vector<std::string> list_worktree_files(const fs::path& folder, std::size_t limit) {
  TreeListing listing = list_tree(folder, limit);
  // The pane marks a submodule by "//" and is given every folder on the way.
  std::set<std::string> shown;
  for (const auto& entry : listing.entries) {
    std::string path = entry;
    bool is_folder = path.ends_with('/');
    if (is_folder) path.pop_back();
    // Adds the folders above the entry: "src/ui/a.cpp" brings in "src/" and "src/ui/". The set
    // absorbs the repeats from neighbouring files and keeps the result sorted.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string parent = path.substr(0, slash);
      // A submodule gets its "//" form from its own entry, so adding the parent here would show it
      // twice, as "lib/" and "lib//".
      if (!listing.submodules.contains(parent)) shown.insert(parent + "/");
    }
    if (is_folder && listing.submodules.contains(path)) shown.insert(path + "//");
    else shown.insert(entry);
  }
  return {shown.begin(), shown.end()};
}

std::vector<std::string> list_files_for_search(const fs::path& folder, std::size_t limit) {
  std::vector<std::string> names;
  auto listed = git::run_git({"ls-files", "-z", "--cached", "--others", "--exclude-standard"}, folder);
  if (listed.ok) names = split_nul(listed.stdout_text);
  else walk(folder, folder, "", 0, false, limit, names);
  std::sort(names.begin(), names.end());
  // Git names a path with a merge conflict once per stage; unique removes such repeats only
  // because the list is sorted.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > limit) names.resize(limit);
  return names;
}

std::string worktree_folder_label(const fs::path& folder) {
  fs::path clean = folder;
  while (clean.has_relative_path() && clean.filename().empty()) clean = clean.parent_path();
  std::string name = clean.filename().string();
  if (clean.parent_path().filename() != ".pool") return name;
  fs::path git_dir = clean / ".git";
  // In a linked worktree ".git" is a file with a "gitdir: " line. In a plain checkout it is a
  // folder, the read yields nothing, and git_dir stays as set above.
  std::string pointer(system::trim(read_prefix(clean / ".git", 4096)));
  if (pointer.starts_with("gitdir: ")) {
    fs::path named = std::string(system::trim(std::string_view(pointer).substr(8)));
    git_dir = named.is_relative() ? clean / named : named;
  }
  std::string head(system::trim(read_prefix(git_dir / "HEAD", 4096)));
  constexpr std::string_view kRef = "ref: refs/heads/";
  // A detached HEAD holds a commit id instead of a branch reference, so the folder name is the
  // answer then.
  if (head.starts_with(kRef) && head.size() > kRef.size()) return head.substr(kRef.size());
  return name;
}

std::expected<std::string, std::string> worktree_diff_text(const fs::path& folder, std::string_view path) {
  std::string_view trimmed = system::trim(path);
  if (trimmed.empty() || trimmed.starts_with('/')) return std::unexpected(std::string("Invalid file path."));
  std::string normal;
  for (const auto& component : fs::path(std::string(trimmed))) {
    std::string part = component.string();
    if (part.empty() || part == "." || part == "/") continue;
    if (!normal.empty()) normal += '/';
    normal += part;
  }
  // The first non-blank output wins. Against HEAD covers staged and unstaged changes together but
  // fails before the first commit, where the index diff still works. Literal pathspecs make a "*"
  // in a file name mean itself.
  const std::vector<std::vector<std::string>> runs = {
      {"--literal-pathspecs", "diff", "--no-ext-diff", "HEAD", "--", normal},
      {"--literal-pathspecs", "diff", "--no-ext-diff", "--cached", "--", normal},
      {"--literal-pathspecs", "diff", "--no-ext-diff", "--", normal},
  };
  for (const auto& args : runs) {
    auto output = git::run_git(args, folder);
    if (output.ok && !system::trim(output.stdout_text).empty()) return cut_to_limit(std::move(output.stdout_text));
  }
  auto file = classify_worktree_file(folder, normal);
  if (!file) {
    // A path with neither diff nor file has nothing to show, which is an empty answer and not an
    // error.
    if (file.error() == FileRefusal::missing) return std::string();
    return std::unexpected(std::string(refusal_word(file.error())));
  }
  std::string bytes = read_prefix(*file, 32'769);
  if (std::string_view(bytes).substr(0, 8'192).find('\0') != std::string_view::npos) return std::string("Binary file\n");
  if (bytes.size() > 32'768) bytes.resize(32'768);
  auto lines = system::lines_of(system::utf8_lossy(bytes));
  // A three-line file gets "@@ -0,0 +1,3 @@" and three "+" lines. The count covers only the part
  // that was read.
  std::string text = fmt::format("@@ -0,0 +1,{} @@\n", lines.size());
  for (const auto& line : lines) {
    text += '+';
    text += line;
    text += '\n';
  }
  return cut_to_limit(std::move(text));
}

}  // namespace bm::project
