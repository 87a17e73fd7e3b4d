#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace bm::app::bodies {

// Runs the desktop's file chooser (zenity, else kdialog) and gives the chosen path,
// none when the user cancelled, or "No file picker could open." in the UI language.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> pick_file_dialog(std::string_view title, bool folders);

// The desktop's save window (zenity, else kdialog) offering the suggested name: the
// chosen path, none when the user cancelled, or "No save window could open." in the UI
// language.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> choose_save_path(std::string_view title,
                                                                                    std::string_view suggested);

}  // namespace bm::app::bodies
