/*
 * Gathers the env items of a project and packs them, with the variables' revision, into the JSON
 * text that a session asks for. The reply is built from the gathered map, so both leave out the
 * same names. A vault that cannot be opened gives an empty map, not an error, so the reply then
 * still succeeds with empty vars.
 */
#include "vault/session_env_vars.h"

#include <fmt/format.h>
#include <optional>

#include "system/json.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "vault/secret_names.h"
#include "vault/side_files.h"
#include "vault/vault_items.h"

namespace bm::vault {

std::map<std::string, std::string> project_env_variables(std::string_view project) {
  std::map<std::string, std::string> out;
  auto items = items_for_project(project);
  if (!items) return out;
  std::size_t reserved = 0;
  for (const auto& item : *items) {
    if (item.kind != "env") continue;
    // Catches both answers of the check, so a name with bad characters is counted here too.
    if (env_name_problem(item.name)) {
      ++reserved;
      continue;
    }
    // When two items share a name, the later one in the list wins.
    out[item.name] = item.password;
  }
  if (reserved > 0)
    system::log_line("vault", fmt::format("left out {} saved variable(s) with a reserved name", reserved));
  return out;
}

std::expected<std::string, std::string> vault_env_for_session(const std::filesystem::path& data,
                                                              std::string_view requester,
                                                              const std::optional<std::string>& project) {
  if (!project || project->empty()) {
    system::log_line("vault", fmt::format("vault_env by {} refused: the session names no project", requester));
    return std::unexpected(std::string("Saved info is only for agents the Brindlemor app started in a project."));
  }
  Json vars = Json::object();
  for (const auto& [name, value] : project_env_variables(*project)) vars[name] = value;
  Json reply = Json::object();
  reply["vars"] = std::move(vars);
  reply["rev"] = read_vault_env_rev(data);
  return system::json_text(reply);
}

}  // namespace bm::vault
