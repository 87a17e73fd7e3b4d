/*
 * Finds scratch worktrees whose owning process has ended and deletes them. The owner is read from
 * the folder name: a recognised prefix leads to the parsers for a process id, and the result goes
 * to the pruning step, which asks whether that process still exists. Worktrees are listed by git,
 * gathered first and removed afterwards, with deletion by hand when git fails. No state is kept
 * between calls.
 */
#include "mission/worktrees/scratch_worktrees.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "git/output.h"
#include "git/runner.h"
#include "reliability/pid_probe.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;
namespace {

std::optional<std::int32_t> positive_i32(std::string_view text) {
  // One plus sign is dropped because std::from_chars takes none. "+412" gives 412, while "12x",
  // "0", "-5" and a number too big for 32 bits give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int32_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// Without a dash, find gives npos and substr then returns the whole text.
std::string_view up_to_dash(std::string_view text) { return text.substr(0, text.find('-')); }

std::optional<std::string> ordinary_name(const fs::path& path) {
  auto name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !system::is_valid_utf8(name)) return std::nullopt;
  return name;
}

// The text after the prefix, when the name is long enough for it.
std::optional<std::string_view> after_prefix(std::string_view name, std::string_view prefix, size_t min_size) {
  if (name.size() < min_size || !name.starts_with(prefix)) return std::nullopt;
  return name.substr(prefix.size());
}

}  // namespace

std::optional<std::int32_t> pid_after_p(std::string_view text) {
  if (!text.starts_with('p')) return std::nullopt;
  return positive_i32(up_to_dash(text.substr(1)));
}

std::optional<std::int32_t> pid_before_dash(std::string_view text) { return positive_i32(up_to_dash(text)); }

std::optional<ScratchWorktreeOwner> scratch_worktree_owner(const fs::path& worktree) {
  auto name = ordinary_name(worktree);
  if (!name) return std::nullopt;
  // A folder with a name of its own must carry a process id, written as "p412-ab" or "412-ab";
  // without one it is not taken for scratch and is left alone.
  if (*name != "wt") {
    auto rest = after_prefix(*name, "brindlemor-adversary-", 21);
    if (!rest) rest = after_prefix(*name, "bm-work-refresh-", 16);
    if (!rest) return std::nullopt;
    auto pid = pid_after_p(*rest);
    if (!pid) pid = pid_before_dash(*rest);
    if (!pid) return std::nullopt;
    return ScratchWorktreeOwner{pid, std::nullopt};
  }
  const fs::path parent = worktree.parent_path();
  if (parent.empty() || parent == worktree) return std::nullopt;
  auto parent_name = ordinary_name(parent);
  if (!parent_name) return std::nullopt;
  auto rest = after_prefix(*parent_name, "brindlemor-adversary-", 21);
  if (!rest) rest = after_prefix(*parent_name, "bm-ship-heal-", 13);
  if (!rest) rest = after_prefix(*parent_name, "bm-work-refresh-", 16);
  if (!rest) return std::nullopt;
  // For "bm-ship-heal-p412-ab/wt" this gives 412 and the parent folder. Unlike above, a missing id
  // still yields an owner, with an empty pid that pruning treats as stale.
  return ScratchWorktreeOwner{pid_after_p(*rest), parent};
}

std::size_t prune_scratch_worktrees(const fs::path& repo) {
  auto list = git::run_git({"worktree", "list", "--porcelain"}, repo);
  if (!list.ok) return 0;
  std::istringstream in(list.stdout_text);
  std::vector<std::pair<std::string, ScratchWorktreeOwner>> stale;
  bool first = true;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("worktree ")) continue;
    auto path = git::trim_text(std::string_view(line).substr(9));
    // The first entry is the repository's own checkout, never a scratch one.
    if (std::exchange(first, false)) continue;
    auto owner = scratch_worktree_owner(path);
    if (!owner) continue;
    if (owner->pid && reliability::process_exists(*owner->pid)) continue;
    stale.emplace_back(path, *owner);
  }
  for (const auto& [path, owner] : stale) {
    if (!git::run_git({"worktree", "remove", "--force", "--", git::plain_path_string(path)}, repo).ok)
      remove_folder_if_present(path);
    // git removes just the "wt" checkout, so the private folder around it has to go separately.
    if (owner.scratch_folder) remove_folder_if_present(*owner.scratch_folder);
  }
  if (!stale.empty()) {
    git::run_git({"worktree", "prune"}, repo);
    system::log_line("adversary", fmt::format("pruned {} stale scratch worktree(s) in {}", stale.size(),
                                              git::plain_path_string(repo)));
  }
  return stale.size();
}

void remove_folder_if_present(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at a link itself, so a dangling link still counts as present, and
  // remove_all then deletes the link and not its target.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found || ec) return;
  fs::remove_all(path, ec);
}

}  // namespace bm::mission
