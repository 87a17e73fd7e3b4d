/*
 * Makes a text stamp from a file's metadata and finds the git folders behind a checkout. Both
 * functions look at the disk on each call and report failure through an empty result.
 */
#include "bot/watch_stamp.h"

#include <optional>
#include <sys/stat.h>

#include <fmt/format.h>


#include "hub/cached_reads.h"
#include "system/text.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;

// A relative path in a git pointer file counts from the folder given as base, while an absolute
// one stands alone.
fs::path joined(const fs::path& base, std::string_view text) {
  fs::path given{std::string(text)};
  return given.is_absolute() ? given : base / given;
}

}  // namespace

std::string stat_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  unsigned __int128 nanos = 0;
  if (st.st_mtim.tv_sec >= 0)
    nanos = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u + static_cast<unsigned>(st.st_mtim.tv_nsec);
  std::string digits;
  // Digits come out last first, hence the insertion at the front. The body runs once even for 0,
  // so the stamp still has a time part.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(nanos % 10)));
    nanos /= 10;
  } while (nanos != 0);
  return fmt::format("{}:{}", digits, static_cast<std::uint64_t>(st.st_size));
}

std::optional<GitFolders> resolve_git_dir(const fs::path& checkout) {
  std::error_code error;
  fs::path dot_git = checkout / ".git";
  fs::path git_dir;
  if (fs::is_directory(dot_git, error)) {
    git_dir = dot_git;
  } else if (fs::is_regular_file(dot_git, error)) {
    auto text = hub::read_file_bytes(dot_git);
    if (!text) return std::nullopt;
    std::string_view trimmed = system::trim(*text);
    if (!trimmed.starts_with("gitdir:")) return std::nullopt;
    git_dir = joined(checkout, system::trim(trimmed.substr(7)));
  } else {
    return std::nullopt;
  }
  fs::path common = git_dir;
  // A linked worktree has its own HEAD but shares refs and objects through the folder named in
  // "commondir".
  if (auto text = hub::read_file_bytes(git_dir / "commondir")) common = joined(git_dir, system::trim(*text));
  if (!fs::is_regular_file(git_dir / "HEAD", error)) return std::nullopt;
  return GitFolders{git_dir, common};
}

}  // namespace bm::bot
