/*
 * Decides from two lists of changed files whether a base merge can affect a check, and re-keys
 * existing passes to the merged code when it cannot. check_untouched_by_base_change compares the
 * components each side changes and affects, then looks at the check itself: merge scripts go
 * through the sources table, other commands through the components they name. carry_check_passes
 * builds both file lists from git, asks that question for each check, and signs a new pass only
 * where one is already held for the old code.
 */
#include "mission/checks/base_change.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "git/output.h"
#include "git/runner.h"
#include "mission/board/component_folders.h"
#include "mission/checks/check_pass_key.h"
#include "mission/checks/check_passes.h"
#include "mission/checks/check_queries.h"
#include "mission/worktrees/code_fingerprint.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMergeCheck = "sh .brindlemor/merge-check.sh";

std::string slashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// One script of the sources table with the path patterns that feed it.
struct SourcesEntry {
  std::string script;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
};

std::vector<SourcesEntry> read_sources_table(const fs::path& repository, bool& readable) {
  std::ifstream in(repository / "scripts" / "check-sources.txt", std::ios::binary);
  readable = static_cast<bool>(in);
  std::vector<SourcesEntry> entries;
  for (std::string raw; std::getline(in, raw);) {
    std::string line(system::trim(raw));
    if (line.empty() || line.starts_with('#')) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    SourcesEntry entry;
    entry.script = "scripts/" + first_word(line.substr(0, colon));
    std::istringstream words(line.substr(colon + 1));
    bool any = false;
    for (std::string word; words >> word;) {
      any = true;
      if (word.starts_with('!'))
        entry.exclude.push_back(word.substr(1));
      else if (word != "*")
        entry.include.push_back(word);
    }
    // A lone "*" adds no pattern but still sets any, so such a script gets an entry that only its
    // own file feeds. A name with nothing after the colon gets no entry.
    if (any) entries.push_back(std::move(entry));
  }
  return entries;
}

// The script's own file feeds it whatever the patterns say. For other files an exclude beats an
// include, and an empty include list matches nothing.
bool belongs(const SourcesEntry& entry, const std::string& raw) {
  std::string path = slashed(raw);
  if (path == entry.script) return true;
  auto matches = [&](const std::string& pattern) { return star_pattern_match(pattern, path); };
  return std::any_of(entry.include.begin(), entry.include.end(), matches) &&
         std::none_of(entry.exclude.begin(), entry.exclude.end(), matches);
}

bool in_interface(const std::string& raw) {
  std::string path = slashed(raw);
  // The character after the folder name must be a slash, so a sibling folder whose name merely
  // begins the same way does not match.
  bool in_app = path.starts_with(kAppFolder) && path.size() > kAppFolder.size() && path[kAppFolder.size()] == '/';
  return in_app || path.starts_with("desktop/src/");
}

std::set<std::string> components_of(const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const auto& path : paths) out.insert(component_of_path(path));
  return out;
}

bool meet(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& item) { return b.contains(item); });
}

// Gives the id of the commit's tree rather than of the commit, so two commits with the same
// content but different history lead to the same pass key.
std::string tree_of(const fs::path& repository, std::string_view commit) {
  return git::first_line(git::run_git({"rev-parse", std::string(commit) + "^{tree}"}, repository));
}

}  // namespace

bool is_merge_check_command(std::string_view check) {
  check = system::trim(check);
  // The whole trimmed text must match; a longer command that merely contains one of these scripts
  // does not count.
  return check == kMergeCheck || check == "sh .brindlemor/merged-check.sh";
}

bool is_check_infrastructure_file(std::string_view raw) {
  std::string path = slashed(raw);
  while (path.starts_with("./")) path.erase(0, 2);
  // These are full paths from the repository root, so a Cargo.toml in some other folder is not
  // matched by this list.
  static constexpr std::string_view kFiles[] = {"Cargo.toml",
                                                "Cargo.lock",
                                                "desktop/Cargo.toml",
                                                "desktop/Cargo.lock",
                                                "desktop/package.json",
                                                "desktop/package-lock.json",
                                                "scripts/rust-prebuild.sh",
                                                "scripts/check-sources.txt",
                                                "scripts/changed-checks.sh"};
  return std::find(std::begin(kFiles), std::end(kFiles), path) != std::end(kFiles) || path.starts_with(".brindlemor/");
}

