/*
 * Picks the recent commits that share the most words with a goal and prints one line for each.
 * `brief_mission_index` maps ticket keys to missions and is built first; `goal_brief_lines` then
 * runs git log, parses and scores the commits, and has `brief_line` look up tagged subjects in
 * that map. An empty result can mean no useful goal words, a failed git run or no match.
 */
#include "mission/goals/goal_brief.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "git/runner.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "system/word_set.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

// Enough history for a brief without making a long project's brief slow.
constexpr int kHistoryDepth = 500;
constexpr std::size_t kFilesShown = 4;

// Words every goal and subject carries; matching on them says nothing.
const std::set<std::string, std::less<>> kCommonWords = {
    "the", "and", "for", "with", "that", "this", "from", "into", "when", "then", "than", "are",
    "was", "were", "has", "have", "not", "but", "all", "any", "can", "should", "must", "will",
    "its", "our", "your", "you", "use", "add", "fix", "feat", "chore", "docs", "refactor", "test",
    "tests", "src", "cpp", "include"};

// Lower-cased words; "-", "_", "/" and "." separate words here, so file names and
// goal texts meet on their parts.
std::set<std::string> words_of(std::string_view text) {
  std::string spaced(text);
  std::replace_if(spaced.begin(), spaced.end(), [](char c) { return c == '-' || c == '_'; }, ' ');
  std::set<std::string> words = system::word_set(spaced);
  std::erase_if(words, [](const std::string& w) { return kCommonWords.contains(w); });
  return words;
}

// Counts the distinct words in both sets; a word repeated in a text counts once.
std::size_t shared(const std::set<std::string>& goal, const std::set<std::string>& other) {
  std::size_t n = 0;
  for (const auto& w : other) n += goal.contains(w);
  return n;
}

struct Commit {
  std::string hash;
  std::string subject;
  std::vector<std::string> files;
  std::size_t score = 0;
  std::size_t order = 0;  // 0 for the newest
};

// "\x1e<hash>\x1f<subject>\n\n<file>\n..." per commit, as the log below prints it.
std::vector<Commit> parse_log(std::string_view text) {
  // For example, "\x1eab1\x1fFix x\n\na.cpp\n" gives hash "ab1", subject "Fix x" and the single
  // file "a.cpp".
  std::vector<Commit> commits;
  std::size_t at = 0;
  while ((at = text.find('\x1e', at)) != std::string_view::npos) {
    std::size_t end = text.find('\x1e', at + 1);
    std::string_view block = text.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    // After the last commit this is `npos`, and searching from there finds nothing, which ends the
    // loop.
    at = end;
    std::size_t unit = block.find('\x1f');
    if (unit == std::string_view::npos) continue;
    std::size_t line_end = block.find('\n', unit);
    Commit c;
    c.hash = std::string(block.substr(0, unit));
    c.subject = git::trim_text(block.substr(unit + 1, line_end == std::string_view::npos ? line_end : line_end - unit - 1));
    // Each turn takes the text between two line breaks; the blank line after the subject trims to
    // nothing and is skipped.
    while (line_end != std::string_view::npos) {
      std::size_t next = block.find('\n', line_end + 1);
      auto file = git::trim_text(block.substr(line_end + 1, next == std::string_view::npos ? next : next - line_end - 1));
      if (!file.empty()) c.files.push_back(std::move(file));
      line_end = next;
    }
    c.order = commits.size();
    commits.push_back(std::move(c));
  }
  return commits;
}

// The key of a tagged subject "[KEY-12] fix: ...".
std::optional<std::string> subject_ticket(std::string_view subject) {
  if (!subject.starts_with('[')) return std::nullopt;
  std::size_t close = subject.find(']');
  // In "[]" the bracket closes at position 1, so anything below 2 means an empty key.
  if (close == std::string_view::npos || close < 2) return std::nullopt;
  std::string key(subject.substr(1, close - 1));
  // A key needs a dash, which keeps tags such as "[wip]" from being taken for tickets.
  if (key.find('-') == std::string::npos) return std::nullopt;
  return key;
}

