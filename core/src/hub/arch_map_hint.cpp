/*
 * Gives the sentence only when the map file can be read and parses to a JSON object; its wording
 * follows the interface language, and both versions end in a space so that further text can be
 * joined on.
 */
#include "hub/arch_map_hint.h"

#include "hub/cached_reads.h"
#include "hub/hub_paths.h"
#include "system/json.h"
#include "system/language.h"

namespace bm::hub {

std::string arch_map_hint(const std::filesystem::path& hub_folder, const std::filesystem::path& /*work_folder*/) {
  std::optional<std::string> bytes = read_file_bytes(hub_folder / kArchMapFolder / kArchMapFile);
  if (!bytes) return {};
  auto snapshot = parse_json(*bytes);
  if (!snapshot || !snapshot->is_object()) return {};
  if (system::ui_is_korean())
    return "코드를 뒤지기 전에 arch_map_read 도구로 프로젝트의 아키텍처 맵을 먼저 읽어 구조와 각 부분의 폴더를 "
           "파악하세요. ";
  return "Before searching the code, read the project's architecture map with arch_map_read to learn the parts and "
         "their folders. ";
}

}  // namespace bm::hub
