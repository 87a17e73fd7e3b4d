/*
 * Turns the commits that a head ref has over a base ref into the title and Markdown body of a pull
 * request. The subjects from `git log` yield mission numbers, the numbers yield hub records, and
 * the records drive the title, summary and scorecard; without records the commits themselves are
 * described. A numstat diff is then sorted, classed by path and split into core and supporting
 * files for the review section. An unsafe ref or a failed log ends in an error, while absent
 * records or diff lines just make the report thinner.
 */
#include "mission/pr_ship/pr_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "git/runner.h"
#include "hub/mission_files.h"
#include "mission/pr_ship/ship_lookup.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;

namespace {

// Printable ASCII, tabs and line feeds only, and something left after trimming.
bool usable(std::string_view text) {
  std::string_view trimmed = system::trim(text);
  if (trimmed.empty()) return false;
  // One byte outside this set refuses the whole text, so a title such as "Café" makes the caller
  // pass on to its next candidate.
  return std::ranges::all_of(trimmed, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || c == '\t' || c == '\n';
  });
}

// For display; the git calls keep the ref as given. At most one prefix goes:
// "refs/remotes/origin/main" becomes "main", while a ref of a remote with another name stays
// whole.
std::string short_ref(std::string_view ref) {
  for (std::string_view prefix : {"refs/remotes/origin/", "refs/heads/", "origin/"})
    if (ref.starts_with(prefix)) return std::string(ref.substr(prefix.size()));
  return std::string(ref);
}

std::string_view commit_word(std::uint64_t count) { return count == 1 ? "commit" : "commits"; }

// Works byte for byte, so positions found in the result hold for the input too, and bytes outside
// A to Z stay as they are.
std::string lowered_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Takes the first usable text of the record's commit, its title and the merge subject, in that
// order, and falls back to the mission's number, so the result is not empty.
std::string display_title(const hub::Mission& m, const std::optional<std::string>& subject) {
  for (const std::optional<std::string>& text : {m.commit, std::optional<std::string>(m.title), subject})
    if (text && usable(*text)) return one_line_summary(*text, 90);
  return fmt::format("Mission #{}", m.id);
}

// Reads one count of a numstat line. Git prints "-" there for a binary file, which is no number
// and so counts as 0, as does a value too large for 64 bits.
std::uint64_t count_field(std::string_view field) {
  std::string_view text = system::trim(field);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the field: "12" gives 12, "12x" gives 0.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

// Splits lines of the form insertions, tab, deletions, tab, path. The path is all that follows the
// second tab; a line with fewer tabs or a blank path is skipped, and empty output gives an empty
// list.
std::vector<PrFileChange> read_numstat(std::string_view output) {
  std::vector<PrFileChange> files;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(at, end - at);
    // For a last line without a line feed this steps past the end, which stops the loop.
    at = end + 1;
    std::size_t first = line.find('\t');
    if (first == std::string_view::npos) continue;
    std::size_t second = line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    std::string path(system::trim(line.substr(second + 1)));
    if (path.empty()) continue;
    files.push_back({path, count_field(line.substr(0, first)), count_field(line.substr(first + 1, second - first - 1)),
                     classify_changed_path(path)});
  }
  return files;
}

// `passed` and `failed` need not add up to `total`; the difference is the criteria still
// undecided.
struct CriteriaCount {
  std::size_t total = 0, passed = 0, failed = 0;
};

CriteriaCount count_criteria(const hub::Mission& m) {
  CriteriaCount n;
  n.total = m.criteria.size();
  for (const auto& c : m.criteria) {
    // Two separate tests, because a criterion may be neither passed nor failed; such a one is
    // counted in `total` alone.
    if (c.passed == true) ++n.passed;
    if (c.passed == false) ++n.failed;
  }
  return n;
}

// One failure outweighs any number of passes: with 4 criteria, 2 passed and 1 failed, the cell
// reads "2/4 FAIL (1 failed)"; with none failed it reads "2/4 PENDING".
std::string criteria_cell(const CriteriaCount& n) {
  // Must come first: with no criteria, `passed == total` would hold as 0 == 0 and show a pass.
  if (n.total == 0) return "n/a";
  if (n.failed > 0) return fmt::format("{}/{} FAIL ({} failed)", n.passed, n.total, n.failed);
  if (n.passed == n.total) return fmt::format("{}/{} PASS", n.passed, n.total);
  return fmt::format("{}/{} PENDING", n.passed, n.total);
}

