#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hub/hub_folders.h"

namespace bm::hub {

// Alert files (<hub>/alerts/*.json) of several writers, read leniently: each field
// takes the first of its accepted key names.
struct HubAlert {
  std::string id;
  std::string folder;
  std::string project;
  std::string bot;
  std::string headline;
  std::string body;
  std::string kind;
  std::int64_t at = 0;  // Unix milliseconds
  bool operator==(const HubAlert&) const = default;
};

// Every alert of the given projects, newest first; nothing is written or reported.
std::vector<HubAlert> load_project_alerts(const std::filesystem::path& data, const std::vector<ProjectHub>& projects);

}  // namespace bm::hub
