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

// What an apply brings in and how: ten sections, then five switches.
struct ApplyOptions {
  bool workflows = true;
  bool bots = true;
  bool channels = true;
  bool docs = true;
  bool instructions = true;
  bool issues = true;
  bool settings = true;
  bool folders = true;
  bool hq = true;
  bool crm = true;
  bool overwrite_existing = false;
  bool enable_schedules = false;
  bool enable_triggers = false;
  bool disable_bot_autonomous = false;
  bool by_agent = false;  // the agent guards apply
};

struct RenamedBot {
  std::string from;
  std::string to;
};

// Item by item, what the apply added, matched, skipped, renamed or kept.
struct ApplySummary {
  std::string template_name;
  std::string project_key;
  std::vector<std::string> workflows_added;
  std::vector<std::string> workflows_skipped;
  std::vector<std::string> triggers_paused;
  std::optional<std::int64_t> first_workflow_id;
  std::vector<std::string> bots_added;
  std::vector<std::string> bots_skipped;
  std::vector<std::string> channels_added;
  std::vector<std::string> docs_added;
  std::vector<std::string> docs_skipped;
  std::vector<std::string> instructions_written;
  std::vector<std::string> instructions_skipped;
  std::vector<std::string> prds_written;
  std::vector<std::string> issues_added;
  bool settings_applied = false;
  std::vector<std::string> settings_skipped;
  std::vector<std::string> folders_added;
  std::optional<std::string> hq_applied;
  std::optional<std::string> hq_skipped;
  std::vector<std::string> hq_projects_attached;
  std::vector<std::string> hq_projects_skipped;
  std::vector<std::string> hq_projects_missing;
  std::uint64_t crm_deals_added = 0;
  std::vector<TemplateVaultKey> required_vault_keys;
  std::vector<RenamedBot> bots_renamed;
};

// The window's switches: `options.sections` (all on when missing, a missing key on but
// "crm" off) and the four further switches (off when missing).
ApplyOptions apply_options_from_json(const Json* options);
// The report as the window gets it, camelCase keys in order.
Json apply_summary_json(const ApplySummary& summary);

// Writes the template's working system into the project, adding and never removing;
// without overwrite_existing what the project has stays. One sentence on failure; what
// was written before it stays.
[[nodiscard]] std::expected<ApplySummary, std::string> apply_template(const std::filesystem::path& data,
                                                                      std::string_view project_key,
                                                                      const SystemTemplate& tmpl,
                                                                      const ApplyOptions& options);

}  // namespace bm::templates