bool check_sources_overlap(const fs::path& repository, const std::vector<std::string>& x,
                           const std::vector<std::string>& y) {
  if (std::any_of(x.begin(), x.end(), in_interface) && std::any_of(y.begin(), y.end(), in_interface)) return true;
  bool readable = false;
  auto entries = read_sources_table(repository, readable);
  if (!readable) return false;
  // The two sides need not share a file: it is enough that one entry is fed by a file of x and
  // also by a file of y.
  for (const auto& entry : entries) {
    auto fed = [&](const std::string& path) { return belongs(entry, path); };
    if (std::any_of(x.begin(), x.end(), fed) && std::any_of(y.begin(), y.end(), fed)) return true;
  }
  return false;
}

bool check_untouched_by_base_change(const fs::path& repository, const std::vector<std::string>& base_side,
                                    const std::vector<std::string>& mission_side, std::string_view check) {
  // An empty list gives nothing to compare, so it is answered as touched and no pass is carried.
  if (base_side.empty() || mission_side.empty()) return false;
  if (std::any_of(base_side.begin(), base_side.end(),
                  [](const std::string& path) { return is_check_infrastructure_file(path); }))
    return false;
  auto base_components = components_of(base_side);
  auto base_affects = affected_components(base_side);
  auto mission_components = components_of(mission_side);
  auto mission_affects = affected_components(mission_side);
  // Tested in both directions: the base must not affect a component the mission changed, nor the
  // mission one that the base changed.
  if (meet(base_affects, mission_components) || meet(mission_affects, base_components)) return false;
  if (is_merge_check_command(check)) return !check_sources_overlap(repository, mission_side, base_side);
  return !meet(base_affects, components_named_by_check(check));
}

std::size_t carry_check_passes(const fs::path& repository, std::string_view base_text, std::string_view old_head,
                               std::string_view old_base, std::string_view new_head, std::string_view new_base,
                               const std::vector<hub::Criterion>& criteria, std::int64_t mission) {
  auto key = load_check_pass_key();
  if (!key) return 0;
  auto base_side = changed_files_between(repository, old_base, new_base);
  // Measured from the new base, so the list holds the mission's own changes and not those the
  // merge brought in.
  auto mission_side = changed_files_between(repository, new_base, new_head);
  if (base_side.empty() || mission_side.empty()) return 0;
  std::string old_tree = tree_of(repository, old_head);
  std::string new_tree = tree_of(repository, new_head);
  // With an empty tree id the key would no longer depend on the code, so nothing is carried.
  if (old_tree.empty() || new_tree.empty()) return 0;
  // f1 and f2 both describe the old code, against the old and the new base commit; a pass under
  // either will do. f3 describes the merged code and is the key the carried pass is stored under.
  std::string f1 = fmt::format("{} {} {}", old_tree, base_text, old_base);
  std::string f2 = fmt::format("{} {} {}", old_tree, base_text, new_base);
  std::string f3 = fmt::format("{} {} {}", new_tree, base_text, new_base);

  std::vector<std::pair<std::int64_t, std::string>> checks;
  for (const auto& criterion : criteria) {
    std::string check(system::trim(criterion.check.value_or("")));
    if (!check.empty()) checks.emplace_back(criterion.id, std::move(check));
  }
  std::error_code error;
  // The repository's merge script is carried too when no criterion lists it already. It belongs to
  // no criterion, so it gets id 0, which is used only in the log line.
  if (fs::is_regular_file(repository / ".brindlemor" / "merge-check.sh", error) &&
      std::none_of(checks.begin(), checks.end(), [](const auto& listed) { return listed.second == kMergeCheck; }))
    checks.emplace_back(0, std::string(kMergeCheck));

  std::size_t carried = 0;
  for (const auto& [id, check] : checks) {
    if (!check_untouched_by_base_change(repository, base_side, mission_side, check)) continue;
    if (!has_check_pass(repository, pass_key_of(f1, check), *key) &&
        !has_check_pass(repository, pass_key_of(f2, check), *key))
      continue;
    keep_check_pass(repository, pass_key_of(f3, check), *key);
    system::log_line("mission", fmt::format("{} reused pass across disjoint base merge ({} -> {}) for criterion {}",
                                            mission, old_base.substr(0, 9), new_base.substr(0, 9), id));
    ++carried;
  }
  return carried;
}

}  // namespace bm::mission
