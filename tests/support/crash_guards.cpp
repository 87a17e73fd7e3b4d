/*
 * Walks /proc, splits each process's command line into arguments and kills those whose
 * --crash-guard argument names a process of the given group.
 */
#include "support/crash_guards.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace bm::testing {
namespace {

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<pid_t> number(const std::string& text) {
  // Nine digits at most keep the value within pid_t; names such as "self" give none.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

}  // namespace

void end_crash_guards_of_group(pid_t group) {
  if (group <= 0) return;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    auto guard = number(it->path().filename().string());
    if (!guard) continue;
    std::string line = read_all(it->path() / "cmdline");
    std::vector<std::string> args;
    // Arguments end with a zero byte: "a\0b\0" gives "a" and "b".
    for (std::size_t at = 0; at < line.size();) {
      std::size_t nul = line.find('\0', at);
      if (nul == std::string::npos) nul = line.size();
      args.push_back(line.substr(at, nul - at));
      at = nul + 1;
    }
    // Skips the program name and stops before the last argument, so args[i + 1] exists.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
      if (args[i] != "--crash-guard") continue;
      auto watched = number(args[i + 1]);
      // getpgid gives -1 for a process that is gone, which never equals a positive group.
      if (watched && ::getpgid(*watched) == group) ::kill(*guard, SIGKILL);
    }
  }
}

}  // namespace bm::testing
