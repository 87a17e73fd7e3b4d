/*
 * Lists the paths of a project by asking git, checking each answer against the disk, and then
 * adding folders without listed files and the contents of submodules. list_tree drives this: its
 * pass over git's output collects the folders that hold something, list_empty_folders starts from
 * that set and searches downwards level by level, and each submodule gets its own list_tree call
 * with what is left of the limit. When git cannot list the folder, walk_tree_entries reads the
 * directories instead. The order matters, because the search for empty folders is only right once
 * git's output has been read to its end.
 */
#include "project/tree_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "git/command.h"
#include "git/runner.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

constexpr int kTreeWalkDepth = 12;
constexpr int kTreeEmptyLevels = 16;
constexpr std::size_t kTreeIgnoreBatch = 128;
constexpr std::size_t kTreeIgnoreAskers = 4;

std::string tree_slashed(std::string_view printed) {
  std::string path(printed);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// From the deepest parent up: once one is known, so are the ones above it.
void tree_add_parents(const std::string& path, std::set<std::string>& known) {
  // For "a/b/c.txt" this adds "a/b" and then "a". Stopping at the first known folder is right only
  // while every folder in the set has its own parents there too, so whoever inserts a path
  // directly must also add its parents. The test for slash > 0 keeps slash - 1 from wrapping
  // around.
  for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
       slash = path.rfind('/', slash - 1))
    if (!known.insert(path.substr(0, slash)).second) break;
}

// Compared case by case and applied before the kind is known, so a regular file named "build" is
// left out as well.
bool tree_left_out_of_walk(const std::string& name) {
  return name == ".git" || name == "dist" || name == "build" || name == "target" || name == ".DS_Store" ||
         name == "node_modules";
}

// The kind as the listing tells it, looked up without following links when it does not.
fs::file_type tree_kind_of(const fs::directory_entry& entry) {
  std::error_code ec;
  // A link reports as a link, neither file nor folder, so the walk skips it and cannot run in
  // circles.
  fs::file_status status = entry.symlink_status(ec);
  return ec ? fs::file_type::none : status.type();
}

// The subfolders of `dir` (relative `rel`, empty for the root) other than ".git" in any
// case; the kind from the listing, else looked up without following links.
std::vector<std::string> tree_subfolders(const fs::path& root, const std::string& rel) {
  std::vector<std::string> found;
  std::string dir = rel.empty() ? root.string() : (root / rel).string();
  DIR* stream = ::opendir(dir.c_str());
  // A folder that cannot be opened simply has no subfolders for the search.
  if (!stream) return found;
  while (const dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    // Some file systems do not fill in the entry type, so those entries need a lookup of their
    // own.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder = ::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    if (!folder || system::to_lower_ascii(name) == ".git") continue;
    found.push_back(rel.empty() ? std::string(name) : rel + "/" + std::string(name));
  }
  ::closedir(stream);
  return found;
}

// One batch of candidates asked of git on its standard input; none when git cannot start.
std::optional<std::string> tree_ask_ignored(const fs::path& root, const std::vector<std::string>& candidates,
                                            std::size_t from, std::size_t to) {
  // The names end in NUL because of -z. The trailing "/" presents each candidate as a folder;
  // tree_ignored_of strips it from the answers so that they match the candidates again.
  std::string input;
  for (std::size_t i = from; i < to; ++i) {
    input += candidates[i];
    input += "/";
    input.push_back('\0');
  }
  auto command = git::git_command({"--no-optional-locks", "check-ignore", "-z", "--stdin"}, root);
  command.stderr_mode = reliability::ChildCommand::Output::null;
  auto outcome = reliability::wait_with_input(command, std::move(input), git::git_time_limit(), false);
  // No exit status is looked at here: check-ignore exits with 1 when no path is ignored, and empty
  // output already says that.
  if (!outcome) return std::nullopt;
  return std::move(outcome->stdout_bytes);
}

