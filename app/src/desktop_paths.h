// Files, folders and web addresses handed to the desktop: the file manager, default
// applications, the browser, and the trash instead of deletion.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::app {

// Shows a folder, or a file's place, in the file manager; only inside the projects'
// folders, the worktrees folder and the data folder.
[[nodiscard]] std::expected<void, std::string> reveal_in_file_manager(std::string_view path);
bool is_bundle_path(std::string_view path);
[[nodiscard]] std::expected<void, std::string> open_with_default_app(const std::filesystem::path& path);
// Starts the desktop's opener (xdg-open) on the file or address and returns; a thread
// reaps it. The error is "Could not start xdg-open: <system text>.".
[[nodiscard]] std::expected<void, std::string> start_opener(std::string_view target);
// Starts the browser and returns; a thread reaps it.
void open_url_detached(std::string_view address);
// The desktop's trash through gio, else through the freedesktop layout ourselves
// (system/trash.h).
[[nodiscard]] std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

}  // namespace bm::app
