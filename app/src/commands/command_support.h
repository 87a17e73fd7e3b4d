#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "hub_changed.h"
#include "shell/dispatcher.h"

namespace bm::app::commands {

// The word for the user in what the commands write on their behalf, chosen at the
// moment of each call so a language switch applies at once.
std::string acting_user();

// A failure of a command's blocking work: reported under the command's name (not in
// smoke or measuring runs) and answered as the same sentence.
shell::CommandResult logged_failure(std::string_view command, std::string error);

// File bytes as the answer (the page wraps them into a picture or video), their buffer
// given back before the answer travels: images and clips are large.
Json bytes_answer_freeing(std::string& bytes);

// The project's hub folder for a project key from the window.
using app::hub_dir_of_project;
// The project folder a hub records, when it is an existing folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> project_folder_checked(const std::filesystem::path& hub);

}  // namespace bm::app::commands
