#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::app {

// Before a file is handed to the desktop's opener: programs would run and mail store
// files would start a mail application, so such files are shown in their folder instead.

// The file name made comparable for extension checks: last component, trimmed, trailing
// blanks, no-break spaces and dots removed, lower case.
std::string attachment_name_key(std::string_view name);
bool is_mail_store_file(std::string_view name);
bool is_mail_store_path(const std::filesystem::path& path);
bool opens_folder_instead(const std::filesystem::path& path);

}  // namespace bm::app
