#pragma once
#include <filesystem>

namespace bm::system {

// The home folder: HOME, else USERPROFILE, else ".". Read anew at every call.
std::filesystem::path home_dir();
// The home folder joined with ".brindlemor".
std::filesystem::path default_data_dir();
// BRINDLEMOR_HOME when set and not empty, else the default data folder.
std::filesystem::path data_dir();

}  // namespace bm::system
