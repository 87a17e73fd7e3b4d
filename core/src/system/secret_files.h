#pragma once
#include <string_view>

namespace bm::system {

// Files whose names mark them as holding secrets (keys, credentials, environment
// files): their contents never reach a bot, an agent or a rendered document.
bool is_secret_file_name(std::string_view name);

// True when any component of the path, split at "/" and "\", is a secret file name.
bool is_secret_path(std::string_view path);

}  // namespace bm::system
