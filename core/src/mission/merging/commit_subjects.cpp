/*
 * Collects title candidates from the mission's own texts and then from git log's subjects. Without
 * a base branch, or when the log fails, the mission's texts are the whole list.
 */
#include "mission/merging/commit_subjects.h"

#include "git/runner.h"

namespace bm::mission {

std::vector<std::string> recent_commit_subjects(const hub::Mission& mission, const std::filesystem::path& folder,
                                                std::string_view head) {
  std::vector<std::string> candidates;
  if (mission.commit) candidates.push_back(*mission.commit);
  candidates.push_back(mission.title);
  if (!mission.base_branch || mission.base_branch->empty()) return candidates;
  // base..head leaves out commits the base already has; "--" keeps the range from being read as a
  // path.
  git::GitOutput log = git::run_git(
      {"log", "--no-merges", "--format=%s", *mission.base_branch + ".." + std::string(head), "--"}, folder);
  if (!log.ok) return candidates;
  std::string_view text = log.stdout_text;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Removed before the emptiness test, so a line holding just "\r" is skipped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) candidates.emplace_back(line);
    start = end + 1;
  }
  return candidates;
}

}  // namespace bm::mission
