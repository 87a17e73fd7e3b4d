// The program's own folders in front of a search path, so children find the companion
// and the desktop program that started them.
#pragma once
#include <string>
#include <string_view>

namespace bm::agent {

// The companion's folder, then the running program's folder (each when known, the
// second only when it differs), then every non-empty entry of path not yet listed.
std::string path_with_program_folders(std::string_view path);

// The search path of bot probe commands: fixed at first use for the life of the process.
const std::string& bot_probe_path();

}  // namespace bm::agent
