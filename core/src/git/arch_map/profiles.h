#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/arch_map/sources.h"

namespace bm::git::arch_map {

// One part of the map: what it is, how big, and the files that stand for it.
struct Node {
  std::string id;
  std::string label;
  std::optional<std::string> group;
  std::uint64_t size = 0;
  std::uint64_t files = 0;
  std::optional<std::string> lang;
  std::optional<std::string> role;
  std::vector<std::string> highlights;

  bool operator==(const Node&) const = default;
};

// The language a file extension is written in; "Code" for one not known.
std::string language_of_extension(std::string_view ext);
// The node of one mapped part from its files, in listing order.
Node profile_part(const std::string& name, const PartTally& tally, const std::vector<const SourceFile*>& files);

}  // namespace bm::git::arch_map
