/*
 * Finds the repository a folder belongs to by climbing from its canonical path until a .git entry
 * appears, and returns its layout only for the plain cases the file reader handles. A .git folder
 * is accepted directly, while a .git file leads through its gitdir line to either a linked
 * worktree or a separate git folder. Anything unusual ends in a decline, which leaves the question
 * to git. The capped readers, path helpers and folder tests used along the way also serve other
 * readers.
 */
#include "git/repo_discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "git/config_text.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using system::IoError;
using system::IoResult;

constexpr std::uint64_t kLinkFileLimit = 16'384;
constexpr std::uint64_t kConfigLimit = 1'048'576;
constexpr std::string_view kGitdirPrefix = "gitdir: ";

std::atomic<std::uint64_t> g_refusals{0};

// Two ways to give up: this one counts and logs its reason, for layouts left to git on purpose.
// The silent one is for ordinary misses, such as a folder outside any repository or a path that
// vanished, and leaves the counter alone.
std::unexpected<ReadDecline> decline(std::string_view reason) { return std::unexpected(refuse_read(reason)); }
std::unexpected<ReadDecline> silently() { return std::unexpected(ReadDecline{}); }

IoError invalid(std::string message) { return IoError::of(IoError::Kind::invalid_input, std::move(message)); }

bool is_folder(const fs::path& path) {
  auto info = system::posix::stat(path);
  return info && S_ISDIR(info->st_mode);
}

bool is_regular(const fs::path& path) {
  auto info = system::posix::stat(path);
  return info && S_ISREG(info->st_mode);
}

bool path_exists(const fs::path& path) { return system::posix::stat(path).has_value(); }

std::string joined(std::string_view base, std::string_view rest) {
  std::string text(base);
  if (!text.ends_with('/')) text += '/';
  text += rest;
  return text;
}

// "/a/b" gives "/a" and "/a" gives "/". The root is its own parent, so a climbing loop has to stop
// there by itself.
std::string parent_text(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string last_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The effective user counts, as it decides the process's file access.
bool owned_by_me(uid_t owner) { return owner == ::geteuid(); }

const char* const kGitVariables[] = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_COMMON_DIR",
    "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY",
    "GIT_CEILING_DIRECTORIES",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM",
    "GIT_NAMESPACE",
    "GIT_REF_PARANOIA",
    "GIT_DEFAULT_REF_FORMAT",
    "GIT_TEST_ASSUME_DIFFERENT_OWNER",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
};

}  // namespace

// Presence alone is enough, even with an empty value. These variables can move the repository, its
// index or its objects, or alter how refs are read, which the file reader does not model.
bool git_location_variable_set() {
  for (const char* name : kGitVariables) {
    if (std::getenv(name)) return true;
  }
  return false;
}

ReadDecline refuse_read(std::string_view reason) {
  ++g_refusals;
  system::log_once("git-read", reason, std::string("asking git instead of reading files: ") + std::string(reason));
  return ReadDecline{std::string(reason)};
}

std::uint64_t read_refusal_count() { return g_refusals.load(); }

bool is_not_found(const IoError& error) { return error.kind == IoError::Kind::os && error.os_error == ENOENT; }

