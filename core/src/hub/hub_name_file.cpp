/*
 * Reads a hub's name file whole, in binary, and turns a failed open, a failed read and blank
 * content alike into none, so callers get non-empty text or nothing.
 */
#include "hub/hub_name_file.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "hub/hub_paths.h"
#include "system/text.h"

namespace bm::hub {

std::optional<std::string> read_hub_name_file(const std::filesystem::path& hub_folder) {
  std::ifstream in(hub_folder / hub::kNameFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text(system::trim(bytes.str()));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace bm::hub