// The order of the tests is the order of precedence. A conflict hides a block, a block hides
// failed criteria, and a failed criterion shows FAIL even for a mission that is graded or merged.
std::string merge_check_word(const hub::Mission& m, const CriteriaCount& n) {
  if (m.conflict == true) return "CONFLICT";
  if (m.blocked && !system::trim(*m.blocked).empty()) return "BLOCKED";
  if (n.failed > 0) return "FAIL";
  // Without the `total > 0` test, a mission with no criteria would pass here on 0 == 0.
  if (m.graded == true || (n.total > 0 && n.passed == n.total)) return "PASS";
  if (m.status == "merged") return "PASS";
  return "PENDING";
}

}  // namespace

std::string one_line_summary(std::string_view text, std::size_t max) {
  std::string_view line;
  std::size_t at = 0;
  // `<=` lets the loop run once on an empty text, where `substr` at the end is still valid. If all
  // lines are blank, `line` ends up empty and so does the result.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    line = system::trim(text.substr(at, end - at));
    if (!line.empty()) break;
    at = end + 1;
  }
  // Escaping comes before measuring, so the added backslashes count towards `max`. An unescaped
  // "|" would start a new column in the scorecard table.
  std::string escaped;
  for (char c : line) {
    if (c == '|') escaped += '\\';
    escaped += c;
  }
  if (system::utf8_char_count(escaped) <= max) return escaped;
  // The three dots are part of the limit: with `max` 72, the first 69 characters stay.
  return std::string(system::utf8_first_chars(escaped, max >= 3 ? max - 3 : 0)) + "...";
}

