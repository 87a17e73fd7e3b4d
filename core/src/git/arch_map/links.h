#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git/arch_map/sources.h"

namespace bm::git::arch_map {

// A reference from one part into another, weighed by how often it occurs.
struct Edge {
  std::string from;
  std::string to;
  std::uint64_t weight = 0;

  bool operator==(const Edge&) const = default;
};

// Tauri keeps its back end in this folder and its front end calls it through this package.
inline constexpr std::string_view backend_folder_name = "src-tauri";
inline constexpr std::string_view frontend_bridge_prefix = "@tauri-apps/api";
inline constexpr std::size_t max_links = 48;

// For each occurrence of the pattern, the run of [A-Za-z0-9_] right after it, when not empty.
std::vector<std::string> words_after(std::string_view text, std::string_view pattern);
// A joined path with "." and empty pieces dropped and ".." taking the piece before it.
std::string resolve_joined(std::string_view path);
std::vector<Edge> link_parts(const std::filesystem::path& repo, const std::vector<SourceFile>& files,
                             const SplitSet& split, const std::vector<MappedPart>& mapped);

}  // namespace bm::git::arch_map
