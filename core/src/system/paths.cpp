/*
 * Picks the program's folders from environment variables and compares paths by the place they
 * name. The comparison tells whether a configured data folder is really the default one, which
 * also settles where worktrees go when nothing else is set. It works on resolved paths: the file
 * system's own answer first, then a lexical cleanup, then the deepest ancestor that resolves.
 */
#include "system/paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::system {
namespace fs = std::filesystem;
namespace {

const char* env_nonempty(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

constexpr std::string_view kVerbatim = "\\\\?\\";

// Only such a part may be cancelled by a following ".."; a root or an earlier ".." has to stay.
bool is_plain_name(const fs::path& part) {
  return !part.empty() && part != "." && part != ".." && !part.has_root_path();
}

// "." dropped, ".." eats a plain name before it, everything else appended.
fs::path clean_lexically(const fs::path& path) {
  // "a/./b/../c" becomes "a/c", while "../../x" keeps both "..", since there is no name before
  // them to remove.
  std::vector<fs::path> built;
  fs::path result;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    if (part == ".." && !built.empty() && is_plain_name(built.back())) {
      built.pop_back();
    } else if (part.has_root_path()) {
      built.clear();
      built.push_back(part);
    } else {
      built.push_back(part);
    }
  }
  for (const auto& part : built) result /= part;
  return result;
}

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    out.push_back(part.native());
  }
  return out;
}

}  // namespace

std::string display_path(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path home_dir() {
  if (const char* home = env_nonempty("HOME")) return home;
  if (const char* profile = env_nonempty("USERPROFILE")) return profile;
  return ".";
}

fs::path default_data_dir() { return home_dir() / ".brindlemor"; }

fs::path data_dir() {
  if (const char* custom = env_nonempty("BRINDLEMOR_HOME")) return custom;
  return default_data_dir();
}

bool data_dir_is_custom() {
  const char* custom = env_nonempty("BRINDLEMOR_HOME");
  // Compared as places, so the default folder written another way, such as with a trailing slash,
  // does not count as custom.
  return custom && !same_path(custom, default_data_dir());
}

bool ensure_data_dir() {
  fs::path dir = data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    log_line("app", fmt::format("could not make the home folder {}: {}", display_path(dir), ec.message()));
    return false;
  }
  auto st = posix::stat(dir);
  if (!st) return false;
  // The mask drops the file type bits. A mode of 0755 leaves 055 under 077, so the folder is open
  // to others and gets 0700.
  mode_t bits = st->st_mode & 0777;
  if ((bits & 077) == 0) return true;
  if (!posix::chmod(dir, 0700)) {
    log_line("app", fmt::format("the home folder {} is open to other accounts ({:o}) and could not be closed",
                                display_path(dir), bits));
    return false;
  }
  log_line("app",
           fmt::format("the home folder {} was open to other accounts ({:o}); now 700", display_path(dir), bits));
  return true;
}

fs::path worktrees_root(const fs::path& data) {
  if (const char* value = std::getenv("BRINDLEMOR_WORKTREES")) {
    // A value of blanks alone counts as unset, which is why the trimmed text is tested and not the
    // raw one.
    std::string_view trimmed = trim_ascii_space(value);
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
  }
  if (same_path(data, default_data_dir())) return home_dir() / "Brindlemor" / "worktrees";
  return data / "worktrees";
}

[[nodiscard]] IoResult<fs::path> canonicalize_path(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(posix::nul_byte_error());
  // realpath of "" fails with ENOENT, as resolving nothing should.
  char buffer[PATH_MAX];
  // realpath needs every component to exist, so a path that is yet to be created ends here with an
  // error.
  if (!::realpath(path.c_str(), buffer)) return std::unexpected(IoError::from_errno(errno));
  return strip_verbatim_prefix(buffer);
}

fs::path strip_verbatim_prefix(const fs::path& path) {
  std::string text = utf8_lossy(path.native());
  // The text is a lossy copy, so a path without the prefix is returned as it came, with its bytes
  // unchanged.
  if (!text.starts_with(kVerbatim)) return path;
  std::string_view rest = std::string_view(text).substr(kVerbatim.size());
  if (rest.starts_with("UNC\\")) return path;
  return fs::path(std::string(rest));
}

fs::path resolve_for_compare(const fs::path& path) {
  // The untouched path goes first because ".." after a symbolic link leads to the parent of the
  // link's target, which a lexical cleanup would miss.
  if (auto resolved = canonicalize_path(path)) return *resolved;
  fs::path cleaned = clean_lexically(strip_verbatim_prefix(path));
  if (auto resolved = canonicalize_path(cleaned)) return *resolved;

  // Resolve the deepest existing ancestor, so a path inside a folder that does not
  // exist yet still compares equal to the same path spelled through a link.
  std::vector<fs::path> cut;
  fs::path current = cleaned;
  for (;;) {
    fs::path last = current.filename();
    if (current.empty() || current == current.root_path()) break;
    // With /link pointing to /real and no "new" inside, "/link/new/f" cuts "f" and "new", resolves
    // /link and gives "/real/new/f".
    cut.push_back(last);
    current = current.parent_path();
    if (current.empty()) break;
    if (auto resolved = canonicalize_path(current)) {
      fs::path out = *resolved;
      // The names were cut from the end, so they go back in reverse.
      for (auto it = cut.rbegin(); it != cut.rend(); ++it) out /= *it;
      return out;
    }
  }
  return cleaned;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return components(resolve_for_compare(a)) == components(resolve_for_compare(b));
}

}  // namespace bm::system
