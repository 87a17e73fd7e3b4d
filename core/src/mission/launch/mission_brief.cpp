/*
 * Ranks the files of a repository by how close the earlier work on them was to a goal text, and
 * words the result as one sentence for a prompt. mission_brief gathers ticket titles from the hub
 * and passes them with HEAD to related_files, which reads the git log, groups subjects and paths
 * by ticket key, scores tickets by the goal terms they share and spreads each score over the
 * ticket's files. The goal and the ticket texts both go through brief_terms, so their terms can be
 * compared as equal strings. A failing git log yields an empty result, not an error.
 */
#include "mission/launch/mission_brief.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "git/command.h"
#include "hub/issue_store.h"
#include "reliability/process.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Compared after lower-casing, so an entry with a capital would never match.
constexpr std::string_view kStopWords[] = {"the",  "and",  "for",  "not",  "are",  "its",   "was",   "has",
                                           "fix",  "use",  "add",  "with", "that", "this",  "from",  "into",
                                           "when", "feat", "make", "test", "chore", "merge", "tests", "mission"};
constexpr std::size_t kHistoryDepth = 2500;
constexpr std::size_t kTicketsRanked = 12;
// One ticket adds at most 1.0 to a path, so a file the goal names outranks a file backed by a
// single ticket.
constexpr double kNameMatchScore = 2.0;
constexpr auto kNameMatchBudget = std::chrono::milliseconds(900);

