#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git/arch_map/links.h"
#include "git/arch_map/profiles.h"

namespace bm::git::arch_map {

struct Group {
  std::string id;
  std::string label;
  bool operator==(const Group&) const = default;
};

// The graph of a repository: its top-level groups, its parts and their links.
struct Ir {
  std::string title;
  std::vector<Group> groups;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
};

struct ArchScan {
  Ir ir;
  std::map<std::string, std::uint64_t> files;
  std::uint64_t total_files = 0;
  std::uint64_t total_lines = 0;
};

// The commit a map describes and a fingerprint of the tracked work tree.
struct RepoState {
  std::string head;
  std::string commit;
  std::string branch;
  std::string fingerprint;
};

// Never fails: a folder that is no repository gives a scan without nodes.
ArchScan scan_repository(const std::filesystem::path& repo);
// None when the folder has no ".git" entry.
std::optional<RepoState> repo_state(const std::filesystem::path& repo);

}  // namespace bm::git::arch_map
