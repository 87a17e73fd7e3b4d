// The last step of a start or wake: the session's environment, the per-session hook
// files, and the companion's terminal host started in that environment.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/session_launch.h"

namespace bm::agent {

// Everything the session's program is started with.
struct SessionStartPlan {
  EnvList env;
  unsigned cols = 120;
  unsigned rows = 32;
  std::string look;  // "dark" or "light"
};

// Builds the environment and starts the host; the host start's sentence on failure.
[[nodiscard]] std::expected<void, std::string> session_env(const std::filesystem::path& data, const std::filesystem::path& zor,
                                             const std::filesystem::path& session_folder, const SessionLaunch& launch,
                                             const std::vector<std::string>& command,
                                             const std::optional<std::filesystem::path>& guard);
// The same without the host start, for a look at what a session gets. `guard` is the main-branch
// guard folder of the working folder, which the caller has found (none for a shell).
[[nodiscard]] std::expected<SessionStartPlan, std::string> session_start_plan(const std::filesystem::path& data,
                                                                const std::filesystem::path& zor,
                                                                const std::filesystem::path& session_folder,
                                                                const SessionLaunch& launch,
                                                                const std::optional<std::filesystem::path>& guard);

// Removes every earlier pair of the name, then appends the pair.
void replace_env_pair(EnvList& env, std::string name, std::string value);
// The account's folder, else the desktop's own BRINDLEMOR_USER_<variable> or <variable>
// unless that points into a `<engine>-accounts` folder.
std::string account_folder(std::string_view engine, std::string_view variable, const std::string& account_dir);
// COLORFGBG from the appearance setting and, for "system", the desktop's colour scheme.
std::string color_fg_bg(std::string_view appearance, bool desktop_dark);
// The centre pane's last size, `terminal-size` in the data folder ("<cols> <rows>").
std::optional<std::pair<unsigned, unsigned>> last_pane_size(const std::filesystem::path& data);

}  // namespace bm::agent
