#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::reliability {

// `state/update-install.json`: failed installs of one release in a row and when the
// next automatic attempt may come, so a release that will not install is not retried
// in a loop.
struct UpdateInstallState {
  std::string version;
  std::uint32_t failures = 0;
  std::uint64_t retry_at = 0;  // Unix seconds
  std::string last_error;      // at most 500 characters
  bool notified = false;
  bool operator==(const UpdateInstallState&) const = default;
};

std::filesystem::path update_install_path(const std::filesystem::path& data);
// None when the file is missing, unreadable or lacks one of its five keys.
std::optional<UpdateInstallState> read_update_install_state(const std::filesystem::path& data);
// Logs its own failure; never fails toward the caller.
void write_update_install_state(const std::filesystem::path& data, const UpdateInstallState& state);
// Counts one more failed install of the version and sets the back-off: 10 min after a
// first failure, 1 h after a second, 6 h after a third and a day after any later one.
UpdateInstallState record_install_failure(const std::filesystem::path& data, std::string_view version,
                                          std::string_view error, std::uint64_t now);

// `restarting-for-update`: written just before the program restarts into a new
// version, with the time and "front" or "behind" for where the window comes back.
void mark_update_restart(const std::filesystem::path& data, bool window_focused);

}  // namespace bm::reliability
