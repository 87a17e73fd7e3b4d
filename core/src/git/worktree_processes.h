#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::git {

// A process found working in a folder.
struct WorktreeProcess {
  std::string name;  // its command name
  std::string path;  // its working folder, or the executable or argument naming the folder
  std::uint32_t pid = 0;
  bool operator==(const WorktreeProcess&) const = default;
};

// A process with a wanted command name working in one of several folders.
struct NamedProcess {
  std::size_t folder_index = 0;  // position among the folders the caller gave
  std::string name;
  std::string path;
  std::uint32_t pid = 0;
};

// Process-table readers over /proc.
std::vector<std::uint32_t> list_process_ids();
std::optional<std::string> process_working_folder(std::uint32_t pid);
// The comm file without trailing white space; nothing when it cannot be read as text.
std::optional<std::string> process_comm(std::uint32_t pid);
// The comm text, "?" when it cannot be read.
std::string process_name(std::uint32_t pid);
// The executable path and the non-empty command-line arguments; empty when a non-empty
// key (lower case) occurs in neither the command line nor the executable path.
std::vector<std::string> process_exe_and_args(std::uint32_t pid, std::string_view key);
std::optional<std::uint32_t> parent_process_id(std::uint32_t pid);

// The folder's real path; for a missing folder its existing ancestor's real path with the
// missing names appended. Trailing slashes trimmed.
std::optional<std::string> canonical_text_lenient(const std::filesystem::path& path);
// Trailing "/" removed unless that leaves nothing or a text ending in ':'.
std::string trim_trailing_slashes(std::string_view text);
// The folder's last name in lower case, with its parent's name when it is 2 bytes or
// shorter ("repo/wt"): what a command line naming the folder must contain.
std::string worktree_search_key(std::string_view canonical);
// The first candidate (for an option, its value after "=") naming the folder or a
// place inside it.
std::optional<std::string> argument_path_inside(const std::vector<std::string>& candidates,
                                                std::string_view canonical_folder);

// The processes working in the folder, this process and its ancestors spared.
std::vector<WorktreeProcess> find_worktree_processes(const std::filesystem::path& folder);

// Ends the processes working in the folder before it goes: SIGTERM, the grace, then
// SIGKILL, in up to 5 passes for processes started meanwhile. Logs each process and a
// summary ("... before {reason} ..."); gives every process found.
std::vector<WorktreeProcess> stop_worktree_processes(const std::filesystem::path& folder, std::string_view reason,
                                                     std::chrono::nanoseconds grace);

// Processes whose command name matches the patterns, working in any of the folders.
std::vector<NamedProcess> find_named_processes(const std::vector<std::filesystem::path>& folders,
                                               const std::vector<std::string>& names);
// ASCII case and a final ".exe" ignored; a pattern ending in "-" is a prefix.
bool process_name_matches(std::string_view name, const std::vector<std::string>& patterns);

// "{system text} (os error {n})".
std::string os_error_text(int error);

}  // namespace bm::git
