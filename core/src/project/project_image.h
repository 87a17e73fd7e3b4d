#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::project {

// A picture a rendered document shows: the path as the document writes it, checked
// to stay inside the project (or the screenshot folders) and away from secrets.

inline constexpr std::uint64_t kMaxProjectImageBytes = 26'214'400;

struct ProjectImage {
  std::string bytes;
  std::string media_type;
};

// `screenshots` in the data folder and `brindlemor-shots` in the system's temporary folder.
std::vector<std::filesystem::path> screenshots_dir();

[[nodiscard]] std::expected<ProjectImage, std::string> load_project_image(
    const std::filesystem::path& project, std::string_view path, const std::vector<std::filesystem::path>& screenshots);

}  // namespace bm::project
