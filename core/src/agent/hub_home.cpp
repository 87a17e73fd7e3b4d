/*
 * Finds the hub's folder by trying two environment variables and then the folders already in the
 * home directory; it creates nothing.
 */
#include "agent/hub_home.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

// A variable that is unset or holds only blanks counts as absent, so the caller goes on to its
// next choice.
std::optional<fs::path> folder_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text = system::utf8_lossy(value);
  auto trimmed = system::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return fs::path(std::string(trimmed));
}

}  // namespace

fs::path velmora_mcp_home() {
  if (auto folder = folder_from_env("VELMORA_MCP_HOME")) return *folder;
  if (auto folder = folder_from_env("VELMORIN_MCP_HOME")) return *folder;
  fs::path home = system::home_dir();
  std::error_code ec;
  if (fs::exists(home / ".velmora-mcp", ec)) return home / ".velmora-mcp";
  if (fs::exists(home / ".velmorin-mcp", ec)) return home / ".velmorin-mcp";
  return home / ".velmora-mcp";
}

}  // namespace bm::agent