// Looks at the first "merge mission " in the subject, in any letter case, and needs a digit right
// after it: "Merge mission 42: parser" gives 42, "Merge mission #42" gives nothing.
std::optional<std::int64_t> mission_number_from_subject(std::string_view subject) {
  std::string lower = lowered_ascii(subject);
  std::size_t at = lower.find("merge mission ");
  if (at == std::string::npos) return std::nullopt;
  // 14 is the length of "merge mission " with its trailing space.
  std::size_t start = at + 14, end = start;
  while (end < lower.size() && lower[end] >= '0' && lower[end] <= '9') ++end;
  if (end == start) return std::nullopt;
  std::int64_t value = 0;
  auto [p, ec] = std::from_chars(lower.data() + start, lower.data() + end, value);
  // Reached with digits only, so the failure left to catch is a number beyond 64 bits.
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// Keeps the order of first mention, which a set would lose: subjects naming 7, 3 and 7 again give
// 7, 3. Given `git log` output, that puts the newest first.
std::vector<std::int64_t> mission_numbers_in_subjects(const std::vector<std::string>& subjects) {
  std::vector<std::int64_t> numbers;
  for (const std::string& subject : subjects)
    if (auto n = mission_number_from_subject(subject); n && std::ranges::find(numbers, *n) == numbers.end())
      numbers.push_back(*n);
  return numbers;
}

// The rules run from docs through tests to config and the first match wins; whatever is left is
// "core". So "tests/notes.md" is docs, and "tests/data.json" is tests rather than config.
std::string classify_changed_path(std::string_view given) {
  std::string path = lowered_ascii(given);
  std::ranges::replace(path, '\\', '/');
  std::string_view p = path;
  // The last path component, or the whole path when it has no slash. It is a view into `path`,
  // which must not change from here on.
  std::string_view name = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
  auto ends = [&](std::initializer_list<std::string_view> tails) {
    return std::ranges::any_of(tails, [&](std::string_view t) { return p.ends_with(t); });
  };
  auto holds = [&](std::string_view text, std::initializer_list<std::string_view> parts) {
    return std::ranges::any_of(parts, [&](std::string_view s) { return text.find(s) != std::string_view::npos; });
  };
  auto begins = [&](std::string_view text, std::initializer_list<std::string_view> heads) {
    return std::ranges::any_of(heads, [&](std::string_view h) { return text.starts_with(h); });
  };
  // Both tests are needed: "docs/a.png" has no slash before the folder, "lib/docs/a.png" does not
  // start with it. "mydocs/a.cpp" matches neither.
  if (p.starts_with("docs/") || holds(p, {"/docs/"}) || ends({".md", ".txt", ".rst"}) ||
      begins(name, {"readme", "changelog", "license"}))
    return "docs";
  if (p.starts_with("tests/") || holds(p, {"/tests/", "/__tests__/", "/fixtures/"}) ||
      holds(name, {"_test.", ".test.", ".spec."}) || name.ends_with("tests.swift") || name.ends_with("test.swift"))
    return "tests";
  if (ends({".json", ".toml", ".yaml", ".yml", ".lock", ".ini", ".cfg", ".env"}) || p.starts_with(".github/") ||
      name.starts_with('.') || name == "dockerfile" || name == "makefile")
    return "config";
  return "core";
}

Json to_json(const PrReport& r) {
  auto files = [](const std::vector<PrFileChange>& list) {
    Json out = Json::array();
    for (const auto& f : list)
      out.push_back({{"path", f.path}, {"insertions", f.insertions}, {"deletions", f.deletions}, {"category", f.category}});
    return out;
  };
  return {{"title", r.title},
          {"body", r.body},
          {"commitCount", r.commit_count},
          {"missionIds", r.mission_ids},
          {"coreFiles", files(r.core_files)},
          {"supportingFiles", files(r.supporting_files)}};
}

std::expected<PrReport, std::string> pr_report(const fs::path& repo, const fs::path& hub, std::string_view base,
                                               std::string_view head, const std::optional<std::string>& rule_reason) {
  if (!is_safe_git_arg(base) || !is_safe_git_arg(head)) return std::unexpected(std::string("Refused unsafe git ref"));
  // Two dots in a log select the commits reachable from head and not from base.
  const std::string range = fmt::format("{}..{}", base, head);
  // The refs were checked above; --end-of-options keeps git from reading them as options all the same.
  git::GitOutput log = git::run_git({"log", "--format=%H\x1f%s", "--end-of-options", range, "--"}, repo);
  if (!log.ok) return std::unexpected(fmt::format("Could not read commits for {}: {}", range, git::trim_text(log.stderr_text)));

  struct Commit {
    std::string hash, subject;
  };
  std::vector<Commit> commits;
  std::size_t at = 0;
  const std::string& out = log.stdout_text;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string_view line = std::string_view(out).substr(at, end - at);
    at = end + 1;
    // The hash holds no 0x1f, so the first one on the line is the separator, whatever the subject
    // contains.
    std::size_t sep = line.find('\x1f');
    if (sep == std::string_view::npos) continue;
    commits.push_back({std::string(system::trim(line.substr(0, sep))), std::string(system::trim(line.substr(sep + 1)))});
  }
  PrReport report;
  report.commit_count = commits.size();
  std::vector<std::string> subjects;
  for (const auto& c : commits) subjects.push_back(c.subject);
  report.mission_ids = mission_numbers_in_subjects(subjects);
  std::map<std::int64_t, std::string> merge_subject;  // the newest merge commit of each mission
  // `try_emplace` leaves an existing entry alone, so the first subject seen for a mission stays.
  for (const auto& s : subjects)
    if (auto n = mission_number_from_subject(s)) merge_subject.try_emplace(*n, s);

  std::vector<hub::Mission> missions;
  // A number without a readable record stays in `mission_ids` but gets no entry here; the title,
  // summary and scorecard go by `missions`.
  for (std::int64_t id : report.mission_ids)
    if (auto m = hub::read_mission_file(hub, id)) missions.push_back(std::move(*m));
  auto subject_of = [&](const hub::Mission& m) -> std::optional<std::string> {
    auto it = merge_subject.find(m.id);
    return it == merge_subject.end() ? std::nullopt : std::optional(it->second);
  };

  const std::string short_base = short_ref(base), short_head = short_ref(head);
  const std::string_view word = commit_word(report.commit_count);
  // From the most specific title to the most general. Three missions in five commits give "Ship 3
  // missions (5 commits) into main"; a lone commit with an unusable subject falls through to the
  // last form.
  if (missions.size() == 1)
    report.title = fmt::format("Ship mission #{}: {}", missions[0].id,
                               one_line_summary(display_title(missions[0], subject_of(missions[0])), 72));
  else if (missions.size() > 1)
    report.title = fmt::format("Ship {} missions ({} {}) into {}", missions.size(), report.commit_count, word, short_base);
  else if (commits.size() == 1 && usable(commits[0].subject))
    report.title = one_line_summary(commits[0].subject, 80);
  else
    report.title = fmt::format("Ship {} {} from {} into {}", report.commit_count, word, short_head, short_base);

  // Three dots compare head with the merge base, so changes made on base since the fork do not
  // show up as this branch's work.
  git::GitOutput diff = git::run_git({"diff", "--numstat", "--end-of-options", fmt::format("{}...{}", base, head), "--"}, repo);
  // Refs without a common ancestor have no merge base; comparing the two ends directly still works
  // for them.
  if (!diff.ok) diff = git::run_git({"diff", "--numstat", "--end-of-options", range, "--"}, repo);
  std::vector<PrFileChange> files = read_numstat(diff.stdout_text);
  // Largest change first, then by path, so equal sizes have a fixed order. The order decides which
  // files survive the cuts below and which carry the "start here" mark.
  std::ranges::stable_sort(files, [](const PrFileChange& a, const PrFileChange& b) {
    std::uint64_t x = a.insertions + a.deletions, y = b.insertions + b.deletions;
    if (x != y) return x > y;
    return a.path < b.path;
  });
  // Splitting after the sort keeps both lists in sorted order.
  for (auto& f : files) (f.category == "core" ? report.core_files : report.supporting_files).push_back(std::move(f));

  std::string& body = report.body;
  if (rule_reason && usable(*rule_reason))
    body += fmt::format("> Snapshot PR opened automatically because direct push to `{}` was refused ({}).\n\n",
                        short_base, system::trim(*rule_reason));
  body += "## Summary (What & Why)\n\n";
  if (!missions.empty()) {
    for (const auto& m : missions) {
      std::string text = fmt::format("Completed mission #{}", m.id);
      // The summary leads here because this line tells what was done; `display_title` starts from
      // the commit text instead. If no text is usable, the line above it stands.
      for (const std::optional<std::string>& t :
           {m.summary, m.commit, std::optional(m.goal), std::optional(m.title), subject_of(m)})
        if (t && usable(*t)) {
          text = one_line_summary(*t, 140);
          break;
        }
      body += fmt::format("- **Mission #{}**: {}\n", m.id, text);
    }
  } else if (!commits.empty()) {
    // At most 15 commits are listed and the rest counted: 20 commits end with "...and 5 more
    // commit(s)".
    for (std::size_t i = 0; i < commits.size() && i < 15; ++i) {
      std::string short_hash = commits[i].hash.substr(0, 7);
      body += fmt::format("- `{}` {}\n", short_hash,
                          usable(commits[i].subject) ? one_line_summary(commits[i].subject, 120)
                                                     : fmt::format("Commit {}", short_hash));
    }
    if (commits.size() > 15) body += fmt::format("- ...and {} more commit(s)\n", commits.size() - 15);
  } else {
    body += "- No commit differences detected in range.\n";
  }
  body += "\n## Automated Grading Scorecard\n\n";
  if (!missions.empty()) {
    body += "| Mission | Status | Criteria | Merge Check |\n| --- | --- | --- | --- |\n";
    for (const auto& m : missions) {
      CriteriaCount n = count_criteria(m);
      body += fmt::format("| #{} {} | {} | {} | {} |\n", m.id, display_title(m, subject_of(m)), m.status,
                          criteria_cell(n), merge_check_word(m, n));
    }
  } else {
    body += fmt::format("No Hub mission records matched commits in `{}..{}` ({} {}).\n", short_base, short_head,
                        report.commit_count, word);
  }
  body += "\n## Review Focus\n\n";
  // Sums the full lists, so the diffstat also covers files that the cuts below leave out.
  std::uint64_t insertions = 0, deletions = 0;
  for (const auto* list : {&report.core_files, &report.supporting_files})
    for (const auto& f : *list) insertions += f.insertions, deletions += f.deletions;
  body += fmt::format("Diffstat: **{} file(s) changed** (+{} / -{})\n\n",
                      report.core_files.size() + report.supporting_files.size(), insertions, deletions);
  if (!report.core_files.empty()) {
    body += "### Core Logic (Inspect First)\n";
    // Ten files at most, the three largest of them marked as the place to begin.
    for (std::size_t i = 0; i < report.core_files.size() && i < 10; ++i) {
      const auto& f = report.core_files[i];
      body += fmt::format("- `{}` (+{} / -{}){}\n", f.path, f.insertions, f.deletions, i < 3 ? " *(start here)*" : "");
    }
    if (report.core_files.size() > 10)
      body += fmt::format("- ...and {} more core file(s)\n", report.core_files.size() - 10);
    body += "\n";
  }
  if (!report.supporting_files.empty()) {
    body += "### Tests, Docs & Config\n";
    for (std::size_t i = 0; i < report.supporting_files.size() && i < 15; ++i) {
      const auto& f = report.supporting_files[i];
      // The category is printed because this list mixes tests, docs and config.
      body += fmt::format("- `[{}]` `{}` (+{} / -{})\n", f.category, f.path, f.insertions, f.deletions);
    }
    if (report.supporting_files.size() > 15)
      body += fmt::format("- ...and {} more supporting file(s)\n", report.supporting_files.size() - 15);
  }
  if (report.core_files.empty() && report.supporting_files.empty()) body += "No file changes in diffstat.\n";

  system::log_line("pr-ship", fmt::format("generated PR report for {}..{}: {} {}, {} mission(s), {} core / {} "
                                          "supporting file(s)",
                                          short_base, short_head, report.commit_count, word, missions.size(),
                                          report.core_files.size(), report.supporting_files.size()));
  return report;
}

}  // namespace bm::mission
