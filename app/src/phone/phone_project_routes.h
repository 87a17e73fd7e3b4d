// The phone's routes under projects/<id>/: the overview, documents, channels, one
// mission or issue, the start options; new issues, messages and starts of work.
#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hub/hub_folders.h"
#include "phone/phone_account.h"
#include "system/json.h"

namespace bm::app::phone_data {

struct ProjectRequest {
  std::string method;
  std::vector<std::string> segments;
  hub::ProjectHub project;
  std::filesystem::path hub;
  std::map<std::string, std::string> query;
  Json body;
  std::string author;
  std::filesystem::path data;
  phone::Device device;
  std::filesystem::path uploads;
};

// A reply object (one with "error" is a refusal carrying its "status"), or a sentence of
// error text.
std::expected<Json, std::string> serve_project_route(const ProjectRequest& request);

}  // namespace bm::app::phone_data
