/*
 * Turns a repository folder into a graph of parts and links, and separately reads which commit and
 * branch the folder is on. The scan lists the source files once and divides them into parts. Nodes
 * and edges are then built from that same list and split, so both agree on the part a file belongs
 * to. Reading the state shares nothing with the scan and asks git afresh.
 */
#include "git/arch_map/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "git/output.h"
#include "git/runner.h"
#include "system/hash.h"

namespace bm::git::arch_map {

ArchScan scan_repository(const std::filesystem::path& repo) {
  ArchScan scan;
  auto files = list_source_files(repo);
  auto division = divide_into_parts(files);
  scan.total_files = files.size();
  for (const auto& f : files) scan.total_lines += f.lines;

  // The pointers refer into files, which must not change until the nodes are built. Seeding one
  // key per mapped part makes files of parts beyond the mapping limit miss in the lookup below.
  std::map<std::string, std::vector<const SourceFile*>> by_part;
  for (const auto& m : division.mapped) by_part[m.name];
  for (const auto& f : files) {
    auto it = by_part.find(part_of_path(f.path, &division.split));
    if (it != by_part.end()) it->second.push_back(&f);
  }
  for (const auto& m : division.mapped) {
    scan.ir.nodes.push_back(profile_part(m.name, m.tally, by_part[m.name]));
    scan.files[m.name] = m.tally.files;
  }
  std::sort(scan.ir.nodes.begin(), scan.ir.nodes.end(), [](const Node& a, const Node& b) { return a.id < b.id; });
  scan.ir.edges = link_parts(repo, files, division.split, division.mapped);

  std::set<std::string> groups;
  for (const auto& n : scan.ir.nodes)
    if (n.group) groups.insert(*n.group);
  for (const auto& g : groups) scan.ir.groups.push_back({g, g});

  // A path ending in a slash, such as "/work/app/", has an empty filename, so its parent path
  // supplies "app".
  auto name = repo.filename().empty() ? repo.parent_path().filename() : repo.filename();
  scan.ir.title = text_from_bytes(name.string());
  if (repo.relative_path().empty()) scan.ir.title.clear();
  return scan;
}

std::optional<RepoState> repo_state(const std::filesystem::path& repo) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(repo / ".git", ec);
  // Only the entry's presence counts, so a ".git" file, as in a linked worktree, passes too.
  if (ec) return std::nullopt;
  RepoState state;
  state.head = trim_text(run_git({"rev-parse", "HEAD"}, repo).stdout_text);
  state.commit = trim_text(run_git({"rev-parse", "--short", "HEAD"}, repo).stdout_text);
  state.branch = trim_text(run_git({"rev-parse", "--abbrev-ref", "HEAD"}, repo).stdout_text);
  auto status = run_git({"status", "--porcelain", "--untracked-files=no"}, repo).stdout_text;
  // The hash covers the status listing, not the files' contents.
  state.fingerprint = fmt::format("{}:{}:{:016x}", state.head, state.branch, system::fnv1a64(status));
  return state;
}

}  // namespace bm::git::arch_map
