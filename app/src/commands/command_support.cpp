#include "commands/command_support.h"

#include <fmt/format.h>

#include "hub/hub_folders.h"
#include "run_modes.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "task_frame.h"

namespace bm::app::commands {

namespace {

// The window wraps the bytes into a picture or video; they travel as byte values.
Json bytes_answer(std::string_view bytes) {
  Json list = Json::array();
  for (unsigned char c : bytes) list.push_back(c);
  return list;
}

}  // namespace

Json bytes_answer_freeing(std::string& bytes) {
  Json answer = bytes_answer(bytes);
  bytes.clear();
  bytes.shrink_to_fit();
  system::release_memory_after_task();
  return answer;
}

std::string acting_user() { return system::ui_is_korean() ? "나" : "Me"; }

shell::CommandResult logged_failure(std::string_view command, std::string error) {
  return report_body_failure(command, std::unexpected(std::move(error)));
}

[[nodiscard]] std::expected<std::filesystem::path, std::string> project_folder_checked(const std::filesystem::path& hub) {
  auto folder = hub::read_folder_json(hub);
  if (!folder || folder->path.empty()) return std::unexpected(std::string("This project has no folder recorded."));
  std::error_code ec;
  if (!std::filesystem::is_directory(folder->path, ec))
    return std::unexpected(fmt::format("The project folder {} does not exist.", folder->path));
  return std::filesystem::path(folder->path);
}

}  // namespace bm::app::commands
