/*
 * Renames a project through the name file in its hub folder. rename_project trims and checks the
 * text, reads the old name, then writes the file or removes it, and returns the name with the
 * recorded folder. project_display_name reads that same file, so an absent file means the name
 * derived from the hub folder applies. data_folder_of_hub separately finds the data folder two
 * levels above a hub.
 */
#include <fmt/format.h>
#include <optional>

#include "hub/hub_name_file.h"
#include "hub/hub_paths.h"
#include "project/project_ops.h"
#include "system/atomic_file.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

std::string say(const char* english, const char* korean) { return system::ui_is_korean() ? korean : english; }

// Code points of the text; invalid bytes count one each.
std::size_t scalar_count(std::string_view text) {
  // Skips UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9, counts as one.
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Lets "." and ".." through as well; just an empty part and the root are refused.
bool ordinary_or_dots(const fs::path& part) { return !part.empty() && part != "/"; }

}  // namespace

std::optional<std::string> project_display_name(const fs::path& hub_folder) { return hub::read_hub_name_file(hub_folder); }

fs::path data_folder_of_hub(const fs::path& hub_folder) {
  // A trailing slash leaves the path without a filename, so the parent is the hub itself.
  fs::path hub = hub_folder.has_filename() ? hub_folder : hub_folder.parent_path();
  fs::path parent = hub.parent_path();
  // "/d/hubs/x" gives "/d". The relative "hubs/x" has nothing above "hubs" and falls back to the
  // system data folder.
  if (ordinary_or_dots(hub.filename()) && !parent.empty() && ordinary_or_dots(parent.filename()) &&
      !parent.parent_path().empty())
    return parent.parent_path();
  return system::data_dir();
}

[[nodiscard]] std::expected<RenamedProject, std::string> rename_project(const fs::path& hub_folder, std::string_view raw_name) {
  std::error_code ec;
  if (!fs::is_directory(hub_folder, ec)) return std::unexpected("There is no such project.");
  std::string name(system::trim(raw_name));
  if (name.empty()) return std::unexpected(say("Enter a project name.", "프로젝트 이름을 입력하세요."));
  if (has_control_character(name))
    return std::unexpected(say("A project name cannot contain line breaks or control characters.",
                               "프로젝트 이름에 줄바꿈이나 제어 문자를 넣을 수 없습니다."));
  // Counted in code points, so 100 Korean syllables pass although they take 300 bytes.
  if (scalar_count(name) > 100)
    return std::unexpected(
        say("A project name must be 100 characters or fewer.", "프로젝트 이름은 100자 이하로 입력하세요."));

  // Must be read before the name file changes, or the log would compare the new name with itself.
  std::string old_name = project_display_name(hub_folder).value_or(hub::hub_project_name(hub_folder));
  // Moving the project folder to follow its name belongs to the sidebar folders; until
  // it exists the folder stays where it is and nothing is said about it.
  std::optional<std::string> folder_note;

  fs::path name_file = hub_folder / hub::kNameFile;
  // A name equal to the derived one needs no file, so an existing file is removed instead of
  // written.
  if (name != hub::hub_project_name(hub_folder)) {
    if (auto written = system::write_file_atomic(name_file, name + "\n"); !written)
      return std::unexpected(written.error().text());
  } else if (fs::exists(fs::symlink_status(name_file, ec))) {
    // remove gives false without an error when the file is already gone, which counts as success.
    if (!fs::remove(name_file, ec) && ec) return std::unexpected(ec.message());
  }

  if (name != old_name)
    system::log_line("project", fmt::format("renamed project {} from '{}' to '{}'",
                                            system::utf8_lossy(hub_folder.filename().native()), old_name, name));
  return RenamedProject{name, hub::read_folder_json(hub_folder), folder_note};
}

}  // namespace bm::project
