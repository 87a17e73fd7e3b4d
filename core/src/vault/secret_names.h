// Which names a saved variable may have, and which file names belong to a secret or
// to an agent's memory.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace bm::vault {

// "variable" for a name that breaks the character rules, "reserved" for one the shell,
// a loader, git or this system reads itself, nothing for an acceptable name.
std::optional<std::string> env_name_problem(std::string_view name);
bool secret_kind_word(std::string_view file_name);

}  // namespace bm::vault
