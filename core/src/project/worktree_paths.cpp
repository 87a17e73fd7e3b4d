/*
 * Maps a relative path to a place inside a work folder, or to a refusal that says why not. A path
 * is split into components, joined to the canonical work folder and resolved through its links;
 * only then is the result compared with the folder, so the place it really leads to decides.
 * Things that exist go through resolve_inside, while a new entry is judged by the folders above
 * it. The public resolvers log their refusals; the helpers below them just return the error, which
 * keeps it to one log line.
 */
#include "project/worktree_paths.h"

#include <fmt/format.h>
#include <optional>

#include "system/log.h"
#include "system/relative_path.h"
#include "system/text.h"

namespace bm::project {

namespace fs = std::filesystem;

std::string_view refusal_word(FileRefusal refusal) {
  switch (refusal) {
    case FileRefusal::outside: return "outside";
    case FileRefusal::missing: return "missing";
    case FileRefusal::exists: return "exists";
    case FileRefusal::changed: return "changed";
    case FileRefusal::locked: return "locked";
    case FileRefusal::large: return "large";
    case FileRefusal::binary: return "binary";
    case FileRefusal::failed: return "failed";
  }
  return "failed";
}

// The comparison is with portable conditions, so codes from the system and the generic category
// both match. A file standing where a folder was expected counts as missing.
FileRefusal file_refusal_code(std::error_code error) {
  if (error == std::errc::file_exists) return FileRefusal::exists;  // made meanwhile by someone else
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
    return FileRefusal::missing;
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
    return FileRefusal::locked;
  return FileRefusal::failed;
}

FileRefusal file_refusal_code(const system::IoError& error) {
  switch (error.kind) {
    // The number is an errno value; as a generic error code it goes through the same mapping as
    // the file system's own errors.
    case system::IoError::Kind::os: return file_refusal_code(std::error_code(error.os_error, std::generic_category()));
    case system::IoError::Kind::permission_denied: return FileRefusal::locked;
    case system::IoError::Kind::already_exists: return FileRefusal::exists;
    default: return FileRefusal::failed;
  }
}

namespace {

// Case is ignored because on a case-insensitive file system ".GIT" opens the same folder.
bool is_git_component(const fs::path& component) { return system::to_lower_ascii(component.string()) == ".git"; }

void log_refusal(std::string_view path, const fs::path& work, FileRefusal refusal) {
  system::log_line("files", fmt::format("{} in {} refused: {}", path, work.string(), refusal_word(refusal)));
}

// The canonical path the components lead to inside the work folder, of any kind.
FileResult<fs::path> resolve_inside(const fs::path& work, std::string_view path, bool allow_work_itself) {
  auto components = split_relative_path(path);
  if (!components) return std::unexpected(components.error());
  auto root = canonical_work_folder(work);
  if (!root) return std::unexpected(root.error());
  fs::path joined = *root;
  for (const auto& component : *components) joined /= component;
  std::error_code ec;
  // Canonical needs the whole path to exist, so a missing file is refused here. It also follows
  // links, which is why the inside check has to come after it.
  fs::path resolved = fs::canonical(joined, ec);
  if (ec) return std::unexpected(file_refusal_code(ec));
  if (!lies_inside_work_folder(*root, resolved)) return std::unexpected(FileRefusal::outside);
  if (!allow_work_itself && resolved == *root) return std::unexpected(FileRefusal::outside);
  return resolved;
}

}  // namespace

FileResult<std::vector<std::string>> split_relative_path(std::string_view path) {
  auto components = system::split_relative_path(path);
  if (!components) return std::unexpected(FileRefusal::outside);
  return std::move(*components);
}

FileResult<fs::path> canonical_work_folder(const fs::path& work) {
  std::error_code ec;
  fs::path root = fs::canonical(work, ec);
  if (ec) return std::unexpected(file_refusal_code(ec));
  return root;
}

// Compares component by component, since a text prefix would put "/w/app2" inside "/w/app". Both
// paths must be canonical, or ".." and links would defeat the comparison.
bool lies_inside_work_folder(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  // Only what follows the work folder is searched for ".git": "/w/app/.git/config" is refused for
  // "/w/app", while a ".git" higher up in the work folder's own path does not matter.
  for (; i != inner.end(); ++i)
    if (is_git_component(*i)) return false;
  return true;
}

FileResult<fs::path> classify_worktree_file(const fs::path& work, std::string_view path) {
  auto resolved = resolve_inside(work, path, false);
  if (resolved) {
    std::error_code ec;
    // A folder or a device inside the work folder is answered as outside too, not as missing.
    if (!fs::is_regular_file(*resolved, ec)) resolved = std::unexpected(FileRefusal::outside);
  }
  if (!resolved) log_refusal(path, work, resolved.error());
  return resolved;
}

FileResult<fs::path> resolve_worktree_entry(const fs::path& work, std::string_view path) {
  auto resolved = resolve_inside(work, path, false);
  if (!resolved) log_refusal(path, work, resolved.error());
  return resolved;
}

FileResult<fs::path> resolve_worktree_folder(const fs::path& work, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Surrounding slashes are gone by now, so "/src/" means "src" and "/" means the work folder. The
  // flag lets a path that resolves to the work folder itself pass as well.
  FileResult<fs::path> resolved = path.empty() ? canonical_work_folder(work) : resolve_inside(work, path, true);
  if (resolved) {
    std::error_code ec;
    if (!fs::is_directory(*resolved, ec)) resolved = std::unexpected(FileRefusal::missing);
  }
  if (!resolved) log_refusal(path, work, resolved.error());
  return resolved;
}

FileResult<NewEntryPath> prepare_new_worktree_path(const fs::path& work, std::string_view path) {
  auto refuse = [&](FileRefusal refusal) -> FileResult<NewEntryPath> {
    system::log_line("files", fmt::format("new {} in {} refused: {}", path, work.string(), refusal_word(refusal)));
    return std::unexpected(refusal);
  };
  auto components = split_relative_path(path);
  if (!components) return refuse(components.error());
  auto root = canonical_work_folder(work);
  if (!root) return refuse(root.error());
  fs::path target = *root;
  std::string relative;
  for (const auto& component : *components) {
    target /= component;
    if (!relative.empty()) relative += '/';
    relative += component;
  }
  std::error_code ec;
  // The link itself is looked at, so a broken link already occupies the name.
  if (fs::exists(fs::symlink_status(target, ec))) return refuse(FileRefusal::exists);
  // Walk up from the parent: a linked folder on the way could lead anywhere.
  std::optional<fs::path> deepest;
  // Climbs from the parent to the work folder. For "a/b/c.txt" with only "a" present, "a/b" is
  // passed over and "a" becomes the deepest existing folder. The climb goes on after that, because
  // a link further up would also redirect the new entry.
  for (fs::path folder = target.parent_path(); folder != *root && folder.has_relative_path();
       folder = folder.parent_path()) {
    auto status = fs::symlink_status(folder, ec);
    if (!fs::exists(status)) continue;
    if (fs::is_symlink(status)) return refuse(FileRefusal::outside);
    if (!deepest) deepest = folder;
  }
  fs::path existing = deepest.value_or(*root);
  fs::path canonical = fs::canonical(existing, ec);
  if (ec) return refuse(file_refusal_code(ec));
  // The deepest existing thing may be a regular file, and nothing can be created below that.
  if (!fs::is_directory(canonical, ec)) return refuse(FileRefusal::outside);
  if (!lies_inside_work_folder(*root, canonical)) return refuse(FileRefusal::outside);
  // The target itself is not canonicalized, as it does not exist yet; it starts from the canonical
  // work folder and no link was found on the way.
  return NewEntryPath{target, relative};
}

}  // namespace bm::project
