/*
 * Builds the colon-joined search path for child processes. The overload that takes only a test
 * reads this process's environment and home folder and hands both to the fuller one, which
 * otherwise depends on its arguments and on what stat finds. Folders gather in one list where the
 * first occurrence keeps its place, so the caller's own order wins over the built-in folders.
 */
#include "system/agent_path.h"

#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "system/paths.h"
#include "system/text.h"

namespace bm::system {

namespace {

constexpr std::string_view kHomeFolders[] = {
    ".local/bin", ".gemini/antigravity-cli/bin", ".claude/local", ".local/node/bin", ".npm-global/bin",
    ".bun/bin",   ".volta/bin",                  ".cargo/bin",    ".grok/bin",
};
constexpr std::string_view kFixedFolders[] = {"/opt/homebrew/bin", "/usr/local/bin"};
constexpr std::string_view kSystemFolders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// A link to a folder passes Directory because stat follows it; a dangling link fails both tests.
bool passes(const std::string& path, CandidateTest test) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return test == CandidateTest::Exists || S_ISDIR(st.st_mode);
}

}  // namespace

std::string agent_search_path(const std::optional<std::string>& current_path, std::string_view home,
                              CandidateTest test) {
  std::vector<std::string> entries;
  // An empty entry would mean the current directory to a shell, so "/bin::/usr/bin" yields just
  // two entries.
  auto add = [&](std::string_view entry) {
    if (entry.empty()) return;
    if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return;
    entries.emplace_back(entry);
  };
  if (current_path) {
    std::string_view rest = *current_path;
    while (true) {
      auto colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (auto folder : kHomeFolders) {
    // Plain concatenation: a home of "/" gives "//.local/bin", as users' shells do.
    std::string candidate = std::string(home) + "/" + std::string(folder);
    if (passes(candidate, test)) add(candidate);
  }
  for (auto folder : kFixedFolders)
    if (passes(std::string(folder), test)) add(folder);
  // Added without a disk test, so the result is never empty, even with no PATH.
  for (auto folder : kSystemFolders) add(folder);
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return joined;
}

std::string agent_search_path(CandidateTest test) {
  std::optional<std::string> path;
  if (const char* value = std::getenv("PATH"); value && system::is_valid_utf8(value)) path = value;
  return agent_search_path(path, system::display_path(system::home_dir()), test);
}

}  // namespace bm::system
