/*
 * Maps channel names to their files in a hub and reads the hub's table of renamed channels. The
 * two are independent: the path function does not look up renames, so a caller that wants the new
 * name has to apply the table first.
 */
#include "store/store_channels.h"

#include "hub/hub_paths.h"
#include "project/project_ops.h"
#include "system/json.h"
#include "system/text.h"

#include <fstream>
#include <optional>
#include <sstream>

namespace bm::mcp {
namespace fs = std::filesystem;

[[nodiscard]] std::expected<fs::path, std::string> channel_file_path(const fs::path& hub, std::string_view channel) {
  // One leading # is dropped, so "#general" and "general" reach the same file; a lone "#" becomes
  // empty and is refused.
  if (channel.starts_with('#')) channel.remove_prefix(1);
  auto key = channel.empty() ? std::nullopt : project::safe_file_name(channel);
  if (!key || key->empty()) return std::unexpected(std::string("The channel needs a name."));
  return hub / hub::kChannelsFolder / (*key + ".jsonl");
}

std::map<std::string, std::string> read_channel_renames(const fs::path& hub) {
  std::map<std::string, std::string> renames;
  std::ifstream in(hub / hub::kRenamedFile, std::ios::binary);
  if (!in) return renames;
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns broken JSON into a discarded value, which the object test
  // below treats like a missing file.
  Json doc = Json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return renames;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.value().is_string()) renames.emplace(it.key(), it.value().get<std::string>());
  }
  return renames;
}

}  // namespace bm::mcp
