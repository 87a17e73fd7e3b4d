/*
 * Describes the child process that runs git and reads its time limit from the environment.
 * git_command asks for the search path once and uses it both to find the program and as the
 * child's PATH, so the two agree. Nothing is started here, and callers may adjust the returned
 * command first, as diff_hash does.
 */
#include "git/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "git/output.h"
#include "system/agent_path.h"
#include "system/paths.h"

namespace bm::git {
namespace {

// stat follows links, so a link to a program counts; one execute bit of any class is enough.
bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

// Empty entries are kept: "/a::/b" gives "/a", "" and "/b". git_command needs them to know where
// to stop.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    entries.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

}  // namespace

std::string git_child_path() { return system::agent_search_path(system::CandidateTest::Directory); }

reliability::ChildCommand git_command(const Args& args, const std::filesystem::path& dir) {
  std::string path = git_child_path();
  std::string program = "git";
  // Only a leading run of absolute entries is searched; the rest is left to the system.
  for (const auto& entry : split_path(path)) {
    // An empty or relative entry depends on the working folder, and skipping it would change the
    // search order. The program then stays plain "git".
    if (entry.empty() || entry[0] != '/') break;
    std::string candidate = entry + "/git";
    if (is_executable_file(candidate)) {
      program = candidate;
      break;
    }
  }
  reliability::ChildCommand command;
  command.program = program;
  command.args = {"-c", "core.quotepath=false"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.cwd = dir;
  // Inherited values could point git at another repository than the one in dir.
  command.env_remove = {"GIT_DIR",        "GIT_WORK_TREE",        "GIT_INDEX_FILE",
                        "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                        "GIT_PREFIX"};
  command.env_set = {{"PATH", path}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_PAGER", "cat"}, {"LC_ALL", "C"}};
  command.stdin_mode = reliability::ChildCommand::Stdin::null;
  return command;
}

std::chrono::milliseconds git_time_limit() {
  constexpr std::chrono::milliseconds kDefault = std::chrono::seconds(120);
  const char* raw = std::getenv("BRINDLEMOR_GIT_TIMEOUT_MS");
  if (!raw) return kDefault;
  std::string text = trim_text(raw);
  std::string_view digits = text;
  // from_chars accepts no plus sign, so "+5000" is stripped to "5000" first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefault;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefault;
  }
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too long for 64 bits gives the default, while one that fits but exceeds the cap is
  // lowered to it.
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0) return kDefault;
  // Larger limits are a hundred years, so that deadlines in nanoseconds cannot overflow.
  constexpr unsigned long long kCenturyMs = 100ULL * 366 * 24 * 3600 * 1000;
  // The cap is 3,162,240,000,000 ms, about 3.16e18 ns, below the 9.22e18 that a signed 64-bit
  // count can hold.
  if (value > kCenturyMs) value = kCenturyMs;
  return std::chrono::milliseconds(static_cast<long long>(value));
}

}  // namespace bm::git