bool is_joiner(char c) { return c == '.' || c == '-' || c == '_' || c == '/'; }
bool is_ascii_alnum(char32_t c) { return c < 0x80 && std::isalnum(static_cast<int>(c)); }
bool is_stop_word(std::string_view word) {
  return std::find(std::begin(kStopWords), std::end(kStopWords), word) != std::end(kStopWords);
}
bool all_digits(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool kept_word(std::string_view word) { return word.size() >= 3 && !is_stop_word(word) && !all_digits(word); }

std::string encode(char32_t cp) {
  utf8proc_uint8_t buffer[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Ends the current ASCII word: "src/launch.cpp" gives "src", "launch", "cpp" and then the whole,
// while the full stop in "launch." is stripped first. The buffer is emptied even when the word is
// dropped.
void flush_word(std::string& word, std::vector<std::string>& terms) {
  std::string_view view = word;
  while (!view.empty() && is_joiner(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_joiner(view.back())) view.remove_suffix(1);
  std::string whole = system::to_lower_ascii(view);
  word.clear();
  if (!kept_word(whole)) return;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is closed like the others.
  for (std::size_t i = 0; i <= whole.size(); ++i) {
    if (i < whole.size() && !is_joiner(whole[i])) continue;
    std::string_view part = std::string_view(whole).substr(start, i - start);
    // A word without joiners is its own single part; the size test keeps it from being added
    // twice.
    if (part.size() != whole.size() && kept_word(part)) terms.emplace_back(part);
    start = i + 1;
  }
  terms.push_back(std::move(whole));
}

// Overlapping pairs stand in for words in scripts that may not separate them: three letters ABC
// give AB and BC, a single letter gives nothing.
void flush_run(std::vector<char32_t>& run, std::vector<std::string>& terms) {
  if (run.size() >= 2)
    for (std::size_t i = 0; i + 1 < run.size(); ++i) terms.push_back(encode(run[i]) + encode(run[i + 1]));
  run.clear();
}

std::unordered_set<std::string> term_set(std::string_view text) {
  auto terms = brief_terms(text);
  return {terms.begin(), terms.end()};
}

// stat follows symbolic links, so a link to a regular file passes; a path that no longer exists
// fails.
bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "[KEY] subject": the key when it has a dash and only digits after its last one.
std::optional<std::string> ticket_key(std::string_view subject) {
  if (!subject.starts_with('[')) return std::nullopt;
  auto close = subject.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view key = subject.substr(1, close - 1);
  auto dash = key.rfind('-');
  if (key.empty() || dash == std::string_view::npos || !all_digits(key.substr(dash + 1))) return std::nullopt;
  return std::string(key);
}

struct TicketHistory {
  std::vector<std::string> order;  // keys as first seen
  std::unordered_map<std::string, std::string> text;
  std::unordered_map<std::string, std::unordered_map<std::string, std::uint32_t>> files;
};

// Expects records that start with 0x1E, then the subject line, then one path per line. Commits
// without a ticket key and those of own_ticket are left out, so a mission's own commits don't feed
// its brief.
TicketHistory read_history(std::string_view log, const std::optional<std::string>& own_ticket) {
  TicketHistory history;
  std::size_t start = 0;
  while (start <= log.size()) {
    auto end = log.find('\x1e', start);
    std::string_view record = system::trim(log.substr(start, end == std::string_view::npos ? end : end - start));
    // The loop still runs at start == log.size(), so ending it takes a value one past that.
    start = end == std::string_view::npos ? log.size() + 1 : end + 1;
    if (record.empty()) continue;
    auto line_end = record.find('\n');
    std::string_view subject = record.substr(0, line_end);
    if (subject.ends_with('\r')) subject.remove_suffix(1);
    auto key = ticket_key(subject);
    if (subject.empty() || !key || (own_ticket && *own_ticket == *key)) continue;
    if (!history.text.contains(*key)) history.order.push_back(*key);
    history.text[*key] += " " + std::string(subject);
    // Creates the ticket's entry even when the commit lists no paths; its subject still counts
    // towards the ticket's text.
    auto& counts = history.files[*key];
    if (line_end == std::string_view::npos) continue;
    std::string_view rest = record.substr(line_end + 1);
    while (!rest.empty()) {
      auto next = rest.find('\n');
      std::string_view path = system::trim(rest.substr(0, next));
      // Counts the commits of this ticket that list the path; the blank line after the subject is
      // skipped here.
      if (!path.empty()) ++counts[std::string(path)];
      if (next == std::string_view::npos) break;
      rest.remove_prefix(next + 1);
    }
  }
  return history;
}

std::string lower_last_component(std::string_view line) {
  auto slash = line.rfind('/');
  return system::to_lower(slash == std::string_view::npos ? line : line.substr(slash + 1));
}

}  // namespace

std::vector<std::string> brief_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::string word;
  std::vector<char32_t> run;
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    if (n <= 0) {  // an invalid byte reads as U+FFFD, a separator
      // Stepping over one byte keeps the loop moving and tries again at the next byte.
      n = 1;
      cp = 0xFFFD;
    }
    at += static_cast<std::size_t>(n);
    char32_t c = static_cast<char32_t>(cp);
    // A joiner extends a word but can't begin one. Each branch flushes the other buffer first, so
    // word and run are never both filled and terms come out in text order.
    if (is_ascii_alnum(c) || (c < 0x80 && is_joiner(static_cast<char>(c)) && !word.empty())) {
      flush_run(run, terms);
      word += static_cast<char>(c);
    } else if (c >= 0xAA && system::is_alphabetic_code_point(c)) {
      flush_word(word, terms);
      run.push_back(c);
    } else {
      flush_word(word, terms);
      flush_run(run, terms);
    }
  }
  flush_word(word, terms);
  flush_run(run, terms);
  return terms;
}

// The keys must equal the bracketed keys of commit subjects character for character, since
// related_files looks them up in the history as they are.
TicketTitles hub_ticket_titles(const fs::path& hub) {
  TicketTitles titles;
  auto issues = hub::read_issues(hub);
  if (issues.empty()) return titles;
  std::string prefix = hub::ticket_prefix(hub);
  for (const auto& issue : issues)
    if (issue && issue->mission()) titles[fmt::format("{}-{}", prefix, issue->id)] = issue->title;
  return titles;
}

std::optional<std::string> git_output(const fs::path& repo, const std::vector<std::string>& args) {
  auto ran = reliability::run_to_end(git::git_command(args, repo));
  if (!ran || !ran->success) return std::nullopt;
  return system::utf8_lossy(ran->stdout_bytes);
}

std::vector<std::string> related_files(const fs::path& repo, std::string_view revision, std::string_view goal,
                                       const std::optional<std::string>& own_ticket, const TicketTitles& titles,
                                       std::size_t limit) {
  auto started = Clock::now();
  auto goal_terms = term_set(goal);
  // A goal made of stop words, short words and numbers has nothing to match, so git isn't started
  // at all.
  if (goal_terms.empty()) return {};
  auto log = git_output(repo, {"log", fmt::format("-n{}", kHistoryDepth), "--no-merges", "--format=%x1e%s",
                               "--name-only", std::string(revision)});
  if (!log) return {};
  TicketHistory history = read_history(*log, own_ticket);
  // Titles only enrich tickets already found in the log. The own ticket was left out there, so its
  // title is not added either.
  if (!history.order.empty())
    for (const auto& [key, title] : titles)
      if (auto found = history.text.find(key); found != history.text.end()) found->second += " " + title;

  struct Document {
    std::string key;
    std::unordered_set<std::string> terms;
  };
  std::vector<Document> documents;
  for (const auto& key : history.order) documents.push_back({key, term_set(history.text[key])});
  double n = static_cast<double>(std::max<std::size_t>(documents.size(), 1));
  // Number of tickets that contain each goal term. Terms come from sets, so a word repeated within
  // one ticket counts once.
  std::unordered_map<std::string, double> frequency;
  for (const auto& document : documents)
    for (const auto& term : document.terms)
      if (goal_terms.contains(term)) frequency[term] += 1;
  // Number of tickets that touched each path, used below to damp files that many tickets change.
  std::unordered_map<std::string, double> spread;
  for (const auto& [key, counts] : history.files)
    for (const auto& entry : counts) spread[entry.first] += 1;

  struct Scored {
    double score;
    std::string key;
  };
  std::vector<Scored> scored;
  for (const auto& document : documents) {
    double score = 0;
    // Rare terms weigh more: among 100 tickets, a term found in 10 adds ln(10), about 2.3, and one
    // found in all adds 0. With a single ticket the score is therefore 0 and the history
    // contributes no files.
    for (const auto& term : document.terms)
      if (auto f = frequency.find(term); f != frequency.end()) score += std::max(0.0, std::log(n / f->second));
    if (score > 0) scored.push_back({score, document.key});
  }
  // Stable, so tickets with equal scores stay in the order the log first named them, which decides
  // who falls inside kTicketsRanked.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    return std::strong_order(a.score, b.score) == std::strong_ordering::greater;
  });

  std::unordered_map<std::string, double> file_scores;
  double top = scored.empty() ? 1.0 : scored.front().score;
  for (std::size_t i = 0; i < scored.size() && i < kTicketsRanked; ++i) {
    const auto& counts = history.files[scored[i].key];
    if (counts.empty()) continue;
    double total = 0;
    // The sum of the path counts, not the number of commits: two commits with three files each
    // make 6.
    for (const auto& entry : counts) total += entry.second;
    total = std::max(total, 1.0);
    for (const auto& [path, count] : counts) {
      double damping = 1;
      // A path in the history has a spread of at least 1, so the damping never drops below 1.
      if (auto s = spread.find(path); s != spread.end()) damping = 1 + std::log(s->second);
      // For the best ticket, a path with 1 of 4 counts gets sqrt(0.25) = 0.5; if three tickets
      // touched it, the damping of 1 + ln(3), about 2.1, leaves roughly 0.24. Contributions of
      // several tickets add up.
      file_scores[path] += (scored[i].score / top) * std::sqrt(count / total) / damping;
    }
  }

  // Checked once, against the time since entry including the git log; a listing that has begun is
  // not cut short.
  if (Clock::now() - started < kNameMatchBudget) {
    if (auto listed = git_output(repo, {"ls-files"})) {
      std::string_view rest = *listed;
      while (!rest.empty()) {
        auto next = rest.find('\n');
        std::string_view line = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string name = lower_last_component(line);
        // The stem ends at the first dot, so "mission_brief" in the goal names both
        // mission_brief.cpp and mission_brief.h. Stems without a dash or underscore, such as
        // "launch", don't count, as they could be ordinary words.
        std::string stem = name.substr(0, name.find('.'));
        bool named = goal_terms.contains(name) || goal_terms.contains(system::to_lower(line)) ||
                     (stem.size() >= 6 && stem.find_first_of("-_") != std::string::npos && goal_terms.contains(stem));
        if (named) file_scores[std::string(line)] += kNameMatchScore;
      }
    }
  }

  std::vector<std::pair<std::string, double>> kept;
  // The history can name files since deleted or renamed. Dropping them before the limit is applied
  // keeps them from using up places.
  for (const auto& [path, score] : file_scores)
    if (regular_file(repo / path)) kept.emplace_back(path, score);
  // Equal scores fall back to the path, because the order of an unordered_map would otherwise show
  // through in the result.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    auto order = std::strong_order(a.second, b.second);
    if (order != std::strong_ordering::equal) return order == std::strong_ordering::greater;
    return a.first < b.first;
  });
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kept.size() && i < limit; ++i) paths.push_back(std::move(kept[i].first));
  return paths;
}

std::string mission_brief(const fs::path& repo, const fs::path& hub, std::string_view goal,
                          const std::optional<std::string>& own_ticket) {
  auto started = Clock::now();
  auto paths = related_files(repo, "HEAD", goal, own_ticket, hub_ticket_titles(hub), 8);
  // Covers reading the hub's issues as well as the ranking, since both happen in the call above.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  std::string joined = fmt::format("{}", fmt::join(paths, ", "));
  system::log_line("brief", fmt::format("{}: {} related file(s) in {} ms: {}", own_ticket.value_or("mission"),
                                        paths.size(), std::max<long long>(elapsed, 0), joined));
  if (paths.empty()) return {};
  if (system::ui_is_korean())
    return fmt::format("목표와 가까운 이전 작업들이 고친 파일입니다. 저장소를 처음부터 뒤지기 전에 여기서 읽기 시작하세요: {}. ",
                       joined);
  return fmt::format("Files the earlier work closest to this goal changed; start reading here before searching the "
                     "repository: {}. ",
                     joined);
}

}  // namespace bm::mission
