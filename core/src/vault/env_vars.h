#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace bm::vault {

// A project's saved variables of kind "env", opened with the vault's key, by name. The
// vault installs its reader; without one (or without a vault) there are none.
using EnvVarSource = std::function<std::map<std::string, std::string>(std::string_view hub_name)>;
void set_env_var_source(EnvVarSource source);
std::map<std::string, std::string> vault_env_vars(std::string_view hub_name);

}  // namespace bm::vault
