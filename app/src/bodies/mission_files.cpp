/*
 * Turns one file choice into a command's JSON answer: it opens the chooser, records the pick for
 * later checks and returns the paths as an array.
 */
#include "bodies/mission_files.h"

#include <filesystem>
#include <vector>

#include "attachment_paths.h"
#include "bodies/file_picker.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::app::bodies {

shell::CommandResult pick_mission_files() {
  system::log_line("mission", "attachment file picker opened");
  std::string title = system::ui_is_korean() ? "작업에 첨부할 파일을 선택하세요" : "Choose files to attach";
  auto chosen = pick_file_dialog(title, false);
  // A cancel is not an error here: it comes as a success holding none.
  if (!chosen) return std::unexpected(chosen.error());
  std::vector<std::filesystem::path> picked;
  if (*chosen) picked.emplace_back(**chosen);
  // Also when empty: the list is the record of this choice.
  remember_picked_files(picked);
  Json answer = Json::array();
  for (const auto& path : picked) answer.push_back(path.string());
  return answer;
}

}  // namespace bm::app::bodies