// Reads a regular file of at most the limit, with the checks made on the open descriptor so that
// they concern the very file being read. A link as the last path part is refused by O_NOFOLLOW.
[[nodiscard]] IoResult<std::string> read_file_capped(const fs::path& path, std::uint64_t limit, struct stat* status) {
  // A link count of 0 tells the caller that no file was opened and the rest of the status was not
  // filled in.
  if (status) status->st_nlink = 0;
  // Opened without a look first (one call less per file); O_NONBLOCK keeps a FIFO from
  // holding the open, and any failure but a missing file is told as the look tells it.
  auto fd = system::posix::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!fd) {
    if (is_not_found(fd.error())) return std::unexpected(fd.error());
    // The failed open is explained by a look at the path: a link or other special file is reported
    // as such, and the open's own error remains for a regular file within the limit.
    auto info = system::posix::lstat(path);
    if (!info) return std::unexpected(info.error());
    if (!S_ISREG(info->st_mode)) return std::unexpected(invalid("not a regular file"));
    if (static_cast<std::uint64_t>(info->st_size) > limit) return std::unexpected(invalid("file exceeds size limit"));
    return std::unexpected(fd.error());
  }
  auto opened = system::posix::fstat(fd->get());
  if (!opened) return std::unexpected(opened.error());
  if (status) *status = *opened;
  if (!S_ISREG(opened->st_mode)) return std::unexpected(invalid("not a regular file"));
  if (static_cast<std::uint64_t>(opened->st_size) > limit) return std::unexpected(invalid("file exceeds size limit"));
  const std::uint64_t expected = static_cast<std::uint64_t>(opened->st_size);
  std::string bytes;
  bytes.reserve(std::min<std::uint64_t>(expected, 65'536));
  char buffer[65'536];
  for (;;) {
    // Asks for up to one byte beyond the limit, so growth after the size check is noticed. With a
    // limit of 16384 the first request is 16385 bytes; a 40-byte file answers with 40, which is
    // short and reaches the known size, so the loop ends after one read.
    std::uint64_t want = std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size());
    ssize_t n = ::read(fd->get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::from_errno(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > limit) return std::unexpected(invalid("file grew past size limit"));
    // A short read of a plain file that reached its size is its end: no call to hear it.
    if (static_cast<std::uint64_t>(n) < want && bytes.size() >= expected) break;
  }
  return bytes;
}

[[nodiscard]] IoResult<std::string> read_capped_text(const fs::path& path, std::uint64_t limit, struct stat* status) {
  auto bytes = read_file_capped(path, limit, status);
  if (bytes && !system::is_valid_utf8(*bytes)) return std::unexpected(invalid("invalid utf-8"));
  return bytes;
}

// O_EXCL makes creation the lock itself: a second caller fails while the file exists. The suffix
// is added to the full name ("config" becomes "config.lock"), and the caller must remove or rename
// the file, since closing the descriptor leaves it in place.
[[nodiscard]] IoResult<std::pair<system::UniqueFd, fs::path>> create_lock_file(const fs::path& path) {
  fs::path lock = path.native() + ".lock";
  auto fd = system::posix::open(lock, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!fd) return std::unexpected(fd.error());
  return std::pair{std::move(*fd), lock};
}

[[nodiscard]] std::expected<std::string, IoError> canonical_path(std::string_view path) {
  std::string text(path);
  // The C call would stop at the NUL and resolve a shorter path than the one asked for.
  if (text.find('\0') != std::string::npos) return std::unexpected(system::posix::nul_byte_error());
  // With a null buffer realpath allocates the result, which has to be freed here. It fails unless
  // the whole path exists.
  char* real = ::realpath(text.c_str(), nullptr);
  if (!real) return std::unexpected(IoError::from_errno(errno));
  std::string resolved(real);
  std::free(real);
  if (!system::is_valid_utf8(resolved)) return std::unexpected(invalid("invalid utf-8"));
  return resolved;
}

// A backslash anywhere, or a letter and colon in front, is enough, so even a relative "c:x" is
// left to git.
bool is_foreign_path_form(std::string_view path) {
  bool drive =
      path.size() >= 2 && path[1] == ':' && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  return drive || path.find('\\') != std::string_view::npos;
}

// Compares by components, so "/a//b/" equals "/a/b". The first element records the leading slash,
// which keeps "/a" apart from "a". Links and ".." are not resolved; callers pass canonical paths
// where that matters.
bool same_path(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view p) {
    std::vector<std::string_view> out;
    out.push_back(p.starts_with('/') ? "/" : "");
    size_t start = 0;
    while (start <= p.size()) {
      size_t end = p.find('/', start);
      if (end == std::string_view::npos) end = p.size();
      if (end > start) out.push_back(p.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  return parts(a) == parts(b);
}

bool is_absolute_path_text(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\')) return true;
  return path.size() >= 3 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
         path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

// A linked worktree's git folder has no objects or refs folders of its own and is recognised by
// its commondir file instead.
bool is_git_folder(const fs::path& folder) {
  if (!is_regular(folder / "HEAD")) return false;
  return is_regular(folder / "commondir") || (is_folder(folder / "objects") && is_folder(folder / "refs"));
}

// Looked up without following links, so even a dangling commondir link rules the folder out as a
// main one.
bool is_main_git_folder(const fs::path& folder) {
  return path_exists(folder / "HEAD") && path_exists(folder / "objects") && path_exists(folder / "refs") &&
         !system::posix::lstat(folder / "commondir").has_value();
}

// Each round examines one folder, and depth counts the steps up: from /r/a/b with the repository
// in /r it ends at 2. The nearest .git entry decides; once one is found, the search does not climb
// past it, even if it is declined.
[[nodiscard]] std::expected<RepoLayout, ReadDecline> discover_repository(std::string_view folder) {
  if (git_location_variable_set()) return decline("a GIT_* environment variable is set");
  if (folder.empty() || !folder.starts_with('/')) return decline("a relative folder");
  auto start = canonical_path(folder);
  if (!start) return silently();
  auto start_info = system::posix::stat(*start);
  if (!start_info) return silently();
  const dev_t device = start_info->st_dev;

  std::string current = *start;
  for (std::uint64_t depth = 0;; ++depth) {
    // Compared in lower case, since on a case-insensitive disk ".GIT" is the same folder.
    if (system::to_lower_ascii(last_name(current)) == ".git") return decline("a folder inside a .git folder");
    auto own = system::posix::lstat(current);
    auto followed = system::posix::stat(current);
    if (!own || !followed) return silently();
    // Git by default does not search across a mount point, so climbing past one could find a
    // repository git would not.
    if (followed->st_dev != device) return decline("a filesystem boundary below the repository");
    const uid_t owner = followed->st_uid;

    std::string dot_git = joined(current, ".git");
    auto entry = system::posix::lstat(dot_git);
    if (!entry) {
      if (is_git_folder(current)) return decline("a bare repository or git folder");
      // The root has no further parent; without this stop the loop would examine "/" forever.
      if (current == "/") return silently();
      current = parent_text(current);
      continue;
    }
    if (S_ISDIR(entry->st_mode)) {
      if (!is_git_folder(dot_git)) return decline("a .git folder that is not a repository");
      // The folder test also accepts a commondir file, but such a folder keeps its refs elsewhere,
      // and the layout returned below uses one folder for both roles.
      if (path_exists(joined(dot_git, "commondir"))) return decline("a .git folder with a commondir file");
      // Git has its own ownership rules with configurable exceptions, so a folder of another user
      // is left for it to judge.
      if (!owned_by_me(owner) || !owned_by_me(entry->st_uid)) return decline("a repository owned by another user");
      return RepoLayout{current, dot_git, dot_git, depth, false, false};
    }
    if (S_ISREG(entry->st_mode)) return read_git_file_link(current, dot_git, owner, depth);
    if (S_ISLNK(entry->st_mode)) return decline("a .git symlink");
    return decline("an unknown .git entry");
  }
}

// Follows the file's single "gitdir: " line to the git folder. A commondir file there marks a
// linked worktree, whose common folder must then be confirmed; none at all hands over to the check
// for a separate git folder.
[[nodiscard]] std::expected<RepoLayout, ReadDecline> read_git_file_link(const std::string& worktree, const std::string& git_file,
                                                          uid_t owner, std::uint64_t depth) {
  auto info = system::posix::lstat(git_file);
  if (!info) return silently();
  if (!S_ISREG(info->st_mode) || !owned_by_me(info->st_uid)) {
    return decline("a .git file that is not a plain file owned by this user");
  }
  auto text = read_capped_text(git_file, kLinkFileLimit);
  if (!text) return silently();
  std::string_view link = *text;
  // One line ending, LF or CRLF, is allowed; a line break still left afterwards means more than
  // one line and is declined below.
  if (link.ends_with('\n')) link.remove_suffix(1);
  if (link.ends_with('\r')) link.remove_suffix(1);
  if (link.empty() || !link.starts_with(kGitdirPrefix) || link.size() == kGitdirPrefix.size() ||
      link.find('\n') != std::string_view::npos) {
    return decline("a .git file without one gitdir line");
  }
  std::string_view target = link.substr(kGitdirPrefix.size());
  if (is_foreign_path_form(target)) return decline("a gitdir in a path form left to git (UNC, verbatim or foreign)");
  auto git_dir = canonical_path(target.starts_with('/') ? std::string(target) : joined(worktree, target));
  if (!git_dir) return silently();
  if (!is_git_folder(*git_dir)) return decline("a gitdir that is not a git folder");

  auto commondir = read_capped_text(joined(*git_dir, "commondir"), kLinkFileLimit);
  if (!commondir) {
    // Only a truly missing file means a separate git folder; one that exists but cannot be read as
    // plain text must not be mistaken for that.
    if (is_not_found(commondir.error())) return read_separate_git_dir(worktree, *git_dir, owner, depth);
    return decline("a commondir that is not a plain file");
  }
  std::string_view common_text = *commondir;
  if (common_text.ends_with('\n')) common_text.remove_suffix(1);
  if (common_text.empty() || common_text.find_first_of("\n\r") != std::string_view::npos ||
      is_foreign_path_form(common_text)) {
    return decline("an unusual commondir file");
  }
  // A relative text is resolved from the git folder, not the work tree: "../.." in
  // /r/.git/worktrees/w leads to /r/.git.
  auto common =
      canonical_path(is_absolute_path_text(common_text) ? std::string(common_text) : joined(*git_dir, common_text));
  if (!common) return silently();
  if (!is_main_git_folder(*common)) return decline("a commondir target that is not a main git folder");
  std::string worktrees = joined(*common, "worktrees");
  auto worktrees_info = system::posix::lstat(worktrees);
  // The git folder must sit directly inside the common folder's worktrees: for /r/.git/worktrees/w
  // the parent equals /r/.git/worktrees. This ties the two together from both sides, so a
  // commondir naming some unrelated repository is declined.
  if (!worktrees_info || !S_ISDIR(worktrees_info->st_mode) || !same_path(parent_text(*git_dir), worktrees)) {
    return decline("a linked worktree outside common/worktrees");
  }
  auto git_info = system::posix::stat(*git_dir);
  auto common_info = system::posix::stat(*common);
  if (!git_info || !common_info) return silently();
  if (!owned_by_me(owner) || !owned_by_me(git_info->st_uid) || !owned_by_me(common_info->st_uid)) {
    return decline("a repository owned by another user");
  }
  return RepoLayout{worktree, *git_dir, *common, depth, true, false};
}

// Handles a git folder kept apart from its work tree, as with submodules. The link is accepted
// only when the folder's configuration points back to the same work tree, and the folder then
// serves as both git folder and common folder.
[[nodiscard]] std::expected<RepoLayout, ReadDecline> read_separate_git_dir(const std::string& worktree, const std::string& git_dir,
                                                             uid_t owner, std::uint64_t depth) {
  if (!is_folder(joined(git_dir, "objects")) || !is_folder(joined(git_dir, "refs"))) {
    return decline("a gitdir file without commondir that is not a repository");
  }
  auto config = read_capped_text(joined(git_dir, "config"), kConfigLimit);
  if (!config) return silently();
  auto entries = parse_config(*config);
  if (!entries) return silently();
  const ConfigEntry* core_worktree = nullptr;
  int count = 0;
  for (const auto& entry : *entries) {
    if (entry.key == "core.worktree") {
      core_worktree = &entry;
      ++count;
    }
  }
  // With several values the effective one would depend on git's precedence rules, and with none
  // nothing confirms the link, so exactly one is required.
  if (count != 1) return decline("a gitdir file without commondir or one core.worktree");
  std::string value = core_worktree->value.value_or("");
  if (is_foreign_path_form(value)) {
    return decline("a core.worktree in a path form left to git (UNC, verbatim or foreign)");
  }
  // Relative values start at the git folder: "../../../m" in /r/.git/modules/m gives /r/m, which
  // must be the folder where the .git file was found.
  auto named = canonical_path(value.starts_with('/') ? value : joined(git_dir, value));
  if (!named) return silently();
  if (!same_path(*named, worktree)) return decline("a submodule whose core.worktree names another folder");
  auto git_info = system::posix::stat(git_dir);
  if (!git_info) return silently();
  if (!owned_by_me(owner) || !owned_by_me(git_info->st_uid)) return decline("a repository owned by another user");
  // The last flag is set only here; the one before it is set for every layout reached through a
  // .git file.
  return RepoLayout{worktree, git_dir, git_dir, depth, true, true};
}

}  // namespace bm::git
