/*
 * Gathers candidate texts in order of preference; the first two are pushed unchecked, so the list
 * has at least two entries and a caller must be ready for blank ones.
 */
#include "reliability/commit_subjects.h"

#include <fmt/format.h>

#include "git/runner.h"

namespace bm::reliability {

std::vector<std::optional<std::string>> recent_commit_subjects(const mission::Mission& mission,
                                                               const std::filesystem::path& folder,
                                                               std::string_view head) {
  std::vector<std::optional<std::string>> texts;
  texts.push_back(mission.commit);
  texts.push_back(mission.title);
  if (!mission.base_branch || mission.base_branch->empty()) return texts;
  // The closing "--" makes git read the range as a revision and not as a path.
  auto log = git::run_git({"log", "--no-merges", "--format=%s", fmt::format("{}..{}", *mission.base_branch, head), "--"},
                          folder);
  if (!log.ok) return texts;
  std::string_view rest = log.stdout_text;
  while (!rest.empty()) {
    auto next = rest.find('\n');
    std::string_view line = rest.substr(0, next);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) texts.emplace_back(std::string(line));
    // The last line has no newline: npos + 1 would wrap to 0 and read the same line forever, so
    // the rest becomes empty.
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  return texts;
}

}  // namespace bm::reliability
