/*
 * Identifies the code in a folder by its HEAD commit and a git tree built from the files as they
 * lie there. The files are staged into a throwaway index in the temporary directory, so what the
 * user has staged stays untouched. A failure in a needed git step gives nothing instead of a
 * partial answer.
 */
#include "mission_tools/code_state.h"

#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include <chrono>

#include "git/output.h"
#include "git/runner.h"
#include "reliability/process.h"
#include "system/text.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kGitLimit{120};

// Success is told by the optional, not by the text: `read-tree` and `add` normally print nothing,
// and their empty string still counts as done.
std::optional<std::string> git_with_index(const fs::path& folder, const fs::path& index, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", folder.string()});
  reliability::ChildCommand command{"git", std::move(args), folder, {{"GIT_INDEX_FILE", index.string()}}, {}, {}};
  auto out = reliability::wait_with_timeout(command, kGitLimit, false);
  if (!out || !out->success) return std::nullopt;
  return std::string(system::trim(out->stdout_bytes));
}

}  // namespace

std::optional<std::string> head_commit(const fs::path& folder) {
  auto out = git::run_git({"rev-parse", "HEAD"}, folder);
  if (!out.ok) return std::nullopt;
  std::string sha = git::first_line(out);
  if (sha.empty()) return std::nullopt;
  return sha;
}

std::optional<std::string> worktree_tree(const fs::path& folder) {
  std::error_code ec;
  std::string name = (fs::temp_directory_path(ec) / "brindlemor-index-XXXXXX").string();
  if (ec) return std::nullopt;
  int fd = ::mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  ::close(fd);
  fs::path index(name);
  fs::remove(index, ec);  // git wants to create the index itself
  // HEAD is loaded first so that `add` starts from the committed files and records deletions as
  // well.
  std::optional<std::string> tree;
  // The lock of the check run before a finish lives in the folder; it is not code.
  if (git_with_index(folder, index, {"read-tree", "HEAD"}) &&
      git_with_index(folder, index, {"add", "-A", "--", ".", ":(exclude).bm-pregrade.lock"}))
    tree = git_with_index(folder, index, {"write-tree"});
  fs::remove(index, ec);
  if (tree && tree->empty()) tree.reset();
  return tree;
}

std::optional<std::string> code_state_key(const fs::path& folder) {
  auto head = head_commit(folder);
  if (!head) return std::nullopt;
  auto tree = worktree_tree(folder);
  if (!tree) return std::nullopt;
  // An uncommitted edit changes only the second half, an empty commit only the first.
  return fmt::format("{}:{}", *head, *tree);
}

}  // namespace bm::mcp
