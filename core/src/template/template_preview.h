#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system/json.h"
#include "template/template_payload.h"

namespace bm::templates {

// What a template holds and what applying it with the default switches would not do as
// the user might expect, worked out against the target project without writing anything.
struct TemplatePreview {
  TemplateMeta meta;
  Json counts;
  std::vector<std::string> workflow_names;
  std::vector<std::string> bot_names;
  std::vector<std::string> channel_names;
  std::vector<std::string> doc_names;
  std::vector<std::string> prd_slugs;
  std::vector<std::string> folder_names;
  std::optional<std::string> hq_name;
  std::vector<std::string> hq_projects;
  std::vector<TemplateVaultKey> vault_keys;
  std::uint64_t shell_command_count = 0;
  bool has_schedules = false;
  bool has_triggers = false;
  std::vector<std::string> warnings;
};

// Without a project the warnings are those a new, empty project would get.
TemplatePreview preview_template(const std::filesystem::path& data, const std::optional<std::string>& project,
                                 const SystemTemplate& tmpl);
Json template_preview_json(const TemplatePreview& preview);

}  // namespace bm::templates
