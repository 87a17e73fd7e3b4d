// Requirement documents (PRDs): Markdown files under docs/prd of a project's checkout,
// their names, safe paths inside the checkout, atomic writes, titles and the template.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bm::mission {

inline constexpr std::string_view kPrdDir = "docs/prd";

// One PRD of a listing.
struct PrdSummary {
  std::string slug;
  std::string title;
  std::string path;  // "docs/prd/<slug>.md"
  std::int64_t updated = 0;
  std::uint64_t bytes = 0;
  bool agents_md = false;
  bool claude_md = false;
};

// One PRD read whole.
struct PrdDocument {
  std::string slug;
  std::string title;
  std::string path;
  std::string content;
  std::int64_t updated = 0;
  std::uint64_t bytes = 0;
  bool agents_md = false;
  bool claude_md = false;
};

// The project folder, then the worktree of the work branch when it is another folder.
std::vector<std::filesystem::path> prd_folders(const std::filesystem::path& project, std::string_view work_branch);
// Where new PRDs go: the last PRD folder.
std::filesystem::path new_prd_folder(const std::filesystem::path& project, std::string_view work_branch);
// The folder whose copy of the slug was modified last (the earlier folder on a tie, the
// first folder when none has it, empty with no folders).
std::filesystem::path prd_home_folder(const std::vector<std::filesystem::path>& folders, std::string_view slug);

// The trimmed name, or the sentence that refuses it.
[[nodiscard]] std::expected<std::string, std::string> validate_prd_slug(std::string_view name);
// A slug made of the title's letters and digits; "prd" when nothing usable is left.
std::string slugify_title(std::string_view title);
[[nodiscard]] std::expected<std::string, std::string> prd_relative_path(std::string_view slug);
[[nodiscard]] std::expected<std::filesystem::path, std::string> prd_file_path(const std::filesystem::path& folder,
                                                                            std::string_view slug);
// The folder joined with the components, refused when a step is a symbolic link or
// lands outside the folder; a step that does not exist yet passes.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_in_project(
    const std::filesystem::path& folder, const std::vector<std::string>& components);
// Replaces the file whole through a sibling temporary file and a rename.
[[nodiscard]] std::expected<void, std::string> write_prd_file(const std::filesystem::path& path, std::string_view text);
std::int64_t modified_millis(std::filesystem::file_time_type time);
// The first level-one heading's text, else the slug.
std::string prd_title(std::string_view slug, std::string_view text);
// The text of a new PRD in the language.
std::string prd_template(std::string_view language, std::string_view title, std::string_view note);

// The one sentence of a PRD error in the interface language.
std::string prd_message(std::string_view english, std::string_view korean);

}  // namespace bm::mission
