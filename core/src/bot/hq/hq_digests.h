#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/hq/hq_records.h"
#include "hub/hub_folders.h"

namespace bm::bot {

// What the commander knows briefly of each project: what it is and where it stands.
struct ProjectDigest {
  std::string key;   // hub folder name
  std::string name;
  std::string summary;            // README text, then open issues and missions
  std::optional<std::string> hq;  // the name of the HQ that holds it
  double last_activity = 0;       // seconds since 2001; 0 when nothing happened
};

// One per project hub, in the listing's order. Never fails.
std::vector<ProjectDigest> project_digests(const std::filesystem::path& data, const std::vector<Hq>& hqs);
// The one project a text names; none for no match or several (logged).
std::optional<std::string> resolve_project_key(const std::vector<hub::ProjectHub>& hubs, std::string_view text);

}  // namespace bm::bot
