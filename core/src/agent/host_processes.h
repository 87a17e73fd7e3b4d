// A session's terminal host (the companion's `host` subcommand) seen from the session
// folder alone, so that the answers hold across restarts of the desktop program: a host
// that outlived the program that started it is found by its command line and adopted.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bm::agent {

// Socket paths longer than this are refused (the address holds 108 bytes with its end).
inline constexpr std::size_t kHostSocketPathLimit = 103;

// Whether the session's host lives: no `exit` in its folder and `host.pid` naming a
// process; without a readable `host.pid`, a process whose command line serves that
// socket is looked for and its pid written to `host.pid`.
bool live_host_at(const std::filesystem::path& socket_path);
// The same without the search: a missing `host.pid` answers whether the socket exists.
bool host_pid_alive(const std::filesystem::path& socket_path);
// The living host of the socket found from /proc when `host.pid` is missing, unreadable
// or not a number; the pid is then written to `host.pid`.
std::optional<pid_t> adopt_unrecorded_host(const std::filesystem::path& socket_path);
// The socket a command line (its words, empty ones dropped) serves when it is that of a
// terminal host: `zor host <sock> ...`, `brindlemor-zor host <sock> ...` (any letter case,
// any folder, an .exe ending) or `brindlemor-host <sock>`.
std::optional<std::string> host_socket_in_command_line(const std::vector<std::string>& words);
// The Unix time the session's terminal last printed, from its `output` file.
std::optional<double> last_output_time(const std::filesystem::path& session_folder);

// Starts `<companion> host <sock> <cwd> <cols> <rows> -- <command>` and waits until it
// serves; an entry with an empty value removes that variable from the host's environment.
// The error is the sentence the user sees.
[[nodiscard]] std::expected<void, std::string> start_session_host(const std::filesystem::path& companion,
                                                    const std::filesystem::path& socket_path,
                                                    const std::filesystem::path& cwd, std::uint16_t cols,
                                                    std::uint16_t rows, const std::vector<std::string>& command,
                                                    const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace bm::agent
