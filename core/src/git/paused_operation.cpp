#include "git/paused_operation.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "git/output.h"
#include "git/runner.h"
#include "system/posix.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMarkerScanBytes = 2'097'152;

bool entry_exists(const fs::path& path) { return system::posix::stat(path).has_value(); }

std::optional<std::string> read_prefix(const fs::path& path, std::size_t limit) {
  auto fd = system::posix::open(path, O_RDONLY);
  if (!fd) return std::nullopt;
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    ssize_t n = ::read(fd->get(), bytes.data() + filled, limit - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

bool is_marker_line(std::string_view line) {
  return line.starts_with("<<<<<<< ") || line.starts_with(">>>>>>> ") || line == "=======";
}

bool has_marker_line(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      end = text.size();
    } else {
      line = text.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (is_marker_line(line)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::vector<std::string> files_with_conflict_markers(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    auto bytes = read_prefix(root / path, kMarkerScanBytes);
    if (bytes && has_marker_line(*bytes)) kept.push_back(path);
  }
  return kept;
}

std::optional<PausedOperation> paused_operation(const std::string& root) {
  GitOutput dir_output = run_git({"rev-parse", "--absolute-git-dir"}, root);
  if (!dir_output.ok) return std::nullopt;
  fs::path git_dir = first_line(dir_output);
  if (git_dir.empty()) return std::nullopt;

  PausedOperation paused;
  if (entry_exists(git_dir / "rebase-merge")) {
    paused.operation = "rebase";
  } else if (entry_exists(git_dir / "rebase-apply") && !entry_exists(git_dir / "rebase-apply" / "applying")) {
    // With "applying" a mailbox apply is in progress, which is no rebase.
    paused.operation = "rebase";
  } else if (entry_exists(git_dir / "MERGE_HEAD")) {
    paused.operation = "merge";
  } else if (entry_exists(git_dir / "CHERRY_PICK_HEAD")) {
    paused.operation = "cherry-pick";
  } else if (entry_exists(git_dir / "REVERT_HEAD")) {
    paused.operation = "revert";
  } else {
    return std::nullopt;
  }

  GitOutput names = run_git({"diff", "--name-only", "--diff-filter=U", "-z"}, root);
  std::string_view text = names.stdout_text;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    paused.unmerged.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(paused.unmerged.begin(), paused.unmerged.end());
  paused.unmerged.erase(std::unique(paused.unmerged.begin(), paused.unmerged.end()), paused.unmerged.end());
  paused.conflicted = files_with_conflict_markers(root, paused.unmerged);
  return paused;
}

}  // namespace bm::git
