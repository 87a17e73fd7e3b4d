#include "git/reader_entry.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

#include "system/log.h"

namespace bm::git {
namespace {

std::atomic<unsigned long long> g_answered{0};
std::atomic<unsigned long long> g_left_to_git{0};

// The file reader's answer; none until it is built.
std::optional<GitOutput> git_read(const Args&, const std::filesystem::path&) { return std::nullopt; }

// 1, 10, 100, ...: the count with its trailing zeros removed is 1.
bool is_power_of_ten(unsigned long long n) {
  while (n >= 10 && n % 10 == 0) n /= 10;
  return n == 1;
}

}  // namespace

bool git_reader_enabled() {
  const char* raw = std::getenv("BRINDLEMOR_GIT_INPROC");
  return !raw || trim_text(raw) != "0";
}

std::optional<GitOutput> read_git_in_process(const Args& args, const std::filesystem::path& dir) {
  if (!git_reader_enabled()) return std::nullopt;
  auto answer = git_read(args, dir);
  if (!answer) {
    ++g_left_to_git;
    return std::nullopt;
  }
  unsigned long long count = ++g_answered;
  if (is_power_of_ten(count)) {
    system::log_line("git-read", fmt::format("answered {} git read(s) from files without starting git; {} left to git",
                                             count, g_left_to_git.load()));
  }
  return answer;
}

std::optional<WorktreeListTicket> worktree_list_ticket(const Args&, const std::filesystem::path&) {
  // Needs the reader's worktree stamp; without the file reader there is nothing to keep.
  return std::nullopt;
}

void remember_worktree_list(const WorktreeListTicket&, const GitOutput&) {}

void clear_git_read_caches() {}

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
    if (::lstat((dir / name).c_str(), &info) != 0) continue;
    if (!S_ISDIR(info.st_mode)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace bm::git