// Which of the candidates git ignores. Each git start reads the whole index, so the
// batches of a level are asked side by side.
std::unordered_set<std::string> tree_ignored_of(const fs::path& root, const std::vector<std::string>& candidates) {
  // Rounded up: 300 candidates make 3 batches, covering 0 to 127, 128 to 255 and 256 to 299. No
  // candidates make no batch and start no git.
  std::size_t batches = (candidates.size() + kTreeIgnoreBatch - 1) / kTreeIgnoreBatch;
  // Each batch writes only its own slot, so the threads need no lock.
  std::vector<std::optional<std::string>> answers(batches);
  auto ask = [&](std::size_t n) {
    answers[n] = tree_ask_ignored(root, candidates, n * kTreeIgnoreBatch,
                                  std::min(candidates.size(), (n + 1) * kTreeIgnoreBatch));
  };
  {
    // The jthreads join at the end of this block, so every answer is complete before the loop
    // below reads them.
    std::vector<std::jthread> askers;
    std::size_t asked_here = 0;
    // Thread n takes every fourth batch from n on: of 10 batches, thread 1 asks 1, 5 and 9, and
    // the calling thread keeps 0, 4 and 8.
    for (std::size_t n = 1; n < batches && n < kTreeIgnoreAskers; ++n) {
      try {
        askers.emplace_back([&, n] {
          for (std::size_t k = n; k < batches; k += kTreeIgnoreAskers) ask(k);
        });
      } catch (const std::system_error&) {
        break;
      }
      // The loop stops at the first thread that cannot start, so the started ones are numbered 1
      // to asked_here without gaps. With only one started, the calling thread also takes the
      // batches with remainder 2 and 3.
      ++asked_here;
    }
    // This thread takes its own share, and every share no thread could be started for.
    for (std::size_t k = 0; k < batches; ++k)
      if (k % kTreeIgnoreAskers == 0 || k % kTreeIgnoreAskers > asked_here) ask(k);
  }
  std::unordered_set<std::string> ignored;
  for (std::size_t n = 0; n < batches; ++n) {
    // Without git the rest of the level counts as not ignored.
    if (!answers[n]) break;
    std::string_view rest = *answers[n];
    while (!rest.empty()) {
      std::size_t end = rest.find('\0');
      std::string_view path = rest.substr(0, end);
      while (path.ends_with('/')) path.remove_suffix(1);
      if (!path.empty()) ignored.emplace(path);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  return ignored;
}

std::string tree_relative_text(const fs::path& root, const fs::path& dir) {
  // Works on the text of the paths alone, so `dir` must begin with `root` spelled the same way.
  return dir.lexically_relative(root).generic_string();
}

}  // namespace

void walk_tree_entries(const fs::path& root, const fs::path& dir, int depth, std::size_t limit,
                       std::set<std::string>& entries, std::size_t& empty_count) {
  if (depth > kTreeWalkDepth || entries.size() >= limit) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // An unreadable folder gets no entry, not even as an empty one.
  if (ec) return;
  bool noted = false;
  for (; !ec && it != end; it.increment(ec)) {
    if (entries.size() >= limit) break;
    std::string name = it->path().filename().string();
    if (tree_left_out_of_walk(name)) continue;
    fs::file_type kind = tree_kind_of(*it);
    if (kind == fs::file_type::regular) {
      entries.insert(tree_relative_text(root, it->path()));
      noted = true;
    } else if (kind == fs::file_type::directory && depth < kTreeWalkDepth) {
      walk_tree_entries(root, it->path(), depth + 1, limit, entries, empty_count);
      // A subfolder counts even if it turns out empty, so of an empty "a/b" only "a/b/" is entered
      // and not "a/" too.
      noted = true;
    }
  }
  // The limit test also keeps a folder whose reading was cut short by the limit from being entered
  // as empty.
  if (!noted && dir != root && entries.size() < limit) {
    entries.insert(tree_relative_text(root, dir) + "/");
    ++empty_count;
  }
}

std::vector<std::string> list_empty_folders(const fs::path& root, const std::set<std::string>& known,
                                            const std::set<std::string>& submodules, std::size_t budget) {
  std::vector<std::string> found;
  if (budget == 0) return found;
  std::vector<std::string> level;
  // `known` holds the parents of each listed file, so a subfolder missing from it has no listed
  // file at any depth.
  auto take_unknown = [&](const std::string& rel) {
    for (auto& sub : tree_subfolders(root, rel))
      if (!known.contains(sub)) level.push_back(std::move(sub));
  };
  take_unknown("");
  for (const auto& folder : known)
    if (!submodules.contains(folder)) take_unknown(folder);

  std::set<std::string> parents;
  bool full = false;
  for (int depth = 0; depth < kTreeEmptyLevels && !level.empty() && !full; ++depth) {
    // Asked before any candidate is opened, so the folders below an ignored one are never read.
    auto ignored = tree_ignored_of(root, level);
    std::vector<std::string> next;
    for (const auto& candidate : level) {
      if (ignored.contains(candidate)) continue;
      tree_add_parents(candidate, parents);
      found.push_back(candidate);
      // Parents count towards the budget although they are removed at the end, so fewer than
      // `budget` may come back. With a budget of 3 and the chain "a", "a/b", "a/b/c", the search
      // stops full and returns only "a/b/c".
      if (found.size() >= budget) {
        full = true;
        break;
      }
      for (auto& sub : tree_subfolders(root, candidate)) next.push_back(std::move(sub));
    }
    level = std::move(next);
  }
  // Only the deepest remain: their parents follow from their paths.
  std::erase_if(found, [&](const std::string& folder) { return parents.contains(folder); });
  return found;
}

TreeListing list_tree(const fs::path& folder, std::size_t limit) {
  TreeListing listing;
  std::size_t empty_count = 0;
  std::vector<std::string> submodule_order;
  // With -z git prints names unquoted and ended by NUL, so unusual characters arrive as they are.
  auto listed =
      git::run_git({"--no-optional-locks", "ls-files", "-z", "--cached", "--others", "--exclude-standard"}, folder);
  if (!listed.ok) {
    walk_tree_entries(folder, folder, 0, limit, listing.entries, empty_count);
  } else {
    std::set<std::string> known;
    std::string on_disk = folder.string() + "/";
    const std::size_t base_length = on_disk.size();
    std::string_view rest = listed.stdout_text;
    while (!rest.empty() && listing.entries.size() < limit) {
      std::size_t end = rest.find('\0');
      std::string_view printed = rest.substr(0, end);
      std::string path = tree_slashed(printed);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Untracked nested repositories come with a trailing "/": not part of this tree.
      if (path.empty() || path.ends_with('/')) continue;
      // One buffer is cut back to the folder and reused for each path. It takes the bytes as git
      // printed them, not the slashed form, because they must match the name on disk.
      on_disk.resize(base_length);
      on_disk.append(printed);
      struct stat info {};
      // Git still prints tracked files that were deleted from disk; this drops them.
      if (::stat(on_disk.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        tree_add_parents(path, known);
        known.insert(path);
        listing.entries.insert(path + "/");
        // Kept apart from listing.submodules, which the loop over submodules adds nested paths to;
        // that loop must visit only the direct ones.
        if (listing.submodules.insert(path).second) submodule_order.push_back(path);
      } else if (S_ISREG(info.st_mode)) {
        tree_add_parents(path, known);
        listing.entries.insert(path);
      }
    }
    // If the limit cut the pass short, `known` is incomplete and folders whose files were not
    // reached would look empty.
    if (listing.entries.size() < limit) {
      std::set<std::string> own_submodules(submodule_order.begin(), submodule_order.end());
      for (const auto& empty : list_empty_folders(folder, known, own_submodules, limit - listing.entries.size())) {
        listing.entries.insert(empty + "/");
        ++empty_count;
      }
    }
    for (const auto& sub : submodule_order) {
      if (listing.entries.size() >= limit) break;
      std::error_code ec;
      // A submodule that is not checked out has no ".git", and git started there would find the
      // outer repository and list that instead.
      if (!fs::exists(fs::symlink_status(folder / sub / ".git", ec))) continue;
      // The inner call gets only the room left, so with a limit of 100 and 90 entries so far it
      // may add 10.
      TreeListing inner = list_tree(folder / sub, limit - listing.entries.size());
      for (const auto& entry : inner.entries) listing.entries.insert(sub + "/" + entry);
      for (const auto& nested : inner.submodules) listing.submodules.insert(sub + "/" + nested);
    }
  }
  if (!submodule_order.empty() || empty_count > 0)
    system::log_line("files", fmt::format("listed {} tree entries ({} empty folder(s), {} submodule(s)) in {}",
                                          listing.entries.size(), empty_count, submodule_order.size(),
                                          folder.string()));
  return listing;
}

std::vector<std::string> list_tree_entries(const fs::path& folder, std::size_t limit) {
  TreeListing listing = list_tree(folder, limit);
  return {listing.entries.begin(), listing.entries.end()};
}

}  // namespace bm::project
