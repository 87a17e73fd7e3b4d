/*
 * Reads a project's MEMORY.md in two ways: as a loose list of entries, or as rules under stricter
 * parsing. Entries come straight from the project folder. Rules are looked for on the work branch
 * first, through a lookup that takes any file name, and then in the project folder.
 */
#include "project/memory_md.h"

#include <optional>
#include <system_error>

#include "git/protected.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "git/worktree_list.h"
#include "hub/cached_reads.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::project {

// Unlike parse_memory_rules, this keeps the text of headings and has no line limit.
std::vector<std::string> memory_md_entries(const std::filesystem::path& project_folder) {
  std::vector<std::string> entries;
  std::optional<std::string> bytes = hub::read_file_bytes(project_folder / "MEMORY.md");
  if (!bytes) return entries;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = system::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // Marks are taken off repeatedly, so "## - Note" gives "Note", and a line of marks alone, such
    // as "---", gives no entry.
    while (!line.empty() && (line.front() == '#' || line.front() == '-' || line.front() == '*' || line.front() == '>'))
      line = system::trim(line.substr(1));
    if (!line.empty()) entries.emplace_back(line);
  }
  return entries;
}

namespace {

// One list marker at the start of a rule: "- ", "* ", "• ", or digits and ". ".
std::string_view without_list_marker(std::string_view line) {
  // The space is part of the marker, so "-5 degrees" stays whole. Only one marker goes: "- - a"
  // becomes "- a".
  for (std::string_view marker : {"- ", "* ", "• "})
    if (line.starts_with(marker)) return line.substr(marker.size());
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  // "12. Use tabs" gives "Use tabs", while "12.5 is the limit" is kept because no space follows
  // the dot.
  if (digits > 0 && line.substr(digits).starts_with(". ")) return line.substr(digits + 2);
  return line;
}

}  // namespace

std::vector<std::string> parse_memory_rules(std::string_view text) {
  std::vector<std::string> rules;
  std::string_view rest = text;
  // The index counts lines of the file, not rules, so headings and blank lines use up the 100 as
  // well.
  for (int index = 0; index < 100 && !rest.empty(); ++index) {
    std::size_t end = rest.find('\n');
    std::string_view raw = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    std::string_view line = system::trim(raw);
    if (line.empty() || line.starts_with('#')) continue;
    // Applies to the very first line only. If that is a heading, a second line naming "100" is
    // kept as a rule.
    if (index == 0 && line.find("100") != std::string_view::npos) continue;
    line = system::trim(without_list_marker(line));
    if (!line.empty()) rules.emplace_back(line);
  }
  return rules;
}

std::optional<std::string> read_work_branch_file(const std::filesystem::path& project_folder,
                                                 std::string_view file_name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // In a linked worktree `.git` is a file, so such a folder gives none here. The error code keeps
  // a failed check from throwing.
  if (!fs::is_directory(project_folder / ".git", ec)) return std::nullopt;
  std::string branch = git::project_work_branch(project_folder);
  if (branch.empty()) return std::nullopt;
  if (auto worktrees = git::list_worktrees_porcelain(project_folder, false)) {
    for (const auto& entry : *worktrees) {
      // The project folder itself is passed over even when it has the branch checked out; the
      // committed text is then read below.
      if (entry.branch != branch || system::same_path(entry.path, project_folder)) continue;
      // A file read from the worktree includes changes not yet committed, which is why it comes
      // before the branch. If it cannot be read, the search stops and the branch is tried.
      if (auto text = hub::read_file_bytes(fs::path(entry.path) / std::string(file_name))) return text;
      break;
    }
  }
  if (!git::local_branch_exists(project_folder, branch)) return std::nullopt;
  // `git show branch:path` prints the committed file without touching a checkout; the path counts
  // from the top of the repository.
  auto shown = git::run_git({"show", branch + ":" + std::string(file_name)}, project_folder);
  if (!shown.ok) return std::nullopt;
  return shown.stdout_text;
}

// A work branch file that exists but yields no rules counts like a missing one, so the project
// folder's rules then apply.
std::vector<std::string> read_memory_rules(const std::filesystem::path& project_folder) {
  if (auto text = read_work_branch_file(project_folder, "MEMORY.md")) {
    auto rules = parse_memory_rules(*text);
    if (!rules.empty()) return rules;
  }
  std::optional<std::string> bytes = hub::read_file_bytes(project_folder / "MEMORY.md");
  return bytes ? parse_memory_rules(*bytes) : std::vector<std::string>{};
}

}  // namespace bm::project
