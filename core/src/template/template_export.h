#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/bot_record.h"
#include "system/json.h"
#include "template/template_payload.h"

namespace bm::templates {

// Which sections an export takes: all but the CRM unless told otherwise.
struct ExportSections {
  bool workflows = true;
  bool bots = true;
  bool channels = true;
  bool docs = true;
  bool instructions = true;
  bool issues = true;
  bool settings = true;
  bool folders = true;
  bool hq = true;
  bool crm = false;
};

struct ExportOptions {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::vector<std::string> tags;
  ExportSections sections;
  bool include_shared_bots = false;
  bool include_hq_memos = false;
};

// The template and what it holds, with what neutralizing changed.
struct ExportedTemplate {
  SystemTemplate tmpl;
  std::uint64_t redacted_secrets = 0;
  std::uint64_t normalized_paths = 0;
};

// The window's `options` object; unknown keys are ignored, ill-typed ones take defaults.
ExportOptions export_options_from_json(const Json* options);
// `id`, `name`, `counts`, `redactedSecrets`, `normalizedPaths`, `shellCommandCount`.
Json export_summary_json(const ExportedTemplate& exported);

// The project's working system as a template, every text leaving without this machine's
// folders or recognised secrets. Reads only; fails only for a project without a hub.
[[nodiscard]] std::expected<ExportedTemplate, std::string> export_project_template(const std::filesystem::path& data,
                                                                                   std::string_view project_key,
                                                                                   const ExportOptions& options);

// The hub's name file, else the recorded folder's last name, else the key.
std::string project_display_name(const std::filesystem::path& hub, std::string_view project_key);
// Names of headquarters member projects, in order, without blanks or repeats.
std::vector<std::string> hq_project_names(const std::filesystem::path& data, const std::vector<std::string>& keys);
// The project's bots that belong in a template: never commanders; shared ones only when
// wanted and when they serve this project.
std::vector<bot::Bot> bots_for_template(const std::filesystem::path& data, std::string_view project_key,
                                        bool shared_wanted);
// (slug, text) of every Markdown file of docs/prd, by slug; links and unreadable files skipped.
std::vector<std::pair<std::string, std::string>> list_prd_files(const std::filesystem::path& project);

// What each section would hold, before an export.
[[nodiscard]] std::expected<Json, std::string> inspect_project_for_export(const std::filesystem::path& data,
                                                                          std::string_view project_key);

}  // namespace bm::templates
