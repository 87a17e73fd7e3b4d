/*
 * Suggests where an agent should start reading, by matching the goal's words against earlier
 * tickets in the git log. Commits are gathered per ticket into one text and one table of changed
 * paths; the tickets are scored by the rarity of the goal words they share, and their scores are
 * then spread over their paths. Files the goal names directly get a bonus on top. Goal and history
 * must pass through the same brief_terms, or their terms would not meet. Failed git calls lead to
 * fewer or no files, not to an error.
 */
#include "mission/mission_brief.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "agent/text_scan.h"
#include "git/output.h"
#include "git/runner.h"
#include "hub/issue_store.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Compared after lower-casing, so entries must be lower case. Besides common English they cover
// words that many commit subjects share.
constexpr std::array<std::string_view, 24> kStopWords = {
    "the",  "and",  "for",  "not",  "are",  "its",  "was",   "has",   "fix",   "use",   "add",   "with",
    "that", "this", "from", "into", "when", "feat", "make",  "test",  "chore", "merge", "tests", "mission"};

bool is_stop_word(std::string_view word) { return std::ranges::find(kStopWords, word) != kStopWords.end(); }

bool all_digits(std::string_view word) {
  return std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_joiner(char c) { return c == '.' || c == '-' || c == '_' || c == '/'; }

bool ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}

// Takes the collected word and empties it, whether or not it yields terms. "src/git_log.cpp" gives
// src, git, log, cpp and then the whole string, so a goal naming one part still matches. Outer
// joiners go first, so a full stop ending a sentence does not stick to its last word.
void flush_word(std::string& word, std::vector<std::string>& terms) {
  std::string_view w = word;
  while (!w.empty() && is_joiner(w.front())) w.remove_prefix(1);
  while (!w.empty() && is_joiner(w.back())) w.remove_suffix(1);
  std::string lower = system::to_lower_ascii(w);
  word.clear();
  if (lower.size() < 3 || is_stop_word(lower) || all_digits(lower)) return;
  std::string part;
  auto emit_part = [&] {
    // A word without joiners equals its only part; the comparison keeps it from being added twice.
    if (part.size() >= 3 && part != lower && !is_stop_word(part) && !all_digits(part)) terms.push_back(part);
    part.clear();
  };
  for (char c : lower) {
    if (is_joiner(c))
      emit_part();
    else
      part += c;
  }
  emit_part();
  terms.push_back(lower);
}

// Letters A, B, C in a row give AB and BC; a single letter gives nothing. Pairs allow matches in
// scripts where words are not reliably split by spaces.
void emit_bigrams(std::vector<std::string>& run, std::vector<std::string>& terms) {
  if (run.size() >= 2)
    for (std::size_t i = 0; i + 1 < run.size(); ++i) terms.push_back(run[i] + run[i + 1]);
  run.clear();
}

std::set<std::string> term_set(std::string_view text) {
  std::vector<std::string> terms = brief_terms(text);
  return {terms.begin(), terms.end()};
}

// Splitting at the last dash allows dashes in the prefix, as in "my-app-12".
bool valid_key(std::string_view key) {
  std::size_t dash = key.rfind('-');
  if (key.empty() || dash == std::string_view::npos) return false;
  return all_digits(key.substr(dash + 1));
}

std::string trimmed(std::string_view text) { return std::string(system::trim(text)); }

}  // namespace

std::vector<std::string> brief_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::string word;
  std::vector<std::string> run;
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, length] = agent::code_point_at(text, at);
    // A byte that cannot be decoded still advances by one, so the loop ends, and it acts as a
    // separator.
    std::size_t step = length == 0 ? 1 : length;
    // A joiner belongs to a word that has already begun; a leading one falls through to the
    // separator branch.
    if (length > 0 && (ascii_alnum(cp) || (cp < 0x80 && is_joiner(static_cast<char>(cp)) && !word.empty()))) {
      // An ASCII word ends a run of other letters, so no pair is formed across it.
      emit_bigrams(run, terms);
      word += static_cast<char>(cp);
    } else if (length > 0 && cp >= 0xAA && system::is_alphabetic_code_point(cp)) {
      // The reverse switch: a non-ASCII letter closes the ASCII word and joins the run.
      flush_word(word, terms);
      run.emplace_back(text.substr(at, length));
    } else {
      flush_word(word, terms);
      emit_bigrams(run, terms);
    }
    at += step;
  }
  // Text may end inside a word or a run, so both are flushed once more.
  flush_word(word, terms);
  emit_bigrams(run, terms);
  return terms;
}

