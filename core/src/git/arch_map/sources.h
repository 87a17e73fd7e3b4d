#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bm::git::arch_map {

// One tracked source file of the repository, in git's listing order.
struct SourceFile {
  std::string path;  // relative, "/" separated, as git prints it
  std::string ext;   // after the last "."
  std::optional<std::string> text;  // only for files of at most 512 KiB of valid UTF-8
  std::uint64_t lines = 0;
};

struct PartTally {
  std::uint64_t lines = 0;
  std::uint64_t files = 0;
};

using SplitSet = std::set<std::string>;

struct MappedPart {
  std::string name;
  PartTally tally;
};

struct PartDivision {
  SplitSet split;
  std::map<std::string, PartTally> tallies;
  std::vector<MappedPart> mapped;  // at most 24, most lines first, ties by name
};

// Files bigger than this are not read; their lines are estimated at 40 bytes each.
inline constexpr std::uint64_t max_read_bytes = 524288;
inline constexpr std::size_t max_mapped_parts = 24;

// The tracked source files; empty when git cannot list the folder.
std::vector<SourceFile> list_source_files(const std::filesystem::path& repo);
// Lines of a text: a last line without a line feed counts, a trailing one starts none.
std::uint64_t count_lines(std::string_view text);
std::string part_of_path(std::string_view path, const SplitSet* split = nullptr);
PartDivision divide_into_parts(const std::vector<SourceFile>& files);
bool is_test_path(std::string_view path);
bool valid_utf8(std::string_view bytes);

}  // namespace bm::git::arch_map
