// What a planning session on a PRD is started with: an agent in the PRD's folder whose
// first message asks it to refine the document with the user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mission/prd/prd_references.h"
#include "mission/prd/prd_store.h"

namespace bm::mission {

struct PrdSessionRequest {
  std::string engine;
  std::string model;
  std::string folder;  // working and project folder alike: the PRD's folder
  std::string hub;
  std::string name;
  std::string prompt;
};

// The data folder holding a hub folder: the parent of its parent folder "hub".
std::optional<std::filesystem::path> data_folder_of_hub(const std::filesystem::path& hub);
std::string prd_session_prompt(const std::filesystem::path& folder, const PrdDocument& doc, std::string_view note,
                               const std::vector<InstructionFile>& targets, std::string_view language);
PrdSessionRequest prd_session_request(const std::filesystem::path& folder, const std::filesystem::path& hub,
                                      std::string_view engine, std::string_view model, const PrdDocument& doc,
                                      std::string_view note);

}  // namespace bm::mission