std::map<std::string, std::string> hub_ticket_titles(const Hub& hub) {
  std::map<std::string, std::string> titles;
  const std::string prefix = hub::ticket_prefix(hub.hub_folder);
  for (const auto& issue : hub::read_issues(hub.hub_folder))
    if (issue->mission) titles[fmt::format("{}-{}", prefix, issue->id)] = issue->title;
  return titles;
}

std::vector<std::string> related_files(const fs::path& repo, std::string_view revision, std::string_view goal,
                                       const std::optional<std::string>& own_ticket,
                                       const std::map<std::string, std::string>& titles, std::size_t limit) {
  const Clock::time_point start = Clock::now();
  const std::set<std::string> goal_terms = term_set(goal);
  if (goal_terms.empty()) return {};
  // A record separator before each subject lets the output be split into commits, with the changed
  // paths on the lines below. Merges are left out and the history read is limited to 2500 commits.
  git::GitOutput log = git::run_git(
      {"log", "-n2500", "--no-merges", "--format=%x1e%s", "--name-only", std::string(revision)}, repo);
  if (!log.ok) return {};

  std::map<std::string, std::string> texts;
  std::map<std::string, std::map<std::string, std::uint32_t>> counts;
  std::string_view rest = log.stdout_text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\x1e');
    std::string record = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (record.empty()) continue;
    std::size_t lf = record.find('\n');
    std::string subject = record.substr(0, lf);
    if (!subject.empty() && subject.back() == '\r') subject.pop_back();
    if (subject.empty() || subject.front() != '[') continue;
    std::size_t close = subject.find(']', 1);
    if (close == std::string::npos) continue;
    std::string key = subject.substr(1, close - 1);
    // The mission's own commits are skipped, so it is not pointed to its own work.
    if (!valid_key(key) || (own_ticket && *own_ticket == key)) continue;
    // All subjects of one ticket form one text, so a ticket with many commits is still a single
    // document in the scoring.
    texts[key] += " " + subject;
    auto& files = counts[key];
    std::string_view lines = lf == std::string::npos ? std::string_view{} : std::string_view(record).substr(lf + 1);
    while (!lines.empty()) {
      std::size_t next = lines.find('\n');
      std::string path = trimmed(lines.substr(0, next));
      lines = next == std::string_view::npos ? std::string_view{} : lines.substr(next + 1);
      if (!path.empty()) ++files[path];
    }
  }
  // Titles widen the text of tickets found in the log. A ticket without commits here has no paths
  // to offer and is passed over.
  if (!texts.empty())
    for (const auto& [key, title] : titles)
      if (auto it = texts.find(key); it != texts.end()) it->second += " " + title;

  std::vector<std::pair<std::string, std::set<std::string>>> documents;
  for (const auto& [key, text] : texts) documents.emplace_back(key, term_set(text));
  const double n = std::max<double>(1, static_cast<double>(documents.size()));
  // Counts tickets, not occurrences, since each document is a set of terms.
  std::map<std::string, double> frequency;
  for (const auto& [key, terms] : documents)
    for (const std::string& term : terms)
      if (goal_terms.contains(term)) frequency[term] += 1;
  // Number of tickets that touched a path, used below to weaken files that nearly everything
  // changes.
  std::map<std::string, double> spread;
  for (const auto& [key, files] : counts)
    for (const auto& [path, count] : files) spread[path] += 1;

  std::vector<std::pair<double, std::string>> scored;
  for (const auto& [key, terms] : documents) {
    double score = 0;
    // With 10 tickets, a goal word found in one of them adds ln 10, about 2.3; a word found in all
    // ten adds 0. Tickets that end at 0 are dropped.
    for (const std::string& term : terms)
      if (auto it = frequency.find(term); it != frequency.end()) score += std::max(0.0, std::log(n / it->second));
    if (score > 0) scored.emplace_back(score, key);
  }
  std::ranges::stable_sort(scored, [](const auto& a, const auto& b) { return a.first > b.first; });
  const double top = scored.empty() ? 1.0 : scored.front().first;
  if (scored.size() > 12) scored.resize(12);

  std::map<std::string, double> file_scores;
  for (const auto& [score, key] : scored) {
    const auto& files = counts[key];
    if (files.empty()) continue;
    double total = 0;
    for (const auto& [path, count] : files) total += count;
    total = std::max(1.0, total);
    for (const auto& [path, count] : files) {
      auto it = spread.find(path);
      double damp = it == spread.end() ? 1.0 : 1.0 + std::log(it->second);
      // A ticket at half the top score, whose path has 1 of its 4 file changes, gives 0.5 *
      // sqrt(0.25) = 0.25. If three tickets touched that path, the damping 1 + ln 3 lowers this to
      // about 0.12.
      file_scores[path] += (score / top) * std::sqrt(count / total) / damp;
    }
  }

  // The tracked-file scan is skipped once 900 ms have passed, so a slow repository can give a
  // different ranking for the same goal.
  if (Clock::now() - start < std::chrono::milliseconds(900)) {
    git::GitOutput listed = git::run_git({"ls-files"}, repo);
    std::string_view lines = listed.ok ? std::string_view(listed.stdout_text) : std::string_view{};
    while (!lines.empty()) {
      std::size_t next = lines.find('\n');
      std::string line(lines.substr(0, next));
      lines = next == std::string_view::npos ? std::string_view{} : lines.substr(next + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      std::string lower = system::to_lower(line);
      std::size_t slash = lower.rfind('/');
      std::string name = slash == std::string::npos ? lower : lower.substr(slash + 1);
      std::string stem = name.substr(0, name.find('.'));
      // A bare stem counts when it is long and joined, such as "mission_brief"; a plain word like
      // "reconcile" could be ordinary prose.
      bool joined = stem.find('-') != std::string::npos || stem.find('_') != std::string::npos;
      if (goal_terms.contains(name) || goal_terms.contains(lower) ||
          (stem.size() >= 6 && joined && goal_terms.contains(stem)))
        file_scores[line] += 2.0;
    }
  }

  std::vector<std::pair<double, std::string>> ranked;
  for (const auto& [path, score] : file_scores) {
    std::error_code ec;
    // History also names deleted and renamed files; those absent from the working tree are dropped
    // before the limit is applied, so they take no slots.
    if (fs::is_regular_file(repo / path, ec)) ranked.emplace_back(score, path);
  }
  // Equal scores fall back to path order, which keeps the result stable.
  std::ranges::sort(ranked, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<std::string> paths;
  for (auto& [score, path] : ranked) {
    if (paths.size() == limit) break;
    paths.push_back(std::move(path));
  }
  return paths;
}

std::string mission_brief(const fs::path& repo, const Hub& hub, std::string_view goal,
                          const std::optional<std::string>& own_ticket) {
  const Clock::time_point start = Clock::now();
  std::vector<std::string> paths = related_files(repo, "HEAD", goal, own_ticket, hub_ticket_titles(hub), 8);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  std::string joined = git::join_texts(paths, ", ");
  // Logged before the empty check, so a search without results shows up too.
  system::log_line("brief", fmt::format("{}: {} related file(s) in {} ms: {}", own_ticket.value_or("mission"),
                                        paths.size(), std::max<std::int64_t>(0, elapsed), joined));
  if (paths.empty()) return {};
  if (system::ui_is_korean())
    return fmt::format("목표와 가까운 이전 작업들이 고친 파일입니다. 저장소를 처음부터 뒤지기 전에 여기서 읽기 "
                       "시작하세요: {}. ",
                       joined);
  return fmt::format(
      "Files the earlier work closest to this goal changed; start reading here before searching the repository: {}. ",
      joined);
}

}  // namespace bm::mission
