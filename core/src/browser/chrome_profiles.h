#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::browser {

// The user's own Chrome: its user-data folder, the profiles its "Local State" lists, and
// the refusal of every testing build of Chrome. "Local State" is only read here.

struct ChromeProfile {
  std::string folder;                       // "Default" or "Profile <digits>"
  std::string name;                         // display name, or the folder when it has none
  std::optional<std::string> account;       // signed-in address, lower case
  std::optional<std::int64_t> active_time;  // seconds since the epoch of the last use
  bool current = false;                     // the profile Chrome used last
};

struct ChromeProfiles {
  std::string last_used;
  std::vector<ChromeProfile> profiles;  // the current one first, then by folder name
};

// BRINDLEMOR_CHROME_HOME (unless it points at a testing build), else ~/.config/google-chrome.
std::filesystem::path chrome_user_data_dir();
// Whether a path or text names Chrome for Testing, the headless shell or chromedriver.
bool is_testing_chrome_path(std::string_view text);
[[nodiscard]] std::expected<void, std::string> refuse_testing_chrome(std::string_view label, std::string_view path);
bool is_chrome_profile_folder_name(std::string_view name);
// A missing or unreadable "Local State" reads as last used "Default" and no profiles.
ChromeProfiles read_chrome_profiles(const std::filesystem::path& user_data_dir);
std::string current_chrome_profile();
// A tool's `profile` argument: none when absent or blank, else a listed folder name.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> validate_chrome_profile(
    const std::optional<std::string>& arg);
// The answer of the browser_profiles tool.
std::string format_chrome_profiles();

}  // namespace bm::browser
