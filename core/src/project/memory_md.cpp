#include "project/memory_md.h"

#include "hub/cached_reads.h"
#include "system/text.h"

namespace bm::project {

std::vector<std::string> memory_md_entries(const std::filesystem::path& project_folder) {
  std::vector<std::string> entries;
  std::optional<std::string> bytes = hub::read_file_bytes(project_folder / "MEMORY.md");
  if (!bytes) return entries;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = system::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!line.empty() && (line.front() == '#' || line.front() == '-' || line.front() == '*' || line.front() == '>'))
      line = system::trim(line.substr(1));
    if (!line.empty()) entries.emplace_back(line);
  }
  return entries;
}

}  // namespace bm::project