std::string brief_line(const Commit& c, const std::optional<std::string>& own_ticket, const MissionIndex& missions) {
  std::string line = c.hash + " " + c.subject;
  if (!c.files.empty()) {
    // The shorter of the list and the limit is copied, so a commit with 6 files shows 4 and "+2
    // more".
    std::vector<std::string> shown(c.files.begin(), c.files.begin() + std::min(c.files.size(), kFilesShown));
    line += " | files: " + git::join_texts(shown, ", ");
    if (c.files.size() > kFilesShown) line += fmt::format(", +{} more", c.files.size() - kFilesShown);
  }
  // The goal's own ticket is left out because its mission is not an earlier one. A key missing
  // from the index adds nothing to the line.
  if (auto key = subject_ticket(c.subject); key && key != own_ticket) {
    if (auto found = missions.find(*key); found != missions.end()) {
      const hub::Mission& m = found->second;
      line += fmt::format(" | earlier mission {} #{} \"{}\"", *key, m.id, m.title);
      if (!m.status.empty()) line += " (" + m.status + ")";
    }
  }
  return line;
}

}  // namespace

MissionIndex brief_mission_index(const fs::path& hub) {
  MissionIndex index;
  std::error_code ec;
  // A hub folder that is missing or cannot be examined gives an empty index, and brief lines then
  // simply lack mission details.
  if (!fs::is_directory(hub, ec)) return index;
  const std::string prefix = hub::ticket_prefix(hub);
  auto add = [&](const auto& issues) {
    for (const auto& issue : issues) {
      auto mission = issue->mission();
      if (!mission) continue;
      auto key = fmt::format("{}-{}", prefix, issue->id);
      // The first record stored for a key stays, and this test comes before the file read to spare
      // it.
      if (index.contains(key)) continue;
      // An issue whose mission file cannot be read is left out of the index.
      if (auto record = hub::read_mission_file(hub, *mission)) index.emplace(std::move(key), std::move(*record));
    }
  };
  // Current issues go first, so an archived issue with the same id does not replace one already
  // indexed.
  add(hub::read_issues(hub));
  add(hub::read_archived_issues(hub, false, 0));
  return index;
}

std::vector<std::string> goal_brief_lines(const fs::path& repo, std::string_view rev, std::string_view goal,
                                          const std::optional<std::string>& own_ticket, const MissionIndex& missions,
                                          std::size_t limit) {
  std::vector<std::string> lines;
  const auto goal_words = words_of(goal);
  // A goal made only of common words has nothing to match on, so git is not run.
  if (goal_words.empty() || limit == 0) return lines;
  // "--end-of-options" keeps a revision that begins with "-" from reading as an option.
  auto log = git::run_git_timed({"log", "--no-merges", fmt::format("-n{}", kHistoryDepth), "--format=%x1e%h%x1f%s",
                                 "--name-only", "--end-of-options", std::string(rev), "--"},
                                repo, git::git_time_limit());
  if (!log.ok) return lines;
  auto commits = parse_log(log.stdout_text);
  for (auto& c : commits) {
    // File words are pooled for the commit, so a word found in many paths counts once. For the
    // goal "retry upload queue", the subject "fix upload retry" shares two words and gives 4, and
    // `src/upload/queue.cpp` shares two and gives 2, for a score of 6.
    std::set<std::string> file_words;
    for (const auto& f : c.files) file_words.merge(words_of(f));
    // A subject says what the change was for; a file name only where it happened.
    c.score = 2 * shared(goal_words, words_of(c.subject)) + shared(goal_words, file_words);
  }
  // Commits without a shared word are dropped, so there can be fewer lines than `limit`.
  std::erase_if(commits, [](const Commit& c) { return c.score == 0; });
  // A stable sort keeps git's order, normally newest first, among commits of equal score.
  std::stable_sort(commits.begin(), commits.end(), [](const Commit& a, const Commit& b) { return a.score > b.score; });
  // The cut must follow the sort, or better matches further back in the history would be lost.
  if (commits.size() > limit) commits.resize(limit);
  for (const auto& c : commits) lines.push_back(brief_line(c, own_ticket, missions));
  return lines;
}

}  // namespace bm::mission
