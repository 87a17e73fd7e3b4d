#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "git/arch_map/scan.h"

namespace bm::git::arch_map {

// What `archmap/map.json` in a project's hub holds: the graph and the state it describes.
struct Snapshot {
  std::string commit;
  std::string head;
  std::string branch;
  std::string fingerprint;
  std::int64_t updated_at = 0;
  std::string day;
  std::uint64_t total_files = 0;
  std::uint64_t total_lines = 0;
  bool auto_updated = false;
  Ir ir;
  std::map<std::string, std::uint64_t> files;
};

std::filesystem::path arch_snapshot_path(const std::filesystem::path& hub);
std::string snapshot_text(const Snapshot& snapshot);
// None when the file is missing, not UTF-8, or not a map as written here; never logs.
std::optional<Snapshot> load_arch_snapshot(const std::filesystem::path& hub);
// Writes a temporary sibling and renames it over `map.json`, so a reader sees whole files only.
std::expected<void, std::string> write_arch_snapshot(const std::filesystem::path& hub, const Snapshot& snapshot);

}  // namespace bm::git::arch_map
