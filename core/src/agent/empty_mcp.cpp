/*
 * Writes an MCP configuration with an empty server list into a new temporary folder and gives back
 * the file's path, deleting the folder again when the write fails.
 */
#include "agent/empty_mcp.h"

#include <optional>

#include "system/atomic_file.h"

namespace bm::agent {

std::optional<std::filesystem::path> empty_mcp_config() {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  auto folder = system::create_temp_dir(temp, "bm-empty-mcp");
  if (!folder) return std::nullopt;
  const std::filesystem::path file = *folder / "mcp.json";
  if (!system::write_file_atomic(file, "{\"mcpServers\":{}}\n")) {
    std::filesystem::remove_all(*folder, ec);
    return std::nullopt;
  }
  return file;
}

}  // namespace bm::agent
