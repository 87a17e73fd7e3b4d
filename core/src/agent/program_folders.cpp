/*
 * Builds a colon-separated search path with the program's own folders first and empty or repeated
 * entries dropped, and keeps one such path for bot probes.
 */
#include "agent/program_folders.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "agent/session_helpers.h"
#include "system/agent_path.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::agent {

namespace fs = std::filesystem;

std::string path_with_program_folders(std::string_view path) {
  std::vector<std::string> entries;
  // The first mention of an entry wins, so the order of the calls to add is the search order. With
  // both program folders being /b, the path "/a::/b:/a" becomes "/b:/a".
  auto add = [&](std::string_view entry) {
    // An empty entry in a search path stands for the current directory, so keeping one would let
    // children run whatever lies there.
    if (entry.empty()) return;
    if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return;
    entries.emplace_back(entry);
  };
  if (auto zor = agent::find_zor_binary(); zor && zor->has_parent_path())
    add(system::display_path(zor->parent_path()));
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error && self.has_parent_path()) add(system::display_path(self.parent_path()));
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    add(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return joined;
}

const std::string& bot_probe_path() {
  // The static runs its initializer once, even with several threads calling, so the log line
  // appears once and later changes to the environment have no effect.
  static const std::string path = [] {
    std::string computed = path_with_program_folders(system::agent_search_path(system::CandidateTest::Exists));
    system::log_line("bot", "probes run with PATH " + computed);
    return computed;
  }();
  return path;
}

}  // namespace bm::agent
