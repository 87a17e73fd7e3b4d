#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "template/template_payload.h"

namespace bm::templates {

// The list entry of one template, as the window's template sheet shows it.
struct TemplateSummary {
  TemplateMeta meta;
  bool builtin = false;
  Json counts;
  std::uint64_t shell_command_count = 0;
  std::optional<std::filesystem::path> file_path;
};

// Every text of the template that would run as a shell command: shell steps' commands,
// every step's condition, triggers' and bot watches' probes (blank ones not counted).
std::uint64_t count_shell_commands(const SystemTemplate& tmpl);
// What the template holds, in the keys the window reads.
Json template_counts(const SystemTemplate& tmpl);

// The slug of the raw id, refused when it could name another file.
[[nodiscard]] std::expected<std::string, std::string> validate_template_id(std::string_view raw);
TemplateSummary template_summary(const SystemTemplate& tmpl, bool builtin, std::optional<std::filesystem::path> path);
Json template_summary_json(const TemplateSummary& summary);

// The data folder's `templates` folder of saved templates.
std::filesystem::path saved_templates_dir(const std::filesystem::path& data);
// Built-in templates in the interface language, then saved ones newest first.
std::vector<TemplateSummary> list_templates(const std::filesystem::path& data);
[[nodiscard]] std::expected<SystemTemplate, std::string> load_saved_template(const std::filesystem::path& data,
                                                                             std::string_view raw_id);
[[nodiscard]] std::expected<TemplateSummary, std::string> save_template_to_library(const std::filesystem::path& data,
                                                                                   const SystemTemplate& tmpl);
// True when a file was deleted, false when there was none.
[[nodiscard]] std::expected<bool, std::string> remove_saved_template(const std::filesystem::path& data,
                                                                     std::string_view raw_id);
// "builtin", "saved"/"library", "file", "code"/"json", "url"/"web"/"deeplink".
[[nodiscard]] std::expected<SystemTemplate, std::string> load_template_from_source(const std::filesystem::path& data,
                                                                                   std::string_view kind,
                                                                                   std::string_view source);

}  // namespace bm::templates
