/*
 * Stands in front of the git program: a question goes to the file reader first, and an empty
 * result tells the caller to run git. For worktree lists there is a second path, where the caller
 * takes a ticket before running git and offers the output back with it afterwards. The stamp in
 * the ticket shows whether the repository changed in between.
 */
#include "git/reader_entry.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

#include "git/git_read.h"
#include "git/git_read_config.h"
#include "git/git_read_outside.h"
#include "git/git_read_refs.h"
#include "git/git_read_worktrees.h"
#include "git/git_read_config.h"
#include "git/repo_discovery.h"
#include "system/log.h"

namespace bm::git {
namespace {

// Shared by all threads; each increment yields its own number, so every logged threshold is
// reported once per process.
std::atomic<unsigned long long> g_answered{0};

// Exactly this form is accepted; an extra option such as "-z" would change the output that gets
// stored.
bool is_worktree_list(const Args& args) {
  return args.size() == 3 && args[0] == "worktree" && args[1] == "list" && args[2] == "--porcelain";
}

// 1, 10, 100, ...: the count with its trailing zeros removed is 1.
bool is_power_of_ten(unsigned long long n) {
  while (n >= 10 && n % 10 == 0) n /= 10;
  return n == 1;
}

}  // namespace

bool git_reader_enabled() {
  const char* raw = std::getenv("BRINDLEMOR_GIT_INPROC");
  // Only "0", with or without blanks around it, switches the reader off; "false" or an empty value
  // leaves it on.
  return !raw || trim_text(raw) != "0";
}

std::optional<GitOutput> read_git_in_process(const Args& args, const std::filesystem::path& dir) {
  if (!git_reader_enabled()) return std::nullopt;
  auto answer = git_read(args, dir);
  if (!answer) return std::nullopt;
  unsigned long long count = ++g_answered;
  if (is_power_of_ten(count)) {
    // Left to git counts the refusals; an ordinary silent decline is not counted.
    system::log_line("git-read", fmt::format("answered {} git read(s) from files without starting git; {} left to git",
                                             count, read_refusal_count()));
  }
  return answer;
}

// Must be called before git starts. A stamp taken later could already include a change that git's
// list missed.
std::optional<WorktreeListTicket> worktree_list_ticket(const Args& args, const std::filesystem::path& dir) {
  if (!is_worktree_list(args) || !git_reader_enabled()) return std::nullopt;
  auto kept = kept_repository(dir.string());
  if (!kept || !*kept) return std::nullopt;
  return WorktreeListTicket{(*kept)->layout.common_dir, worktree_list_stamp((*kept)->layout.common_dir)};
}

void remember_worktree_list(const WorktreeListTicket& ticket, const GitOutput& output) {
  // A differing stamp means the list may describe neither the old nor the new state, so it is
  // dropped, as is a failed run.
  if (!output.ok || worktree_list_stamp(ticket.git_dir.string()) != ticket.stamp) return;
  store_worktree_list(ticket.git_dir.string(), ticket.stamp, output);
}

void clear_git_read_caches() {
  clear_worktree_list_store();
  clear_kept_repositories();
  clear_worktree_stamp_memory();
  clear_packed_refs_cache();
  clear_outside_cache();
}

// The last name needs no closing NUL: "a", NUL, NUL, "b" gives the names "a" and "b", with the
// empty one between them skipped.
std::vector<std::string> existing_non_folder_paths(std::string_view nul_separated, const std::filesystem::path& dir) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < nul_separated.size()) {
    size_t end = nul_separated.find('\0', start);
    if (end == std::string_view::npos) end = nul_separated.size();
    std::string name(nul_separated.substr(start, end - start));
    start = end + 1;
    if (name.empty()) continue;
    struct stat info {};
    // lstat looks at the link itself, so a dangling link, or a link to a folder, is still
    // returned.
    if (::lstat((dir / name).c_str(), &info) != 0) continue;
    if (!S_ISDIR(info.st_mode)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace bm::git
