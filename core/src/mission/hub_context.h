#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace bm::mission {

// What nearly every mission operation works on: the project's hub folder, its project
// folder, where its worktrees go, and a few merge-autopilot settings.
struct Hub {
  std::filesystem::path hub_folder;
  std::filesystem::path project_folder;
  std::filesystem::path worktree_folder;
  std::chrono::seconds merged_check_limit{1800};
  std::chrono::seconds left_work_age{300};
  std::optional<std::string> background_loop;  // only the timer thread's loop fills it
  std::uint32_t parallel_work_limit = 1;       // as it was when the hub was opened
  std::uint32_t adversarial_floor = 30;        // changed code lines below which the adversary skips
  std::uint32_t pool_size = 0;                 // 0: seven when the worktree folder has a pool
  bool background_push = false;
};

// The process-wide values the desktop program sets at start (pool size 7, pushes in the
// background); elsewhere they stay 0 and off.
void set_worktree_pool_size(std::uint32_t size);
std::uint32_t worktree_pool_size();
void set_background_push(bool on);
bool background_push();

// The data folder holding a hub: its grandparent, else the data folder of this process.
std::filesystem::path hub_data_folder(const std::filesystem::path& hub_folder);

// The project folder's last part when it is a plain name, else the hub's `name` file,
// else the hub's project name.
std::string worktree_folder_name(const std::filesystem::path& hub_folder, const std::filesystem::path& project);

[[nodiscard]] std::expected<Hub, std::string> open_hub(const std::filesystem::path& hub_folder);
// Finds or makes the project's hub, recording the project folder when it has none.
[[nodiscard]] std::expected<Hub, std::string> hub_for_project(const std::filesystem::path& data,
                                                const std::filesystem::path& project_folder);

}  // namespace bm::mission
