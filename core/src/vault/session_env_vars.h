// The saved variables that agent shells and workflow steps load: a project's variables
// of kind env, and the reply that a session's `vault-env` asks for.
#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace bm::vault {

// The project's saved variables of kind env, by name; none when the vault cannot be
// opened. Reserved names are left out (and counted in the log).
std::map<std::string, std::string> project_env_variables(std::string_view project);

// {"vars": the project's variables, "rev": the variables' revision in the data folder};
// a session that names no project is refused.
[[nodiscard]] std::expected<std::string, std::string> vault_env_for_session(const std::filesystem::path& data,
                                                                            std::string_view requester,
                                                                            const std::optional<std::string>& project);

}  // namespace bm::vault
