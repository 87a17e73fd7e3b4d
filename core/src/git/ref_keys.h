#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::git {

// Keys read from a checkout's git files without starting git; each changes whenever
// one of the files that decide the state changes.

// "{seconds}:{nanoseconds}:{size}" of the file, or "missing".
std::string file_change_key(const std::filesystem::path& path);
// The HEAD file's text and what it points at (the loose ref, or the packed-refs stamp).
std::string head_key(const std::filesystem::path& head_file, const std::filesystem::path& common_dir);
std::optional<std::string> checkout_head_key(const std::filesystem::path& dir);
// name: a local branch, a remote-tracking branch or a tag, in short form.
std::optional<std::string> branch_ref_key(const std::filesystem::path& dir, const std::string& name);
// An empty name means the branch HEAD names.
std::optional<std::string> upstream_ref_key(const std::filesystem::path& dir, const std::string& name);
// The branch refs/remotes/origin/HEAD points at, with its remote ("origin/main").
std::optional<std::string> origin_head_branch(const std::filesystem::path& dir);
void clear_origin_head_cache();

struct WatchFolder {
  std::filesystem::path path;
  bool nested = false;  // its contents are folders of their own (refs, worktrees)
};
std::vector<WatchFolder> git_watch_folders(const std::filesystem::path& dir);

bool local_branch_exists(const std::filesystem::path& dir, const std::string& name);

}  // namespace bm::git
